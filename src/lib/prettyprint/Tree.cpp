/*
 * Gives the tree nodes comparison and access to their fields by position. Each equals casts the
 * other node to its own type first, so nodes of different kinds are unequal, then compares text by
 * content, child trees by recursion, and iterators and lazy bodies by pointer. Nothing here reads
 * a child iterator or runs a lazy body, so comparing trees doesn't use them up.
 */
#include "lib/prettyprint/Tree.h"

#include "lib/prettyprint/Errors.h"

namespace glenth {

namespace {
std::string attrsText(const krovi::AttrsPtr& a) { return a ? a->toString() : "null"; }
}  // namespace

bool Ctx::operator==(const Ctx& o) const {
  return width == o.width && leftOffset == o.leftOffset && indentCount == o.indentCount &&
         indentStep == o.indentStep && krovi::sameAttrs(literalColor, o.literalColor) &&
         krovi::sameAttrs(applyPrefixColor, o.applyPrefixColor);
}

std::string Ctx::toString() const {
  return "Ctx(" + std::to_string(width) + "," + std::to_string(leftOffset) + "," +
         std::to_string(indentCount) + "," + std::to_string(indentStep) + "," +
         attrsText(literalColor) + "," + attrsText(applyPrefixColor) + ")";
}

bool Apply::equals(const Tree& other) const {
  auto* o = dynamic_cast<const Apply*>(&other);
  // Bodies match only when both nodes hold the same iterator object; separate iterators over equal
  // children differ, as comparing their contents would consume them.
  return o && o->prefix == prefix && o->body == body;
}

bool Infix::equals(const Tree& other) const {
  auto* o = dynamic_cast<const Infix*>(&other);
  return o && o->op == op && *o->lhs == *lhs && *o->rhs == *rhs;
}

bool KeyValue::equals(const Tree& other) const {
  auto* o = dynamic_cast<const KeyValue*>(&other);
  return o && o->key == key && *o->value == *value;
}

bool Lazy::equals(const Tree& other) const {
  auto* o = dynamic_cast<const Lazy*>(&other);
  // The Lazy constructor wraps its function in a new shared pointer, so two nodes built separately
  // differ even when made from the same function.
  return o && o->body0 == body0;
}

bool Literal::equals(const Tree& other) const {
  auto* o = dynamic_cast<const Literal*>(&other);
  return o && o->body == body;
}

Tree::Element Apply::productElement(int32_t n) const {
  switch (n) {
    case 0:
      return prefix;
    case 1:
      // Hands out the node's own iterator, not a copy, so reading it takes children away from the
      // renderer.
      return body;
    default:
      throw zarn::base::IndexOutOfBounds(n);
  }
}

Tree::Element Infix::productElement(int32_t n) const {
  switch (n) {
    case 0:
      return lhs;
    case 1:
      return op;
    case 2:
      return rhs;
    default:
      throw zarn::base::IndexOutOfBounds(n);
  }
}

Tree::Element KeyValue::productElement(int32_t n) const {
  switch (n) {
    case 0:
      return key;
    case 1:
      return value;
    default:
      throw zarn::base::IndexOutOfBounds(n);
  }
}

Tree::Element Lazy::productElement(int32_t n) const {
  if (n != 0) throw zarn::base::IndexOutOfBounds(n);
  return body0;
}

Tree::Element Literal::productElement(int32_t n) const {
  if (n != 0) throw zarn::base::IndexOutOfBounds(n);
  return body;
}

}  // namespace glenth
