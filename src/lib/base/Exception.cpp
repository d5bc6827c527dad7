#include "lib/base/Exception.h"

namespace zarn::base {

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

}  // namespace zarn::base
