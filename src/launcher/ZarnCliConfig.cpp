/*
 * Turns command-line arguments into a ZarnCliConfig record and gives that record equality, a hash,
 * a text form and access by position. One compile-time list of member pointers fixes the field
 * order, and the tables of names, help texts and rows are read with the same index, so a field
 * moved in one has to move in all of them. parse() uses the shared parser, which parser() builds
 * on first use from buildMainData(), where each field gets its annotation, default and reader. The
 * invoke function stored in the same data goes the other way and assembles a record from one value
 * per field. Exceptions raised on the way through parse() become a failed Result.
 */
#include "launcher/ZarnCliConfig.h"

#include <array>
#include <functional>
#include <memory>
#include <tuple>
#include <utility>

#include "launcher/Constants.h"
#include "launcher/PathArgReader.h"
#include "lib/argparse/ArgSig.h"

namespace zarn::internal {

namespace {

using C = ZarnCliConfig;

// The fields in field order; positional access, equality, hashing, the text form and the
// record builder all walk this one list.
constexpr auto kFields = std::make_tuple(
    &C::noDaemon, &C::showVersion, &C::ringBell, &C::ticker, &C::debugLog, &C::keepGoing,
    &C::extraSystemProperties, &C::threadCountRaw, &C::imports, &C::interactive, &C::help,
    &C::helpAdvanced, &C::watch, &C::watchViaFsNotify, &C::leftoverArgs, &C::color, &C::metaLevel,
    &C::allowPositional, &C::bsp, &C::bspInstall, &C::bspWatch, &C::noBuildLock,
    &C::noWaitForBuildLock, &C::offline, &C::noFilesystemChecker, &C::useFileLocks, &C::tabComplete,
    &C::home, &C::noServer, &C::silent, &C::disableCallgraph, &C::disablePrompt, &C::enableTicker,
    &C::disableTicker);
// Sizes the three parallel tables. An extra entry in one of them does not compile, but a forgotten
// one does: the tail is then filled with null pointers or default rows.
constexpr std::size_t kCount = std::tuple_size_v<decltype(kFields)>;
// Stops the build when a field is added to or dropped from the list, as a reminder to update the
// tables and the literal 34 that productArity() returns in the header.
static_assert(kCount == 34);

// Matched to kFields by position alone; the compiler cannot notice two swapped names. These are
// the field names, which can differ from the explicit option names in rows(): index 7 is
// "threadCountRaw" here and "jobs" there.
constexpr std::array<const char*, kCount> kNames = {"noDaemon",
                                                    "showVersion",
                                                    "ringBell",
                                                    "ticker",
                                                    "debugLog",
                                                    "keepGoing",
                                                    "extraSystemProperties",
                                                    "threadCountRaw",
                                                    "imports",
                                                    "interactive",
                                                    "help",
                                                    "helpAdvanced",
                                                    "watch",
                                                    "watchViaFsNotify",
                                                    "leftoverArgs",
                                                    "color",
                                                    "metaLevel",
                                                    "allowPositional",
                                                    "bsp",
                                                    "bspInstall",
                                                    "bspWatch",
                                                    "noBuildLock",
                                                    "noWaitForBuildLock",
                                                    "offline",
                                                    "noFilesystemChecker",
                                                    "useFileLocks",
                                                    "tabComplete",
                                                    "home",
                                                    "noServer",
                                                    "silent",
                                                    "disableCallgraph",
                                                    "disablePrompt",
                                                    "enableTicker",
                                                    "disableTicker"};

// The help text of each option, in field order; help re-flows line breaks and blanks.
constexpr std::array<const char*, kCount> kDocs = {
    "Run without a long-lived background daemon.",                               // noDaemon
    "Show zarn version information and exit.",                                   // showVersion
    "Ring the bell once if the run completes successfully, twice if it fails.",  // ringBell
    "Enable or disable the ticker log, which provides information on running\n         "
    "  tasks and where each log line came from",   // ticker
    "Show debug output on STDOUT",                 // debugLog
    "Continue build, even after build failures.",  // keepGoing
    "Define (or overwrite) a system property.",    // extraSystemProperties
    "The number of parallel threads. It can be an integer e.g. `5`\n           meaning "
    "5 threads, an expression e.g. `0.5C` meaning\n           half as many threads as "
    "available cores, or `C-2`\n           meaning 2 threads less than the number of "
    "cores. `1` disables\n           parallelism and `0` (the default) uses 1 thread "
    "per core.",                                                     // threadCountRaw
    "Additional ivy dependencies to load into zarn, e.g. plugins.",  // imports
    "Alias for now `--no-daemon`. No longer needed for interactive commands since Zarn "
    "1.1.0",                                                                     // interactive
    "Print this help message and exit.",                                         // help
    "Print a internal or advanced command flags not intended for common usage",  // helpAdvanced
    "Watch and re-run the given tasks when when their inputs change.",           // watch
    "Use filesystem based file watching instead of polling based one (defaults to "
    "true).",                                                  // watchViaFsNotify
    "The name or a query of the tasks(s) you want to build.",  // leftoverArgs
    "Toggle colored output; by default enabled only if the console is interactive\n    "
    "     or FORCE_COLOR environment variable is set, and NO_COLOR is not set",  // color
    "Select a meta-level to run the given tasks. Level 0 is the main project in "
    "`build.zarn`,\n           level 1 the first meta-build in "
    "`zarn-build/build.zarn`, etc.\n           If negative, -1 means the deepest "
    "meta-build (boostrap build), -2 the second deepest meta-build, etc.",       // metaLevel
    "Allows command args to be passed positionally without `--arg` by default",  // allowPositional
    "Enable BSP server mode. Typically used by a BSP client when starting the Zarn BSP "
    "server.",                                             // bsp
    "Create zarn-bsp.json with Zarn details under .bsp/",  // bspInstall
    "Automatically reload the build when its sources change when running the BSP "
    "server (defaults to true).",  // bspWatch
    "Evaluate tasks / commands without acquiring an exclusive lock on the Zarn output "
    "directory",  // noBuildLock
    "Do not wait for an exclusive lock on the Zarn output directory to evaluate tasks "
    "/ commands.",  // noWaitForBuildLock
    "\n        Try to work offline.\n        This tells modules that support it to "
    "work offline and avoid any access to the internet.\n        This is on a best "
    "effort basis.\n        There are currently no guarantees that modules don't "
    "attempt to fetch remote sources.\n      ",  // offline
    "\n        Globally disables the checks that prevent you from reading and writing "
    "to disallowed\n        files or folders during evaluation. Useful as an escape "
    "hatch in case you desperately\n        need to do something unusual and you are "
    "willing to take the risk\n      ",  // noFilesystemChecker
    "\n        Use traditional file-based locking instead of PID-based locking for the "
    "Zarn daemon.\n        This removes the chance of race conditions when claiming "
    "the lock after a crash, but\n        may have issues on some filesystems that do "
    "not support lock (e.g. docker mounts on mac)\n      ",  // useFileLocks
    "Runs Zarn in tab-completion mode",                      // tabComplete
    "Unsupported, but kept for compatibility",               // home
    "Deprecated, use `--no-daemon` instead",                 // noServer
    "Unsupported, but kept for compatibility",               // silent
    "Unsupported, but kept for compatibility",               // disableCallgraph
    "Unsupported, but kept for compatibility",               // disablePrompt
    "Unsupported, but kept for compatibility",               // enableTicker
    "Deprecated, use `--ticker false` instead",              // disableTicker
};

// The comma fold calls f for 0, 1, 2 and so on, strictly left to right, which the text form and
// the hash depend on. Each index arrives as a type of its own, so the body is instantiated per
// field and can handle a different field type each time.
template <class F, std::size_t... I>
void forEachIndex(F&& f, std::index_sequence<I...>) {
  (f(std::integral_constant<std::size_t, I>{}), ...);
}
// There is no early exit: f runs for all kCount indexes, and a caller that has its answer must
// make the remaining calls do nothing.
template <class F>
void forEachField(F&& f) {
  forEachIndex(std::forward<F>(f), std::make_index_sequence<kCount>{});
}

// The old h feeds into the new one through the shifts, so the order of the calls matters. A v of 0
// still changes h through the added constant, so an empty optional leaves its mark on the record's
// hash.
void mix(std::size_t& h, std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); }

// Hashes a Flag exactly like a plain bool of the same value.
std::size_t hashOf(const pilvane::Flag& f) { return f.value ? 1231 : 1237; }
// Has to stay above the optional template: without a visible bool overload, an optional<bool>
// would convert silently to the int32 one.
std::size_t hashOf(bool b) { return b ? 1231 : 1237; }
std::size_t hashOf(const std::string& s) { return std::hash<std::string>{}(s); }
std::size_t hashOf(std::int32_t i) { return std::hash<std::int32_t>{}(i); }
std::size_t hashOf(const dupra::Path& p) { return p.hash(); }
// An empty optional hashes to 0, while a present value is scaled and shifted by one to keep it
// apart. For optional<bool>, false gives 1237 * 31 + 1 = 38348 and true gives 1231 * 31 + 1 =
// 38162.
template <class T>
std::size_t hashOf(const std::optional<T>& o) {
  return o ? hashOf(*o) * 31 + 1 : 0;
}
// Starting from the size makes an empty vector hash to 0. The elements are mixed in sequence, so
// order counts, as it does for vector equality.
template <class T>
std::size_t hashOf(const std::vector<T>& v) {
  std::size_t h = v.size();
  for (const auto& e : v) mix(h, hashOf(e));
  return h;
}
// std::map iterates in key order, so equal maps hash alike however they were filled. Only the key
// is multiplied by 31, which keeps a pair distinct from the same pair with key and value
// exchanged.
std::size_t hashOf(const std::map<std::string, std::string>& m) {
  std::size_t h = m.size();
  for (const auto& [k, v] : m) mix(h, hashOf(k) * 31 + hashOf(v));
  return h;
}
std::size_t hashOf(const pilvane::Leftover<std::string>& l) { return hashOf(l.value) * 17; }

// What an option's annotation needs beyond its field name and help text. A row without an explicit
// name leaves name empty, and short_ is 0 where no short name is given.
struct Row {
  std::optional<std::string> name;
  char16_t short_ = 0;
  bool hidden = false;
  // When false, buildMainData() hands over a null default function instead of defaultFor(). That
  // holds for help, helpAdvanced, bsp, bspInstall and disableTicker.
  bool hasDefault = true;
};

// The table's explicit names, short names, visibility and whether a default function exists.
const std::array<Row, kCount>& rows() {
  // Built on the first call and shared afterwards. The trailing comments are the only link to the
  // field names, so a new row must go in at the same index as its entry in kFields.
  static const std::array<Row, kCount> r = {{
      {std::nullopt, 0, false, true},        // noDaemon
      {"version", u'v', false, true},        // showVersion
      {"bell", u'b', true, true},            // ringBell
      {std::nullopt, 0, false, true},        // ticker
      {"debug", u'd', true, true},           // debugLog
      {std::nullopt, u'k', false, true},     // keepGoing
      {"define", u'D', false, true},         // extraSystemProperties
      {"jobs", u'j', false, true},           // threadCountRaw
      {"import", 0, false, true},            // imports
      {std::nullopt, u'i', true, true},      // interactive
      {std::nullopt, 0, false, false},       // help
      {std::nullopt, 0, false, false},       // helpAdvanced
      {std::nullopt, u'w', false, true},     // watch
      {"notify-watch", 0, true, true},       // watchViaFsNotify
      {"task", 0, false, true},              // leftoverArgs
      {std::nullopt, 0, false, true},        // color
      {std::nullopt, 0, false, true},        // metaLevel
      {std::nullopt, 0, true, true},         // allowPositional
      {std::nullopt, 0, true, false},        // bsp
      {std::nullopt, 0, true, false},        // bspInstall
      {std::nullopt, 0, true, true},         // bspWatch
      {std::nullopt, 0, true, true},         // noBuildLock
      {std::nullopt, 0, true, true},         // noWaitForBuildLock
      {std::nullopt, 0, true, true},         // offline
      {std::nullopt, 0, true, true},         // noFilesystemChecker
      {std::nullopt, 0, true, true},         // useFileLocks
      {std::nullopt, 0, true, true},         // tabComplete
      {std::nullopt, u'h', true, true},      // home
      {std::nullopt, 0, true, true},         // noServer
      {std::nullopt, u's', true, true},      // silent
      {"disable-callgraph", 0, true, true},  // disableCallgraph
      {std::nullopt, 0, true, true},         // disablePrompt
      {std::nullopt, 0, true, true},         // enableTicker
      {std::nullopt, 0, true, false},        // disableTicker
  }};
  return r;
}

// The reader of each field type: the library's shared readers, wrapped per row where needed.
pilvane::ReaderPtr readerFor(const pilvane::Flag*) { return pilvane::flagRead(); }
// In all these overloads the pointer only selects by type and is never dereferenced;
// buildMainData() passes null. A field of a type with no matching overload fails to compile, so a
// new type needs a reader here. Plain bool fields get a different reader from Flag fields.
pilvane::ReaderPtr readerFor(const bool*) { return pilvane::booleanRead(); }
pilvane::ReaderPtr readerFor(const std::optional<bool>*) {
  return std::make_shared<const pilvane::OptionRead<bool>>(pilvane::booleanRead());
}
// The text is kept as given: a thread count such as "0.5C" passes through as a string and is not
// evaluated here.
pilvane::ReaderPtr readerFor(const std::optional<std::string>*) {
  return std::make_shared<const pilvane::OptionRead<std::string>>(pilvane::stringRead());
}
pilvane::ReaderPtr readerFor(const std::optional<std::int32_t>*) {
  return std::make_shared<const pilvane::OptionRead<std::int32_t>>(pilvane::intRead());
}
pilvane::ReaderPtr readerFor(const std::vector<std::string>*) {
  return std::make_shared<const pilvane::SeqRead<std::string>>(pilvane::stringRead());
}
pilvane::ReaderPtr readerFor(const std::map<std::string, std::string>*) {
  return std::make_shared<const pilvane::MapRead<std::string, std::string>>(pilvane::stringRead(),
                                                                            pilvane::stringRead());
}
pilvane::ReaderPtr readerFor(const pilvane::Leftover<std::string>*) {
  return std::make_shared<const pilvane::LeftoverRead<std::string>>(pilvane::stringRead());
}
// The only reader here that comes from the launcher's own code rather than being put together from
// the argument library's.
pilvane::ReaderPtr readerFor(const dupra::Path*) { return zarn::api::pathTokensReader(); }

// The default of each field is the value a fresh record holds (the user's home directory for
// home); the function ignores the base object.
template <std::size_t I>
pilvane::DefaultFn defaultFor() {
  using T = std::remove_cvref_t<decltype(std::declval<const C&>().*std::get<I>(kFields))>;
  // Each call builds a whole record and moves one field out of it, so the in-class initialisers in
  // the header stay the single source of defaults. It also means that dupra::home() runs for any
  // field's default, not just for home.
  return pilvane::makeDefault<T>([](const std::any&) -> T { return C{}.*std::get<I>(kFields); });
}

// Describes the options to the argument library in two halves that must agree: the signatures,
// pushed in field order, and the invoke function, which expects its values in that same order.
pilvane::MainData buildMainData() {
  std::vector<pilvane::ArgSig> sigs;
  sigs.reserve(kCount);
  forEachField([&](auto ic) {
    // Taken from the type of ic, because the index has to be a constant expression to select a
    // tuple element and to instantiate defaultFor.
    constexpr std::size_t i = decltype(ic)::value;
    using T = std::remove_cvref_t<decltype(std::declval<const C&>().*std::get<i>(kFields))>;
    // The same i selects the row, help text, name and member pointer. For i = 7 that gives field
    // threadCountRaw with option name "jobs", short name 'j', an empty optional as default and the
    // optional string reader.
    const Row& row = rows()[i];
    pilvane::arg annotation;
    annotation.name = row.name;
    annotation.doc = std::string(kDocs[i]);
    annotation.short_ = row.short_;
    annotation.hidden = row.hidden;
    sigs.push_back(pilvane::ArgSig::create(kNames[i], annotation,
                                           row.hasDefault ? defaultFor<i>() : nullptr,
                                           readerFor(static_cast<const T*>(nullptr))));
  });
  auto invokeRaw =
      std::make_shared<const std::function<std::any(const std::any&, std::vector<std::any>&)>>(
          [](const std::any&, std::vector<std::any>& values) -> std::any {
            // Checked before any indexing, since values[i] below is unchecked and would read past
            // the end of a short vector.
            if (values.size() != kCount)
              throw zarn::base::IllegalArgument("wrong number of field values");
            // Starts with the header's initial values, each of which is then overwritten by the
            // loop.
            C c;
            forEachField([&](auto ic) {
              constexpr std::size_t i = decltype(ic)::value;
              using T = std::remove_cvref_t<decltype(c.*std::get<i>(kFields))>;
              // The cast asks for exactly the field's type and throws std::bad_any_cast otherwise;
              // a bool is not accepted for a Flag. The value is moved out, so the caller's vector
              // holds only moved-from contents afterwards and must not be used for a second
              // record.
              c.*std::get<i>(kFields) = std::move(std::any_cast<T&>(values[i]));
            });
            return c;
          });
  return pilvane::MainData(std::nullopt, "apply", std::move(sigs), std::nullopt,
                           std::move(invokeRaw));
}

// What every default function and the record builder receive: the singleton itself.
struct Companion {};

}  // namespace

// Compares every field, home and the deprecated options included, so two records that lead to the
// same launcher mode can still be unequal.
bool ZarnCliConfig::operator==(const ZarnCliConfig& o) const {
  if (this == &o) return true;
  // The two plain bool fields are cheap to compare and are tried before the strings and
  // containers. The loop visits them again, so this changes only the speed, not the answer.
  if (watchViaFsNotify != o.watchViaFsNotify || bspWatch != o.bspWatch) return false;
  bool equal = true;
  forEachField([&](auto ic) {
    constexpr std::size_t i = decltype(ic)::value;
    // Once a difference is found, the test on equal skips the remaining comparisons, because the
    // walk itself cannot be stopped.
    if (equal && !(this->*std::get<i>(kFields) == o.*std::get<i>(kFields))) equal = false;
  });
  return equal;
}

// Mixes the same fields that operator== compares, so equal records hash alike; a field left out of
// equality would have to be left out here too. std::hash promises stable values only within one
// run of the program, so the result should not be stored. The std::hash specialisation in the
// header calls this from a noexcept function, where an exception would end the process.
std::size_t ZarnCliConfig::hash() const {
  std::size_t h = std::hash<std::string>{}("ZarnCliConfig");
  forEachField([&](auto ic) { mix(h, hashOf(this->*std::get<decltype(ic)::value>(kFields))); });
  return h;
}

// Shows values without field names, separated by a comma and no space, so a reader has to know the
// field order to tell them apart.
std::string ZarnCliConfig::toString() const {
  std::string out = "ZarnCliConfig(";
  forEachField([&](auto ic) {
    constexpr std::size_t i = decltype(ic)::value;
    // Index 0 gets no separator, which avoids a leading comma.
    if (i) out += ",";
    out += zarn::base::show(this->*std::get<i>(kFields));
  });
  return out + ")";
}

// Positions run from 0 to 33; -1 or 34 throws IndexOutOfBounds with the number as its message. A
// tuple can only be read at a constant index, so the run-time n is matched against each
// compile-time i in turn.
std::any ZarnCliConfig::productElement(std::int32_t n) const {
  std::any out;
  if (n >= 0 && static_cast<std::size_t>(n) < kCount) {
    forEachField([&](auto ic) {
      constexpr std::size_t i = decltype(ic)::value;
      // Stores a copy in the field's exact type, which the caller must name in any_cast: position
      // 3 holds a std::optional<bool>, even when that optional is empty.
      if (static_cast<std::size_t>(n) == i) out = this->*std::get<i>(kFields);
    });
    return out;
  }
  throw zarn::base::IndexOutOfBounds(std::to_string(n));
}

// Gives the field's name, not the option's: position 1 is "showVersion", although its row names
// the option "version". The range is the same as in productElement().
std::string ZarnCliConfig::productElementName(std::int32_t n) {
  if (n >= 0 && static_cast<std::size_t>(n) < kCount) return kNames[static_cast<std::size_t>(n)];
  throw zarn::base::IndexOutOfBounds(std::to_string(n));
}

// The text is put together once, on the first call, and later calls return a reference to the same
// string.
const std::string& ZarnCliConfig::banner() {
  static const std::string b =
      "Zarn Build Tool, version " + std::string(zarn::constants::BuildInfo::zarnVersion);
  return b;
}

const std::string& ZarnCliConfig::usage() {
  static const std::string u = "\nUsage: zarn [options] task [task-options] [+ task ...]\n";
  return u;
}

// The object is never deleted, so the reference stays valid even while other statics are being
// destroyed. If building it throws, the static counts as uninitialised and the next call tries
// again.
const pilvane::ParserForClass<ZarnCliConfig>& ZarnCliConfig::parser() {
  // Built once and kept to the end of the process: tearing the option table down at exit
  // would only cost time on every run.
  static const auto* p = new pilvane::ParserForClass<ZarnCliConfig>(
      buildMainData(), [] { return std::any(Companion{}); });
  return *p;
}

zarn::api::daemon::Result<ZarnCliConfig> ZarnCliConfig::parse(
    const std::vector<std::string>& args) {
  // The first call of parser() happens inside this block, so an exception while the option table
  // is being built also ends up as a failure instead of reaching the launcher.
  try {
    pilvane::ConstructSettings s;
    // A setting of the parser, fixed to false for this call; the record's field of the same name
    // is a parsed result and has no influence here.
    s.allowPositional = false;
    s.allowRepeats = true;
    s.helpWidth = 100;
    s.helpOnError = true;
    s.docOnOwnLine = false;
    // The banner and usage texts take the place of a name and description for the parser; the name
    // that buildMainData() passes to MainData is just "apply".
    s.customName = banner();
    s.customDescription = usage();
    s.sorted = true;
    // The parser's either-value is converted as it stands, so bad arguments come back through the
    // return value and do not pass through the handlers below.
    return zarn::api::daemon::Result<ZarnCliConfig>::fromEither(parser().constructEither(args, s));
  } catch (const std::exception& e) {
    // Only a failure to build the parser itself can land here; the launcher drops failures.
    zarn::api::daemon::ResultFailure f;
    // The prefix tells this case apart from a rejected argument: an exception with the text "x"
    // gives "Zarn option parser failed: x".
    f.error = std::string("Zarn option parser failed: ") + e.what();
    return f;
  } catch (...) {
    // Something not derived from std::exception carries no text that could be read here, so the
    // message is fixed.
    zarn::api::daemon::ResultFailure f;
    f.error = "Zarn option parser failed";
    return f;
  }
}

}  // namespace zarn::internal
