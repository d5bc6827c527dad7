#pragma once
// Argument signatures (one per record field) and the description of one parser.
#include <any>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/argparse/TokensReader.h"
#include "lib/argparse/Util.h"

namespace pilvane {

// What the author of a record writes next to a field. short_ is U+0000 when none was given.
struct arg {
  std::optional<std::string> name;
  std::optional<std::string> doc;
  char16_t short_ = 0;
  bool noDefaultName = false;
  bool positional = false;
  bool hidden = false;
};

// A field's default: base object to value. Compared by identity.
using DefaultFn = std::shared_ptr<const std::function<std::any(const std::any& base)>>;

template <class T>
DefaultFn makeDefault(std::function<T(const std::any&)> f) {
  return std::make_shared<const std::function<std::any(const std::any&)>>(
      [f = std::move(f)](const std::any& base) { return std::any(f(base)); });
}

struct ArgSig {
  std::optional<std::string> defaultName;
  std::optional<std::string> argName;
  std::optional<char16_t> shortName;
  std::optional<std::string> doc;
  DefaultFn default_;
  ReaderPtr reader;
  bool positional = false;
  bool hidden = false;

  static ArgSig create(const std::string& fieldName, const arg& annotation, DefaultFn default_,
                       ReaderPtr reader);

  std::optional<std::string> mappedName(const NameMapper& nameMapper) const;
  std::optional<std::string> longName(const NameMapper& nameMapper) const;
  std::optional<std::string> unMappedName() const { return argName ? argName : defaultName; }

  // Equality over the unmapped name, short name, doc, default, reader, positional, hidden;
  // functions and readers by identity.
  bool operator==(const ArgSig& o) const;
  std::size_t hash() const;
  std::string toString() const;

  // The (signature, terminal reader) pairs this signature stands for: itself for a terminal
  // reader; for a nested record parser, that parser's own flattened signatures, in order.
  static std::vector<std::pair<ArgSig, ReaderPtr>> flatten(const ArgSig& sig);
};

// The text of one 16-bit character.
std::string charText(char16_t c);

// Record builder: base object and the field values (one per signature) to the record.
using InvokeRawFn = std::shared_ptr<
    const std::function<std::any(const std::any& base, std::vector<std::any>& values)>>;

struct MainData {
  MainData(std::optional<std::string> mainName, std::string defaultName,
           std::vector<ArgSig> argSigs0, std::optional<std::string> doc, InvokeRawFn invokeRaw);

  std::optional<std::string> mainName;
  std::string defaultName;
  std::vector<ArgSig> argSigs0;
  std::optional<std::string> doc;
  InvokeRawFn invokeRaw;

  // Derived once at construction.
  std::vector<std::pair<ArgSig, ReaderPtr>> flattenedArgSigs;
  std::vector<ArgSig> renderedArgSigs;

  std::optional<std::string> mappedName(const NameMapper& nameMapper) const;
  std::string name(const NameMapper& nameMapper) const;

  bool operator==(const MainData& o) const;
};

// A reader of the nested-record kind: a parser whose record fills one field of another
// record. Its arguments are flattened into the outer parser's, so they are given on the same
// command line; the invocation builds the nested record first, from its own base object.
// Two fields holding the same parser share its signatures, and so the same tokens.
class ClassReader : public TokensReader {
 public:
  ReaderKind kind() const final { return ReaderKind::Class; }
  virtual const MainData& main() const noexcept = 0;
  virtual std::any makeBaseObject() const = 0;
};

}  // namespace pilvane

template <>
struct std::hash<pilvane::ArgSig> {
  std::size_t operator()(const pilvane::ArgSig& s) const noexcept { return s.hash(); }
};
