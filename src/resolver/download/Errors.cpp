/*
 * Sorts a captured exception by rethrowing it and letting the catch clauses match its dynamic
 * type, so a derived kind also answers to its base. The text helpers build on the same step to
 * name the failure and append its message. Whatever rethrows here needs a non-null pointer, as
 * rethrowing a null one is undefined behaviour.
 */
#include "resolver/download/Errors.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <typeinfo>

#include "lib/paths/Errors.h"
#include "resolver/util/Task.h"

namespace quarry::cache::internal {

namespace {

std::string demangled(const std::type_info& t) {
  int status = 0;
  // The demangler returns a malloc'ed buffer, hence std::free as the deleter and not delete.
  std::unique_ptr<char, void (*)(void*)> name(
      abi::__cxa_demangle(t.name(), nullptr, nullptr, &status), std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(t.name());
}

}  // namespace

std::string failureTypeName(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const zarn::base::Exception& ex) {
    return std::string(ex.typeName());
  } catch (const util::TaskWrappedException& ex) {
    return std::string(ex.typeName());
  } catch (const std::exception& ex) {
    // typeid on the reference gives the dynamic type: a std::runtime_error caught here is named as
    // such, not as std::exception.
    return demangled(typeid(ex));
  } catch (...) {
    return "unknown exception";
  }
}

std::optional<std::string> failureMessage(const std::exception_ptr& e) {
  std::string m = zarn::base::messageOf(e);
  if (m.empty()) return std::nullopt;
  return m;
}

std::string failureText(const std::exception_ptr& e) {
  std::string out = failureTypeName(e);
  // A ConnectException with message "refused" gives "java.net.ConnectException: refused"; without
  // a message no colon is added.
  if (auto m = failureMessage(e)) out += ": " + *m;
  return out;
}

bool isFatal(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::bad_alloc&) {
    return true;
  } catch (const util::LinkageError&) {
    return true;
  } catch (...) {
    return false;
  }
}

bool isIoFailure(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const zarn::base::IoException&) {
    return true;
  } catch (...) {
    return false;
  }
}

// SocketException also matches ConnectException, and SslException its handshake and peer
// subclasses; SocketTimeoutException derives straight from IoException, so it yields false.
bool isTransientTransportFailure(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const SocketException&) {
    return true;
  } catch (const SslException&) {
    return true;
  } catch (...) {
    return false;
  }
}

bool isFileNotFound(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const dupra::FileNotFoundException&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace quarry::cache::internal
