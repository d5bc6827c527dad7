#pragma once
// An Ivy pattern as the user writes it: constants, variables ("[name]"), optional parts
// ("(...)") and property references ("${name}", or "${name-default}"), read from text by a
// grammar on the parser-combinator runtime and turned into a Pattern by replacing every
// property reference.
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "resolver/ivy/Pattern.h"
#include "resolver/util/Either.h"

namespace quarry::ivy {

class PropertiesPattern {
 public:
  class ChunkOrProperty;
  using Chunks = std::vector<ChunkOrProperty>;

  // Optional parts and property defaults may nest this deep; a deeper text is refused, so that
  // reading and resolving a pattern from outside input needs bounded stack.
  static constexpr int kMaxNesting = 256;

  PropertiesPattern() = default;
  explicit PropertiesPattern(Chunks chunks) : chunks_(std::move(chunks)) {}

  const Chunks& chunks() const noexcept { return chunks_; }

  // The pattern, or the parse failure's text: "Position L:C, found \"...\"" at the first
  // character that starts no chunk when the text is not read to its end, or the nesting error.
  static util::Either<std::string, PropertiesPattern> parse(const std::string& text);

  // The Pattern with every property reference replaced by its default, or
  // "Property(ies) not found: " and what failed, in chunk order. No value is taken from the
  // map; it is handed on into optional parts.
  util::Either<std::string, Pattern> substituteProperties(
      const std::map<std::string, std::string>& properties) const;

  bool operator==(const PropertiesPattern& o) const;
  // "PropertiesPattern(List(...))", for debugging.
  std::string toString() const;

 private:
  Chunks chunks_;
};

class PropertiesPattern::ChunkOrProperty {
 public:
  struct Const {
    std::string value;
  };
  struct Var {
    std::string name;
  };
  struct Opt {
    Chunks content;
  };
  struct Prop {
    std::string name;
    // The default's chunks; absent when the reference has none ("${name}"), present and
    // possibly empty otherwise ("${name-}").
    std::optional<Chunks> alternative;
  };

  ChunkOrProperty(Const c) : v_(std::move(c)) {}
  ChunkOrProperty(Var v) : v_(std::move(v)) {}
  ChunkOrProperty(Opt o) : v_(std::move(o)) {}
  ChunkOrProperty(Prop p) : v_(std::move(p)) {}

  const Const* asConst() const noexcept { return std::get_if<Const>(&v_); }
  const Var* asVar() const noexcept { return std::get_if<Var>(&v_); }
  const Opt* asOpt() const noexcept { return std::get_if<Opt>(&v_); }
  const Prop* asProp() const noexcept { return std::get_if<Prop>(&v_); }

  bool operator==(const ChunkOrProperty& o) const;
  // "Const(v)", "Var(n)", "Opt(List(...))", "Prop(n, None|Some(List(...)))", for debugging.
  std::string toString() const;

 private:
  std::variant<Const, Var, Opt, Prop> v_;
};

}  // namespace quarry::ivy
