#pragma once
// The layout tree the walker builds and the renderer consumes: bracketed nodes with lazily
// produced children, infix nodes, named fields, finished literals, and lazy text.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>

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

// What a lazy node runs when the renderer reaches it.
using LazyBody = std::function<IterPtr<std::string>(const Ctx&)>;

class Tree {
 public:
  enum class Kind { Apply, Infix, KeyValue, Lazy, Literal };
  // One field of a node: text, a child tree, the child sequence of an Apply, or a lazy body.
  using Element =
      std::variant<std::string, TreePtr, IterPtr<TreePtr>, std::shared_ptr<const LazyBody>>;

  virtual ~Tree() = default;
  virtual Kind kind() const = 0;
  // The short name of the node's record ("Apply", "Infix", ...).
  virtual std::string productPrefix() const = 0;
  virtual int32_t productArity() const = 0;
  // The field at index n, in the order of the record's fields; IndexOutOfBounds (message n)
  // outside 0 to arity - 1.
  virtual Element productElement(int32_t n) const = 0;
  virtual std::string toString() const = 0;
  virtual bool equals(const Tree& other) const = 0;
};

inline bool operator==(const Tree& a, const Tree& b) { return a.equals(b); }

class Apply final : public Tree {
 public:
  Apply(std::string prefix, IterPtr<TreePtr> body)
      : prefix(std::move(prefix)), body(std::move(body)) {}
  Kind kind() const override { return Kind::Apply; }
  std::string productPrefix() const override { return "Apply"; }
  int32_t productArity() const override { return 2; }
  Element productElement(int32_t n) const override;
  std::string toString() const override { return "Apply(" + prefix + ",<iterator>)"; }
  bool equals(const Tree& other) const override;
  std::string prefix;
  IterPtr<TreePtr> body;  // single pass, shared by the layout's look-ahead and its output
};

class Infix final : public Tree {
 public:
  Infix(TreePtr lhs, std::string op, TreePtr rhs)
      : lhs(std::move(lhs)), op(std::move(op)), rhs(std::move(rhs)) {}
  Kind kind() const override { return Kind::Infix; }
  std::string productPrefix() const override { return "Infix"; }
  int32_t productArity() const override { return 3; }
  Element productElement(int32_t n) const override;
  std::string toString() const override {
    return "Infix(" + lhs->toString() + "," + op + "," + rhs->toString() + ")";
  }
  bool equals(const Tree& other) const override;
  TreePtr lhs;
  std::string op;
  TreePtr rhs;
};

class KeyValue final : public Tree {
 public:
  KeyValue(std::string key, TreePtr value) : key(std::move(key)), value(std::move(value)) {}
  Kind kind() const override { return Kind::KeyValue; }
  std::string productPrefix() const override { return "KeyValue"; }
  int32_t productArity() const override { return 2; }
  Element productElement(int32_t n) const override;
  std::string toString() const override {
    return "KeyValue(" + key + "," + value->toString() + ")";
  }
  bool equals(const Tree& other) const override;
  std::string key;
  TreePtr value;
};

class Lazy final : public Tree {
 public:
  using Body = LazyBody;
  explicit Lazy(Body body0) : body0(std::make_shared<Body>(std::move(body0))) {}
  Kind kind() const override { return Kind::Lazy; }
  std::string productPrefix() const override { return "Lazy"; }
  int32_t productArity() const override { return 1; }
  Element productElement(int32_t n) const override;
  std::string toString() const override { return "Lazy(<function1>)"; }
  bool equals(const Tree& other) const override;
  std::shared_ptr<const Body> body0;
};

class Literal final : public Tree {
 public:
  explicit Literal(std::string body) : body(std::move(body)) {}
  Kind kind() const override { return Kind::Literal; }
  std::string productPrefix() const override { return "Literal"; }
  int32_t productArity() const override { return 1; }
  Element productElement(int32_t n) const override;
  std::string toString() const override { return "Literal(" + body + ")"; }
  bool equals(const Tree& other) const override;
  std::string body;  // exactly as printed: quotes, escapes and suffixes applied
};

}  // namespace glenth
