#include "daemon_client/DaemonConfig.h"

#include "lib/base/Secrets.h"
#include "lib/base/TextForms.h"

namespace zarn::client {
namespace {

std::string textOf(const std::optional<std::string>& s) { return s ? *s : std::string("null"); }

// JVM options as texts show them: the values of secret properties masked.
std::string textOf(const std::optional<std::vector<std::string>>& l) {
  if (!l) return "null";
  std::vector<std::string> shown;
  shown.reserve(l->size());
  for (const auto& o : *l) shown.push_back(base::maskedJvmOption(o));
  return base::show(shown);
}

}  // namespace

std::string DaemonConfig::toString() const {
  return "DaemonConfig(" + textOf(zarnVersion) + "," + textOf(javaVersion) + "," + textOf(jvmOpts) +
         ")";
}

std::vector<std::string> DaemonConfig::checkMismatchAgainst(const DaemonConfig& other) const {
  std::vector<std::string> out;
  if (zarnVersion != other.zarnVersion)
    out.push_back("Zarn version changed (" + textOf(zarnVersion) + " -> " +
                  textOf(other.zarnVersion) + ")");
  if (javaVersion != other.javaVersion)
    out.push_back("Java version changed (" + textOf(javaVersion) + " -> " +
                  textOf(other.javaVersion) + ")");
  if (jvmOpts != other.jvmOpts)
    out.push_back("JVM options changed (" + textOf(jvmOpts) + " -> " + textOf(other.jvmOpts) + ")");
  return out;
}

}  // namespace zarn::client
