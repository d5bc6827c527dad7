#include "lib/base/Exception.h"

#include <any>
#include <filesystem>
#include <new>
#include <vector>

namespace zarn::base {

namespace {

// One failure of a chain as its text, with the cause it carries.
std::string textAndCause(const std::exception_ptr& e, std::exception_ptr& cause) {
  cause = nullptr;
  try {
    std::rethrow_exception(e);
  } catch (const Exception& x) {
    cause = x.cause();
    return x.traceText();
  } catch (const std::bad_alloc&) {
    return "java.lang.OutOfMemoryError";
  } catch (const std::filesystem::filesystem_error& x) {
    return std::string("java.io.IOException: ") + x.what();
  } catch (const std::invalid_argument& x) {
    return std::string("java.lang.IllegalArgumentException: ") + x.what();
  } catch (const std::out_of_range& x) {
    return std::string("java.lang.IndexOutOfBoundsException: ") + x.what();
  } catch (const std::bad_any_cast&) {
    return "java.lang.ClassCastException";
  } catch (const std::exception& x) {
    const std::string what = x.what();
    return what.empty() ? std::string("java.lang.RuntimeException")
                        : "java.lang.RuntimeException: " + what;
  } catch (...) {
    return "java.lang.Throwable";
  }
}

// The causes that the outermost release on this thread has still to let go of; none outside
// a release.
thread_local std::vector<std::exception_ptr>* pendingCauses = nullptr;

}  // namespace

Exception::~Exception() {
  if (!cause_) return;
  if (pendingCauses) {
    // Inside a release: the outermost one lets go of this cause once this frame has returned.
    // Without room for it, the cause goes as it always did, by recursion.
    try {
      pendingCauses->push_back(std::move(cause_));
    } catch (...) {
    }
    return;
  }
  std::vector<std::exception_ptr> pending;
  pendingCauses = &pending;
  std::exception_ptr next = std::move(cause_);
  while (next) {
    next = nullptr;  // may destroy a failure, whose own cause then lands in pending
    if (pending.empty()) break;
    next = std::move(pending.back());
    pending.pop_back();
  }
  pendingCauses = nullptr;
}

std::string messageOf(const std::exception_ptr& e) {
  if (!e) return "";
  try {
    std::rethrow_exception(e);
  } catch (const Exception& ex) {
    return ex.message();
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown exception";
  }
}

std::string failureText(const std::exception_ptr& e) {
  if (!e) return "null";
  std::exception_ptr cause;
  return textAndCause(e, cause);
}

std::string causeChainText(const std::exception_ptr& e) {
  if (!e) return "null\n";
  std::exception_ptr cause;
  std::string out = textAndCause(e, cause) + "\n";
  for (int depth = 0; cause && depth < 64; ++depth) {
    std::exception_ptr next;
    out += "Caused by: " + textAndCause(cause, next) + "\n";
    cause = next;
  }
  return out;
}

std::string causeChainLines(const std::exception_ptr& e) {
  std::string text = causeChainText(e);
  text.pop_back();
  return text;
}

}  // namespace zarn::base
