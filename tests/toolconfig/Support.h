#pragma once
// Helpers of the configuration store's tests: the message chain of a failure, and the bytes of
// a text.
#include <cstdint>
#include <exception>
#include <span>
#include <string>
#include <string_view>

#include "lib/base/Exception.h"

namespace toolconfig_test {

inline std::span<const std::uint8_t> bytesOf(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The message of e, then " <- " and the message of each cause in turn.
inline std::string chain(const zarn::base::Exception& e) {
  std::string out = e.message();
  std::exception_ptr c = e.cause();
  while (c) {
    try {
      std::rethrow_exception(c);
    } catch (const zarn::base::Exception& x) {
      out += " <- " + x.message();
      c = x.cause();
    } catch (const std::exception& x) {
      out += " <- " + std::string(x.what());
      c = nullptr;
    }
  }
  return out;
}

// The dotted type name of the exception that p holds.
inline std::string typeOf(const std::exception_ptr& p) {
  try {
    std::rethrow_exception(p);
  } catch (const zarn::base::Exception& x) {
    return std::string(x.typeName());
  } catch (...) {
    return "?";
  }
}

// "<message>, offset: 0x<8 hex digits>".
inline std::string at(std::string_view message, int offset) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08x", offset);
  return std::string(message) + ", offset: 0x" + buf;
}

}  // namespace toolconfig_test
