/*
 * Keeps one shared empty-configuration Variant, built on the first call.
 */
#include "resolver/core/Variant.h"

namespace quarry::core {

const Variant& Variant::emptyConfiguration() {
  static const Variant v(Configuration{core::Configuration::empty()});
  return v;
}

}  // namespace quarry::core
