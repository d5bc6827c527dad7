/*
 * Gives TaskWrappedException its message by rethrowing the cause and matching its type.
 */
#include "resolver/util/Task.h"

namespace quarry::util {

namespace {
std::string textForm(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const zarn::base::Exception& ex) {
    return ex.toString();
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown exception";
  }
}
}  // namespace

// cause_ is declared before message_, so it is set when textForm reads it.
TaskWrappedException::TaskWrappedException(std::exception_ptr cause)
    : cause_(std::move(cause)), message_(textForm(cause_)) {}

}  // namespace quarry::util
