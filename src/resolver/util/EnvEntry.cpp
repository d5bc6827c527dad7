/*
 * Reads a setting's two possible sources and hashes the names and values involved.
 */
#include "resolver/util/EnvEntry.h"

#include <functional>

#include "lib/base/SystemProperties.h"
#include "lib/base/TextForms.h"

namespace quarry::util {

namespace {
std::size_t hashOpt(const std::optional<std::string>& o) {
  // Absent gives 0; the added one shifts the hash of a present value.
  return o ? std::hash<std::string>()(*o) + 1 : 0;
}
}  // namespace

// Multiplying by 31 makes order count, so swapping env and prop normally changes the hash.
std::size_t EnvValues::hashCode() const { return hashOpt(env) * 31 + hashOpt(prop); }

std::string EnvValues::toString() const {
  return "EnvValues(" + zarn::base::show(env) + "," + zarn::base::show(prop) + ")";
}

EnvValues EnvEntry::read() const {
  EnvValues v;
  v.env = zarn::base::getEnv(envName);
  v.prop = zarn::base::SystemProperties::get(propName);
  return v;
}

std::size_t EnvEntry::hashCode() const {
  std::hash<std::string> h;
  return h(envName) * 31 + h(propName);
}

}  // namespace quarry::util
