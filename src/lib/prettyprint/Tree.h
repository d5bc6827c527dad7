#pragma once
// The layout tree the walker builds and the renderer consumes: bracketed nodes with lazily
// produced children, infix nodes, named fields, finished literals, and lazy text.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "lib/prettyprint/Attrs.h"
#include "lib/prettyprint/Iter.h"

namespace glenth {

class Tree;
using TreePtr = std::shared_ptr<const Tree>;

// Where a lazy node is printed, handed to its text producer.
struct Ctx {
  int32_t width = 0;
  int32_t leftOffset = 0;
  int32_t indentCount = 0;
  int32_t indentStep = 0;
  krovi::AttrsPtr literalColor;
  krovi::AttrsPtr applyPrefixColor;

  bool operator==(const Ctx& o) const;
  std::string toString() const;
};

class Tree {
 public:
  enum class Kind { Apply, Infix, KeyValue, Lazy, Literal };
  virtual ~Tree() = default;
  virtual Kind kind() const = 0;
  virtual std::string toString() const = 0;
  virtual bool equals(const Tree& other) const = 0;
};

inline bool operator==(const Tree& a, const Tree& b) { return a.equals(b); }

class Apply final : public Tree {
 public:
  Apply(std::string prefix, IterPtr<TreePtr> body) : prefix(std::move(prefix)), body(std::move(body)) {}
  Kind kind() const override { return Kind::Apply; }
  std::string toString() const override { return "Apply(" + prefix + ",<iterator>)"; }
  bool equals(const Tree& other) const override;
  std::string prefix;
  IterPtr<TreePtr> body;  // single pass, shared by the layout's look-ahead and its output
};

class Infix final : public Tree {
 public:
  Infix(TreePtr lhs, std::string op, TreePtr rhs) : lhs(std::move(lhs)), op(std::move(op)), rhs(std::move(rhs)) {}
  Kind kind() const override { return Kind::Infix; }
  std::string toString() const override { return "Infix(" + lhs->toString() + "," + op + "," + rhs->toString() + ")"; }
  bool equals(const Tree& other) const override;
  TreePtr lhs;
  std::string op;
  TreePtr rhs;
};

class KeyValue final : public Tree {
 public:
  KeyValue(std::string key, TreePtr value) : key(std::move(key)), value(std::move(value)) {}
  Kind kind() const override { return Kind::KeyValue; }
  std::string toString() const override { return "KeyValue(" + key + "," + value->toString() + ")"; }
  bool equals(const Tree& other) const override;
  std::string key;
  TreePtr value;
};

class Lazy final : public Tree {
 public:
  using Body = std::function<IterPtr<std::string>(const Ctx&)>;
  explicit Lazy(Body body0) : body0(std::make_shared<Body>(std::move(body0))) {}
  Kind kind() const override { return Kind::Lazy; }
  std::string toString() const override { return "Lazy(<function1>)"; }
  bool equals(const Tree& other) const override;
  std::shared_ptr<const Body> body0;
};

class Literal final : public Tree {
 public:
  explicit Literal(std::string body) : body(std::move(body)) {}
  Kind kind() const override { return Kind::Literal; }
  std::string toString() const override { return "Literal(" + body + ")"; }
  bool equals(const Tree& other) const override;
  std::string body;  // exactly as printed: quotes, escapes and suffixes applied
};

}  // namespace glenth
