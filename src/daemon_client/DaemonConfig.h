#pragma once
// The launch fingerprint of a daemon: tool version, Java home path ("" for the system JVM) and
// JVM options. A daemon keeps serving only invocations with an equal fingerprint; the file
// "daemonLaunchFingerprint.json" of the daemon folder records the running daemon's.
#include <optional>
#include <string>
#include <vector>

namespace zarn::client {

struct DaemonConfig {
  // Each field may hold no value (a JSON null in a stored file); values built by the launcher
  // always hold one.
  std::optional<std::string> zarnVersion;
  std::optional<std::string> javaVersion;
  std::optional<std::vector<std::string>> jvmOpts;

  DaemonConfig() = default;
  DaemonConfig(std::string version, std::string javaHome, std::vector<std::string> opts)
      : zarnVersion(std::move(version)),
        javaVersion(std::move(javaHome)),
        jvmOpts(std::move(opts)) {}

  bool operator==(const DaemonConfig&) const = default;

  // DaemonConfig(1.2.3,/opt/jdk,List(-Xss8m, -Dfile.encoding=UTF-8)); the value of an option
  // that sets a secret property shows as "****".
  std::string toString() const;

  // One text per differing field, old (this, the stored record) -> new (other), in field order;
  // options shown as in toString (a changed password reads "List(-Dx.password=****) ->
  // List(-Dx.password=****)"). A secret option of the file form stands for the value whose
  // digest it holds; one in the clear on this side (a file of an older version) stands for no
  // value, so that its daemon is replaced once and the file written without it.
  std::vector<std::string> checkMismatchAgainst(const DaemonConfig& other) const;

  // The file form: indented by two spaces, keys in field order, non-ASCII as it is. The value
  // of a secret option ("-D<name>=<value>", a name as base::isSecretPropertyName says) is
  // written as "sha256:<salt>:<digest>", with a fresh random salt: the file tells whether a
  // password changed, never the password.
  std::string toJson() const;
  // Reads a stored fingerprint; absent for a document that is JSON null. Malformed text,
  // a wrong shape or a missing key throws the serialization's read failure.
  static std::optional<DaemonConfig> fromJson(const std::string& text);

 private:
  DaemonConfig withSecretsDigested() const;
};

}  // namespace zarn::client
