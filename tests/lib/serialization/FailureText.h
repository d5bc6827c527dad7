#pragma once
// What a read failed with, as "<json path> | <message>" for traced failures, for comparing
// failures in tables; "ok" when nothing failed.
#include <functional>
#include <string>

#include "lib/serialization/Vostel.h"

inline std::string failure(const std::function<void()>& f) {
  try {
    f();
  } catch (const vostel::core::TraceException& e) {
    return e.jsonPath() + " | " + zarn::base::messageOf(e.cause());
  } catch (const std::exception& e) {
    return e.what();
  }
  return "ok";
}
