/*
 * Turns annotated fields into argument signatures and gathers them into the description of a
 * callable entry. Each signature keeps its explicit and default names apart, and the name mapper
 * is applied only on lookup, to defaults. Building a MainData flattens nested records into one
 * list, from which the signatures to render are then chosen, so nested descriptions must be
 * complete before the outer one is built.
 */
#include "lib/argparse/ArgSig.h"

#include "lib/base/Exception.h"
#include "lib/base/Utf.h"

namespace pilvane {

std::string charText(char16_t c) { return zarn::base::toUtf8(std::u16string(1, c)); }

ArgSig ArgSig::create(const std::string& fieldName, const arg& annotation, DefaultFn default_,
                      ReaderPtr reader) {
  ArgSig s;
  // A one-character field name serves as the short name, a longer one as the default long name:
  // "v" gives short 'v' and no long name, "verbose" the reverse. Length is in UTF-16 units, so a
  // character needing two of them counts as long.
  bool oneChar = zarn::base::utf16Length(fieldName) == 1;
  // An explicit short name applies even when default names are turned off.
  if (annotation.short_ != 0)
    s.shortName = annotation.short_;
  else if (oneChar && !annotation.noDefaultName)
    s.shortName = zarn::base::toUtf16(fieldName)[0];
  s.doc = annotation.doc;
  s.argName = annotation.name;
  if (!annotation.noDefaultName && !oneChar) s.defaultName = fieldName;
  s.default_ = std::move(default_);
  s.reader = std::move(reader);
  s.positional = annotation.positional;
  s.hidden = annotation.hidden;
  return s;
}

std::optional<std::string> ArgSig::mappedName(const NameMapper& nameMapper) const {
  if (argName || !defaultName) return std::nullopt;
  return nameMapper(*defaultName);
}

// An explicit name is used as written. A one-character field without one has no long name, so the
// result is empty.
std::optional<std::string> ArgSig::longName(const NameMapper& nameMapper) const {
  if (argName) return argName;
  if (auto m = mappedName(nameMapper)) return m;
  return defaultName;
}

bool ArgSig::operator==(const ArgSig& o) const {
  // Cheap identity tests first: signatures are compared on every token lookup.
  if (reader != o.reader || default_ != o.default_ || positional != o.positional ||
      hidden != o.hidden || shortName != o.shortName)
    return false;
  // Compares the name in effect, not where it came from: an explicit "foo" equals a default "foo".
  const auto& a = argName ? argName : defaultName;
  const auto& b = o.argName ? o.argName : o.defaultName;
  return a == b && doc == o.doc;
}

// Anything operator== ignores must stay out of this, or equal signatures could hash differently.
std::size_t ArgSig::hash() const {
  std::size_t h = 17;
  auto mix = [&h](std::size_t v) { h = h * 31 + v; };
  auto n = unMappedName();
  mix(n ? std::hash<std::string>{}(*n) : 0);
  mix(shortName ? *shortName + 1 : 0);
  mix(doc ? std::hash<std::string>{}(*doc) : 0);
  mix(std::hash<const void*>{}(default_.get()));
  mix(std::hash<const void*>{}(reader.get()));
  mix(positional ? 1 : 0);
  mix(hidden ? 1 : 0);
  return h;
}

std::string ArgSig::toString() const {
  auto opt = [](const std::optional<std::string>& v) {
    return v ? "Some(" + *v + ")" : std::string("None");
  };
  std::string out = "ArgSig(" + opt(defaultName) + "," + opt(argName) + ",";
  out += shortName ? "Some(" + charText(*shortName) + ")" : std::string("None");
  out += "," + opt(doc) + ",";
  out += default_ ? "Some(<function>)" : "None";
  out += ",<reader>,";
  out += positional ? "true" : "false";
  out += ",";
  out += hidden ? "true" : "false";
  out += ")";
  return out;
}

// A nested record is replaced by its own arguments, in place: a, a record of b and c, then d gives
// a, b, c, d.
std::vector<std::pair<ArgSig, ReaderPtr>> ArgSig::flatten(const ArgSig& sig) {
  if (!sig.reader) throw zarn::base::IllegalArgument("argument signature without a reader");
  if (sig.reader->kind() != ReaderKind::Class) return {{sig, sig.reader}};
  // The nested description flattened its own signatures when it was built, recursively.
  const auto* nested = dynamic_cast<const ClassReader*>(sig.reader.get());
  if (!nested) throw zarn::base::IllegalArgument("nested record argument without a parser");
  return nested->main().flattenedArgSigs;
}

MainData::MainData(std::optional<std::string> mainName_, std::string defaultName_,
                   std::vector<ArgSig> argSigs0_, std::optional<std::string> doc_,
                   InvokeRawFn invokeRaw_)
    : mainName(std::move(mainName_)),
      defaultName(std::move(defaultName_)),
      argSigs0(std::move(argSigs0_)),
      doc(std::move(doc_)),
      invokeRaw(std::move(invokeRaw_)) {
  for (const auto& s : argSigs0)
    for (auto& p : ArgSig::flatten(s)) flattenedArgSigs.push_back(std::move(p));
  // Hidden signatures and those with constant readers stay in the flattened list and are left out
  // only here.
  for (const auto& [sig, reader] : flattenedArgSigs)
    if (!sig.hidden && !reader->isConstant()) renderedArgSigs.push_back(sig);
}

std::optional<std::string> MainData::mappedName(const NameMapper& nameMapper) const {
  if (mainName) return std::nullopt;
  return nameMapper(defaultName);
}

std::string MainData::name(const NameMapper& nameMapper) const {
  if (mainName) return *mainName;
  if (auto m = mappedName(nameMapper)) return *m;
  return defaultName;
}

// The flattened and rendered lists are derived from argSigs0, so they need no comparison.
bool MainData::operator==(const MainData& o) const {
  return mainName == o.mainName && defaultName == o.defaultName && argSigs0 == o.argSigs0 &&
         doc == o.doc && invokeRaw == o.invokeRaw;
}

}  // namespace pilvane
