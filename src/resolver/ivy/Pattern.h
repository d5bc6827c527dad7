#pragma once
// An Ivy URL pattern once its properties are resolved: constant text, variables ("[name]") and
// optional parts ("(...)") that are written only when every variable standing directly in them
// has a value. Patterns are immutable values; copies share the chunk list and its cached
// constant start.
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "lib/base/OnceFlag.h"
#include "resolver/util/Either.h"

namespace quarry::ivy {

class Pattern {
 public:
  class Chunk;
  using Chunks = std::vector<Chunk>;
  using Variables = std::map<std::string, std::string>;

  Pattern();
  explicit Pattern(Chunks chunks);

  // "[organisation]/[module]/(scala_[scalaVersion]/)(sbt_[sbtVersion]/)[revision]/[type]s/
  // [artifact](-[classifier]).[ext]", built once and shared.
  static const Pattern& defaultLayout();

  const Chunks& chunks() const noexcept;

  // The text form: every chunk's text form, concatenated.
  std::string string() const;
  // The URL, or "Variables not found: " and every missing name in chunk order. An optional part
  // whose direct variables are not all given is left out, and its missing names not reported.
  util::Either<std::string, std::string> substituteVariables(const Variables& variables) const;
  // Every variable of that name, at any depth, replaced by the replacement chunks.
  Pattern substitute(const std::string& name, const Chunks& replacement) const;
  // Every "[defaultPattern]" replaced by the default layout.
  Pattern substituteDefault() const;
  // The chunk in front.
  Pattern prepend(Chunk chunk) const;
  // A constant chunk of the text in front, never merged into a leading constant.
  Pattern addPrefix(const std::string& prefix) const;
  // The leading constants' values concatenated; computed once per value.
  const std::string& constStart() const;
  bool startsWith(const std::string& prefix) const;
  // The leading constants as one constant, without the prefix when they begin with it.
  Pattern stripPrefix(const std::string& prefix) const;

  bool operator==(const Pattern& o) const;
  std::size_t hashCode() const;
  // "Pattern(List(...))", for debugging.
  std::string toString() const;

 private:
  struct Impl;
  std::shared_ptr<const Impl> impl_;
};

class Pattern::Chunk {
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

  Chunk(Const c) : v_(std::move(c)) {}
  Chunk(Var v) : v_(std::move(v)) {}
  Chunk(Opt o) : v_(std::move(o)) {}
  static Chunk constant(std::string value) { return Chunk(Const{std::move(value)}); }
  static Chunk var(std::string name) { return Chunk(Var{std::move(name)}); }
  static Chunk opt(Chunks content) { return Chunk(Opt{std::move(content)}); }

  const Const* asConst() const noexcept { return std::get_if<Const>(&v_); }
  const Var* asVar() const noexcept { return std::get_if<Var>(&v_); }
  const Opt* asOpt() const noexcept { return std::get_if<Opt>(&v_); }

  // The value of a constant as it is, "[name]" for a variable, "(" + content + ")" for an
  // optional part.
  std::string string() const;

  bool operator==(const Chunk& o) const;
  std::size_t hashCode() const;
  // "Const(v)", "Var(n)", "Opt(List(...))", for debugging.
  std::string toString() const;

 private:
  std::variant<Const, Var, Opt> v_;
};

}  // namespace quarry::ivy

template <>
struct std::hash<quarry::ivy::Pattern> {
  std::size_t operator()(const quarry::ivy::Pattern& p) const { return p.hashCode(); }
};
