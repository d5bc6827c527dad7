#pragma once
// Lays a value tree out within a maximum width: a bracketed node goes on one line when it and
// its children fit, else one child per line, one level deeper. Output is streamed: only the
// first children of a node are laid out ahead, as far as the choice of form needs.
#include <cstdint>

#include "lib/prettyprint/Attrs.h"
#include "lib/prettyprint/Result.h"
#include "lib/prettyprint/Str.h"
#include "lib/prettyprint/Tree.h"

namespace glenth {

class Renderer {
 public:
  // A negative indentation step is taken as 0: indentation cannot be narrower than nothing.
  Renderer(int32_t maxWidth, krovi::AttrsPtr colorApplyPrefix, krovi::AttrsPtr colorLiteral,
           int32_t indentStep);

  ResultPtr rec(const TreePtr& x, int32_t leftOffset, int32_t indentCount) const;

  int32_t maxWidth() const { return maxWidth_; }
  int32_t indentStep() const { return indentStep_; }

  // n spaces; below 64 always the same shared string. Counts below 0 give no spaces.
  static krovi::Str indent(int64_t n);
  static const krovi::Str& openParen();
  static const krovi::Str& closeParen();
  static const krovi::Str& commaSpace();
  static const krovi::Str& newLine();
  static const krovi::Str& commaNewLine();

 private:
  ResultPtr applyNode(const Apply& node, int32_t leftOffset, int32_t indentCount) const;
  ResultPtr lazyNode(const Lazy& node, int32_t leftOffset, int32_t indentCount) const;
  ResultPtr infixNode(const Infix& node, int32_t leftOffset, int32_t indentCount) const;
  ResultPtr keyValueNode(const KeyValue& node, int32_t leftOffset, int32_t indentCount) const;
  ResultPtr literalNode(const Literal& node) const;

  int32_t maxWidth_;
  krovi::AttrsPtr colorApplyPrefix_;
  krovi::AttrsPtr colorLiteral_;
  int32_t indentStep_;
};

}  // namespace glenth
