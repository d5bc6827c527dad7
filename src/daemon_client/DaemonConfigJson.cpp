// The fingerprint file's JSON form, through the typed serialization.
#include "daemon_client/DaemonConfig.h"
#include "lib/serialization/Vostel.h"

namespace zarn::client {

VOSTEL_RECORD(DaemonConfig, VOSTEL_FIELD(zarnVersion), VOSTEL_FIELD(javaVersion),
              VOSTEL_FIELD(jvmOpts))

std::string DaemonConfig::toJson() const { return vostel::write(withSecretsDigested(), 2); }

std::optional<DaemonConfig> DaemonConfig::fromJson(const std::string& text) {
  return vostel::read<std::optional<DaemonConfig>>(text);
}

}  // namespace zarn::client
