/*
 * Unwraps the store's Either results: a right value is moved out to the caller, a left one ends in
 * a throw.
 */
#include "resolver/api/detail/Store.h"

namespace quarry::detail {

void throwStoreError(const toolconfig::ConfigDbFormatError& error) {
  throw zarn::base::Exception(error.toString(), std::make_exception_ptr(error));
}

toolconfig::ConfigDb openStore(const std::string& path) {
  auto db = toolconfig::ConfigDb::open(path);
  if (db.isLeft()) throwStoreError(db.leftValue());
  return std::move(db.rightValue());
}

}  // namespace quarry::detail
