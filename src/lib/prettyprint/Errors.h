#pragma once
// Failures of the styled strings and the pretty printer that the base library has no type for
// (its AssertionError, NotImplementedError and IndexOutOfBounds serve here too).
#include <string>

#include "lib/base/Exception.h"

namespace krovi {

// Reading past the end of a single-pass sequence: the base's no-such-element failure with
// the iterator's message.
class NoSuchElement : public zarn::base::NoSuchElement {
 public:
  explicit NoSuchElement(const std::string& message = "next on empty iterator")
      : zarn::base::NoSuchElement(message) {}
};

// An operation that needs elements asked of an empty sequence ("empty.reduceLeft").
class UnsupportedOperation : public zarn::base::Exception {
 public:
  explicit UnsupportedOperation(const std::string& message) : Exception(message) {}
  std::string_view typeName() const noexcept override {
    return "java.lang.UnsupportedOperationException";
  }
};

}  // namespace krovi
