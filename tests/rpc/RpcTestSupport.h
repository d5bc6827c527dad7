#pragma once
// Helpers shared by the rpc and daemon client tests.
#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "lib/base/Exception.h"
#include "support/TempDir.h"

namespace zarn::testing {

// The messages of a failure and of its causes, each followed by " | ". Bounded, so that a cause
// chain that comes back to itself cannot hang a test.
inline std::string messageChain(const std::exception_ptr& e) {
  std::string out;
  std::exception_ptr cur = e;
  for (int i = 0; cur && i < 20; ++i) {
    try {
      std::rethrow_exception(cur);
    } catch (const zarn::base::Exception& x) {
      out += x.message() + " | ";
      cur = x.cause();
    } catch (const std::exception& x) {
      out += std::string(x.what()) + " | ";
      cur = nullptr;
    }
  }
  return out;
}

// The whole file; empty when it cannot be read.
inline std::string readFile(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace zarn::testing
