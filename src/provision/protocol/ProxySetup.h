#pragma once
// What one proxy set-up read and what it set: zarn-provision sets proxies up at every run and
// reports this with its reply; the launcher keeps it as its record beside the cached classpath
// ("proxy-settings"), and a later run that finds everything read as reported takes the
// properties set without running the set-up. One type, and one encoding for the reply and the
// record alike.
//
// The encoding is a list of texts, entry after entry, each a kind and what that kind holds:
//   "e" NAME VALUE  a variable that was set      "u" NAME  one that was unset
//   "v" NAME VALUE  a property that zarn gave    "p" NAME  one that zarn did not give
//   "f" PATH IDENT  a file (IDENT empty: none)   "w" NAME  a password that zarn gave
//   "s" NAME VALUE  a property that was set      "t"       what was set does not follow from
//                                                          what was read alone
// A password's value is never written: it decides nothing that the set-up sets, that one was
// given counts. The kinds that need no value take none: a warm start reads the record, and an
// empty text for each unset name would make its list a third longer.
// A stored copy carries kProxySetupVersion as its version: a change of the encoding changes it,
// so that a copy of another encoding is never trusted.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/base/Secrets.h"
#include "provision/protocol/ProxyProperties.h"

namespace zarn::provision {

inline constexpr std::string_view kProxySetupVersion = "zarn proxy set-up 3";

struct ProxySetup {
  // Each environment variable read, with its value (none: unset).
  std::map<std::string, std::optional<std::string>> environment;
  // Each system property read before the set-up set it itself, with the value zarn gave it
  // (none: zarn gave none, it was the platform's or unset).
  std::map<std::string, std::optional<std::string>> properties;
  // Each file read or looked for, with its identity before the read (base::fileIdentity,
  // empty for none).
  std::map<std::string, std::string> files;
  // The properties set, each with its last value: names of ProxyProperties.h alone.
  std::map<std::string, std::string> derived;
  // Whether `derived` follows from what was read alone: not when a secret came from a file,
  // the environment or a command, whose value may change while everything read stays as it
  // was (such a set-up is kept nowhere).
  bool lasting = true;

  bool operator==(const ProxySetup&) const = default;
};

inline std::vector<std::string> encodeProxySetup(const ProxySetup& setup) {
  std::vector<std::string> list;
  list.reserve(3 * (setup.environment.size() + setup.properties.size() + setup.files.size() +
                    setup.derived.size()) +
               1);
  auto add = [&list](std::string_view kind, std::string_view name,
                     std::optional<std::string_view> value) {
    list.emplace_back(kind);
    list.emplace_back(name);
    if (value) list.emplace_back(*value);
  };
  for (const auto& [name, value] : setup.environment) add(value ? "e" : "u", name, value);
  for (const auto& [name, value] : setup.properties) {
    if (value && base::isSecretPropertyName(name))
      add("w", name, std::nullopt);
    else
      add(value ? "v" : "p", name, value);
  }
  for (const auto& [file, identity] : setup.files) add("f", file, identity);
  for (const auto& [name, value] : setup.derived) add("s", name, value);
  if (!setup.lasting) list.emplace_back("t");
  return list;
}

// Hands each entry of an encoded set-up to `reader`, in order, while its calls return true, each
// named after the field of ProxySetup that the entry belongs to:
//   environment(name, value or none)   properties(name, value or none, whether any value counts)
//   files(path, identity)              derived(name, value)        notLasting()   (for "t")
// The views point into `list`'s texts. False when a call returned false, and for a list that
// is no encoded set-up: an unknown kind, an entry cut short, or a property set that the set-up
// never sets (which makes all of it suspect).
template <class Reader>
bool readProxySetup(const std::vector<std::string_view>& list, Reader&& reader) {
  for (std::size_t i = 0; i < list.size();) {
    const std::string_view kind = list[i++];
    if (kind.size() != 1) return false;
    // The entry's next text, when there is one.
    auto next = [&list, &i](std::string_view& text) {
      if (i == list.size()) return false;
      text = list[i++];
      return true;
    };
    std::string_view name, value;
    bool ok = false;
    switch (kind[0]) {
      case 'e':
        ok = next(name) && next(value) && reader.environment(name, value);
        break;
      case 'u':
        ok = next(name) && reader.environment(name, std::nullopt);
        break;
      case 'v':
        ok = next(name) && next(value) && reader.properties(name, value, false);
        break;
      case 'p':
        ok = next(name) && reader.properties(name, std::nullopt, false);
        break;
      case 'w':
        ok = next(name) && reader.properties(name, std::string_view(), true);
        break;
      case 'f':
        ok = next(name) && next(value) && reader.files(name, value);
        break;
      case 's':
        ok = next(name) && next(value) && isProxyProperty(name) && reader.derived(name, value);
        break;
      case 't':
        ok = reader.notLasting();
        break;
      default:
        return false;
    }
    if (!ok) return false;
  }
  return true;
}

// The set-up an encoded list holds (a password that zarn gave with the empty value); none for a
// list that is no encoded set-up.
inline std::optional<ProxySetup> decodeProxySetup(const std::vector<std::string>& list) {
  struct Into {
    ProxySetup& s;
    bool environment(std::string_view name, std::optional<std::string_view> value) {
      s.environment.try_emplace(std::string(name), value);
      return true;
    }
    bool properties(std::string_view name, std::optional<std::string_view> value, bool) {
      s.properties.try_emplace(std::string(name), value);
      return true;
    }
    bool files(std::string_view path, std::string_view identity) {
      s.files.try_emplace(std::string(path), identity);
      return true;
    }
    bool derived(std::string_view name, std::string_view value) {
      s.derived.insert_or_assign(std::string(name), std::string(value));
      return true;
    }
    bool notLasting() {
      s.lasting = false;
      return true;
    }
  };
  ProxySetup setup;
  if (!readProxySetup(std::vector<std::string_view>(list.begin(), list.end()), Into{setup}))
    return std::nullopt;
  return setup;
}

}  // namespace zarn::provision
