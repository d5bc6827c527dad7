#include "daemon_client/DaemonConfig.h"

#include <sys/random.h>

#include <random>
#include <string_view>

#include "lib/base/Secrets.h"
#include "lib/base/Sha256.h"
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

// A secret option's value as the file keeps it: "sha256:<salt>:<digest of salt and value>".
// The salt is random, so that equal passwords give unequal digests in two files and no table of
// digests made beforehand finds the password.
constexpr std::string_view kDigestTag = "sha256:";
constexpr std::size_t kSaltDigits = 32;

// Where the value of "-D<name>=<value>" with a secret name begins; npos for any other option.
std::size_t secretValueAt(std::string_view option) {
  if (!base::isSecretJvmOption(option)) return std::string_view::npos;
  std::size_t eq = option.find('=');
  return eq == std::string_view::npos ? eq : eq + 1;
}

// The salt of a value in the digest form; empty for any other value.
std::string_view saltOf(std::string_view value) {
  if (!value.starts_with(kDigestTag) || value.size() != kDigestTag.size() + kSaltDigits + 1 + 64 ||
      value[kDigestTag.size() + kSaltDigits] != ':')
    return {};
  return value.substr(kDigestTag.size(), kSaltDigits);
}

std::string digestForm(std::string_view salt, std::string_view value) {
  std::string salted(salt);
  salted.append(value);
  return std::string(kDigestTag) + std::string(salt) + ":" + base::sha256Hex(salted);
}

std::string freshSalt() {
  unsigned char bytes[kSaltDigits / 2];
  if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    std::random_device rd;
    for (auto& b : bytes) b = static_cast<unsigned char>(rd());
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

// Whether the option `stored` stands for `given` (a value as the launcher has it): the same
// text, or for a secret option the digest form of the given value. A secret in the clear (a file of
// an older version) stands for nothing, so that the daemon it describes is replaced and the file
// written anew.
bool standsFor(std::string_view stored, std::string_view given) {
  std::size_t at = secretValueAt(given);
  if (at == std::string_view::npos) return stored == given;
  if (stored.size() < at || stored.substr(0, at) != given.substr(0, at)) return false;
  std::string_view value = given.substr(at);
  std::string_view salt = saltOf(stored.substr(at));
  return !salt.empty() && stored.substr(at) == digestForm(salt, value);
}

bool sameOptions(const std::optional<std::vector<std::string>>& stored,
                 const std::optional<std::vector<std::string>>& given) {
  if (!stored || !given) return !stored && !given;
  if (stored->size() != given->size()) return false;
  for (std::size_t i = 0; i < stored->size(); ++i) {
    if (!standsFor((*stored)[i], (*given)[i])) return false;
  }
  return true;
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
  if (!sameOptions(jvmOpts, other.jvmOpts))
    out.push_back("JVM options changed (" + textOf(jvmOpts) + " -> " + textOf(other.jvmOpts) + ")");
  return out;
}

DaemonConfig DaemonConfig::withSecretsDigested() const {
  DaemonConfig out = *this;
  if (!out.jvmOpts) return out;
  for (auto& option : *out.jvmOpts) {
    std::size_t at = secretValueAt(option);
    if (at == std::string::npos) continue;
    option = option.substr(0, at) + digestForm(freshSalt(), std::string_view(option).substr(at));
  }
  return out;
}

}  // namespace zarn::client
