#include "launcher/Environment.h"

#include <unistd.h>

#include <cstring>

#include "lib/base/SystemProperties.h"

namespace zarn::launcher {

std::optional<std::string_view> Environment::find(std::string_view name) const {
  if (given_ || own_) {
    const auto& vars = given_ ? *given_ : *own_;
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return std::string_view(it->second);
  }
  // No name of the map holds "=" (an entry's name ends at its first one).
  if (name.find('=') != std::string_view::npos) return std::nullopt;
  // The first entry of that name counts, as in the map.
  // (Compared in place: an entry is not even measured unless its name matches.)
  for (char** e = environ; e && *e; ++e) {
    const char* kv = *e;
    if ((name.empty() || kv[0] == name[0]) && std::strncmp(kv, name.data(), name.size()) == 0 &&
        kv[name.size()] == '=')
      return std::string_view(kv + name.size() + 1);
  }
  return std::nullopt;
}

const base::EnvEntries& Environment::entries() const {
  if (!entries_) {
    if (given_) {
      entries_.emplace();
      entries_->reserve(given_->size());
      for (const auto& [name, value] : *given_) entries_->emplace_back(name, value);
    } else {
      entries_.emplace(base::processEnvironmentEntries());
    }
  }
  return *entries_;
}

const std::map<std::string, std::string>& Environment::map() const {
  if (given_) return *given_;
  if (!own_) own_.emplace(base::processEnvironment());
  return *own_;
}

}  // namespace zarn::launcher
