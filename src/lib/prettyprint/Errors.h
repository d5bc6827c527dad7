#pragma once
// Failures of the styled strings and the pretty printer that the base library has no type for.
#include <string>

#include "lib/base/Exception.h"

namespace krovi {

// A broken internal invariant ("assertion failed"); always thrown, never compiled out.
class AssertionFailed : public zarn::base::Exception {
 public:
  explicit AssertionFailed(const std::string& message = "assertion failed") : Exception(message) {}
  std::string_view typeName() const noexcept override { return "java.lang.AssertionError"; }
};

// An operation that was never meant to be reached with such input.
class NotImplemented : public zarn::base::Exception {
 public:
  NotImplemented() : Exception("an implementation is missing") {}
  std::string_view typeName() const noexcept override { return "NotImplementedError"; }
};

// Reading past the end of a single-pass sequence.
class NoSuchElement : public zarn::base::Exception {
 public:
  explicit NoSuchElement(const std::string& message = "next on empty iterator") : Exception(message) {}
  std::string_view typeName() const noexcept override { return "java.util.NoSuchElementException"; }
};

// An operation that needs elements asked of an empty sequence ("empty.reduceLeft").
class UnsupportedOperation : public zarn::base::Exception {
 public:
  explicit UnsupportedOperation(const std::string& message) : Exception(message) {}
  std::string_view typeName() const noexcept override { return "java.lang.UnsupportedOperationException"; }
};

// An index outside a record's fields; the message is the index.
class IndexOutOfBounds : public zarn::base::Exception {
 public:
  explicit IndexOutOfBounds(int index) : Exception(std::to_string(index)) {}
  std::string_view typeName() const noexcept override { return "java.lang.IndexOutOfBoundsException"; }
};

}  // namespace krovi
