/*
 * Reads a password setting and, separately, fetches the secret it points to.
 * PasswordEntry::parse() decodes the JSON string and passes it to PasswordOption::parse(), which
 * picks one of four kinds by the text's prefix. Neither touches the named file, variable or
 * program; that happens in get(), anew on each call. Bad syntax is therefore returned as an
 * Either, while a missing variable or failing command is thrown later from get(). The functions
 * that work on an option all branch on the alternative held in kind_, so a new kind has to be
 * added to each of them.
 */
#include "toolconfig/PasswordOption.h"

#include <functional>

#include "lib/base/Exception.h"
#include "lib/base/SystemProperties.h"
#include "lib/base/TextForms.h"
#include "lib/paths/Files.h"
#include "lib/paths/Path.h"
#include "lib/paths/Process.h"
#include "lib/paths/generators/ByteData.h"
#include "toolconfig/detail/StoredJson.h"

namespace toolconfig {

namespace {

// The prefixes are case-sensitive and none is the start of another, so the order in which parse()
// tries them does not matter.
constexpr std::string_view kValue = "value:";
constexpr std::string_view kFile = "file:";
constexpr std::string_view kEnv = "env:";
constexpr std::string_view kCommand = "command:";

// substr clamps the length, so an s shorter than p simply compares unequal.
bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// A fixed list instead of std::isspace, so the split does not depend on the locale.
bool isSplitSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Split at runs of whitespace: leading whitespace gives an empty first word, trailing
// whitespace no empty last word; a text without whitespace is one word, even when empty.
std::vector<std::string> splitWords(std::string_view s) {
  std::vector<std::string> words;
  std::size_t i = 0;
  bool sawSpace = false;
  std::string current;
  while (i < s.size()) {
    if (isSplitSpace(s[i])) {
      sawSpace = true;
      // Pushed at the start of each whitespace run, hence the empty first word for leading
      // whitespace: " a" gives "" and "a".
      words.push_back(std::move(current));
      current.clear();
      while (i < s.size() && isSplitSpace(s[i])) ++i;
    } else {
      current += s[i++];
    }
  }
  words.push_back(std::move(current));
  // Empty text keeps its single empty word here, whereas text of blanks alone collects two empty
  // words and loses both below, ending as an empty list.
  if (!sawSpace) return words;
  while (!words.empty() && words.back().empty()) words.pop_back();
  return words;
}

std::string joinWords(const std::vector<std::string>& words) {
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i) out += ' ';
    out += words[i];
  }
  return out;
}

// A relative path is resolved against dupra::pwd() when the secret is fetched, not when the option
// is parsed. Nothing is trimmed here, so a newline at the end of the file is part of the secret.
Secret readFileSecret(const std::filesystem::path& path) {
  const dupra::Path absolute(path.native(), dupra::pwd());
  return Secret(ostrel::decodeUtf8Lenient(dupra::read.bytes(absolute)));
}

// Runs the words as a program (no shell) with the launcher's environment, directory, standard
// input and error; the secret is its whole standard output.
Secret runCommandSecret(const std::vector<std::string>& words) {
  // Reached for the JSON form "[]" and for a command of blanks only.
  if (words.empty()) throw zarn::base::Exception("Error running command: the command has no words");
  dupra::ProcessBuilder builder;
  builder.command = words;
  // With standard input inherited, the program can ask the user something; inheriting standard
  // error shows its messages and leaves no second pipe that would need draining.
  builder.stdinRedirect = {dupra::PlatformRedirect::Kind::Inherit, {}};
  builder.stdoutRedirect = {dupra::PlatformRedirect::Kind::Pipe, {}};
  builder.stderrRedirect = {dupra::PlatformRedirect::Kind::Inherit, {}};
  std::shared_ptr<dupra::Process> child = builder.start();
  std::string out;
  // The size check throws inside this block on purpose, so that an oversized output also ends the
  // child. It runs before the append, so out never grows beyond maxCommandOutput, and output of
  // exactly that size is accepted.
  try {
    char buf[2048];
    for (long n; (n = child->getInputStream().read(buf, sizeof buf)) >= 0;) {
      if (out.size() + static_cast<std::size_t>(n) > PasswordOption::maxCommandOutput)
        throw zarn::base::Exception("Error running command " + joinWords(words) +
                                    " (output larger than 64 MiB)");
      out.append(buf, static_cast<std::size_t>(n));
    }
  } catch (...) {
    // The child never outlives a failed read.
    child->destroyForcibly();
    // Waiting after the kill collects the child before the exception moves on.
    child->waitFor();
    throw;
  }
  // Waits only once the output is read to its end; a child blocked on a full pipe would otherwise
  // never exit. A non-zero code discards the output, however complete it looks.
  const int code = child->waitFor();
  if (code != 0)
    throw zarn::base::Exception("Error running command " + joinWords(words) +
                                " (exit code: " + std::to_string(code) + ")");
  return Secret(ostrel::decodeUtf8Lenient(out));
}

// The factor makes the result depend on order, and overflow just wraps because the type is
// unsigned.
std::size_t combine(std::size_t h, std::size_t v) { return h * 31 + v; }

}  // namespace

const jsonpull::core::JsonValueCodec<std::vector<std::string>>& commandCodec() {
  // The command form is a JSON list of strings, exactly what the string-list codec reads.
  return stringListJsonCodec();
}

// Only the first prefix is removed and the rest is kept as written: "value:env:X" is the literal
// secret "env:X", and "value:" is an empty one. The messages for an unknown prefix and a bad file
// path do not quote the text.
zarn::base::Either<std::string, PasswordOption> PasswordOption::parse(std::string_view text) {
  using R = zarn::base::Either<std::string, PasswordOption>;
  if (startsWith(text, kValue))
    return R::right(PasswordOption(Value{Secret(std::string(text.substr(kValue.size())))}));
  if (startsWith(text, kFile)) {
    std::string_view rest = text.substr(kFile.size());
    // Refused here because system calls take paths as NUL-terminated strings and would see only
    // the part before it.
    if (rest.find('\0') != std::string_view::npos)
      return R::left("Malformed password file path (it holds a NUL character)");
    return R::right(PasswordOption(File{std::filesystem::path(std::string(rest))}));
  }
  if (startsWith(text, kEnv))
    return R::right(PasswordOption(Env{std::string(text.substr(kEnv.size()))}));
  if (startsWith(text, kCommand)) {
    std::string_view rest = text.substr(kCommand.size());
    // The bracket must follow the prefix directly. Such text is committed to JSON: a decoding
    // failure is returned and does not fall back to splitting at blanks.
    if (startsWith(rest, "[")) {
      try {
        return R::right(PasswordOption(Command{detail::readStored(rest, commandCodec())}));
      } catch (const jsonpull::core::JsonReaderException& e) {
        return R::left("Error decoding password command: " + e.message());
      }
    }
    // Quotes have no meaning in this form: a "b c" becomes three words, a, "b and c". An argument
    // with a space in it needs the JSON form, as in ["a","b c"].
    return R::right(PasswordOption(Command{splitWords(rest)}));
  }
  return R::left("Malformed password value (expected \"value:password\")");
}

// Nothing is cached, so each call reads the file or variable again or runs the command again, and
// may give a different secret or throw.
Secret PasswordOption::get() const {
  return std::visit(
      [](const auto& k) -> Secret {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, Value>) {
          return k.value;
        } else if constexpr (std::is_same_v<K, File>) {
          return readFileSecret(k.path);
        } else if constexpr (std::is_same_v<K, Env>) {
          auto v = zarn::base::getEnv(k.name);
          if (!v) throw zarn::base::Exception("Error: environment variable " + k.name + " not set");
          return Secret(std::move(*v));
        } else {
          return runCommandSecret(k.command);
        }
      },
      kind_);
}

std::string_view PasswordOption::kindName() const noexcept {
  // Indexed by the variant's position, so the names must stay in the order of the alternatives of
  // kind_.
  static constexpr std::string_view names[] = {"Value", "File", "Env", "Command"};
  return names[kind_.index()];
}

std::size_t PasswordOption::hashCode() const {
  // Starting from the kind's name gives a File and an Env holding the same text different starting
  // values.
  std::size_t h = std::hash<std::string_view>()(kindName());
  std::size_t field = std::visit(
      [](const auto& k) -> std::size_t {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, Value>) {
          return k.value.hashCode();
        } else if constexpr (std::is_same_v<K, File>) {
          return std::hash<std::string>()(k.path.native());
        } else if constexpr (std::is_same_v<K, Env>) {
          return std::hash<std::string>()(k.name);
        } else {
          std::size_t w = 7;
          for (const auto& word : k.command) w = combine(w, std::hash<std::string>()(word));
          return w;
        }
      },
      kind_);
  return combine(h, field);
}

// Gives forms such as "Env(TOKEN)". A Value is shown through Secret's own toString(), while the
// other kinds show their path, name or words in full.
std::string PasswordOption::toString() const {
  std::string field = std::visit(
      [](const auto& k) -> std::string {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, Value>) {
          return k.value.toString();
        } else if constexpr (std::is_same_v<K, File>) {
          return k.path.string();
        } else if constexpr (std::is_same_v<K, Env>) {
          return k.name;
        } else {
          return zarn::base::show(k.command);
        }
      },
      kind_);
  return std::string(kindName()) + "(" + field + ")";
}

// Fails in two ways, both returned: JSON that is not a string gives JsonReaderError, and a string
// in none of the password forms gives MalformedValue.
PasswordEntry::ParseResult PasswordEntry::parse(std::span<const std::uint8_t> json) const {
  std::string text;
  try {
    text = detail::readStored(json, stringJsonCodec());
  } catch (const jsonpull::core::JsonReaderException&) {
    return ParseResult::left(std::make_shared<const JsonReaderError>(std::current_exception()));
  }
  // The reason goes in as the right side and so follows as a sentence: "Malformed value '****' for
  // the 'github.token' entry. Malformed password value (expected "value:password")".
  auto option = PasswordOption::parse(text);
  if (option.isRight()) return ParseResult::right(std::move(option.rightValue()));
  // The text itself never enters the error: it may be a bare secret written without a prefix.
  return ParseResult::left(std::make_shared<const MalformedValue>(
      *this, std::vector<std::string>{"****"},
      zarn::base::Either<std::string, std::string>::right(option.leftValue())));
}

}  // namespace toolconfig
