#pragma once
// The exchange between zarn and zarn-provision, the executable that holds the resolver (so
// that zarn itself loads none of its libraries). One exchange per run. Standard input: one
// JSON document
//   [kind, arguments, system properties]
// with kind "classpath" (arguments: the tool version, then the test repositories),
// "java-home" (arguments: the JVM id, the JVM index version) or "proxy" (no arguments: the
// proxy set-up alone), and the system properties zarn was given, as an object. Standard
// output: one JSON document
//   [ok, values, message, proxy]
// with ok true and the absolute paths (the classpath, or the one Java home; none for "proxy"),
// or ok false and the failure's text: a resolution or download error's text form, or for any
// other failure its type and message then its causes, one line each ("Caused by: ..."), as an
// uncaught failure is shown. Every run sets proxies up first (the user's settings file and the
// configuration store); `proxy` says what that read and what it set:
//   [[[variable, value or null], ...], [[property, value or null], ...],
//    [[file, identity], ...], {name: value}, lasting]
// each environment variable it read with its value (null: unset), each system property it read
// with the value zarn gave it (null: zarn gave none), each file it read with its identity
// before the read (base::fileIdentity, empty for none), the properties it set, and whether
// those follow from what it read alone (false when a secret came from a file, the environment
// or a command, which the launcher then neither keeps nor trusts to stay). Progress goes to
// the inherited standard error. Secrets (proxy passwords among the properties) travel only
// through the pipes, never on a command line.
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "lib/serialization/Vostel.h"

namespace zarn::provision {

struct Request {
  std::string kind;
  std::vector<std::string> arguments;
  std::map<std::string, std::string> properties;
};

struct ProxySetup {
  using Reads = std::vector<std::pair<std::string, std::optional<std::string>>>;
  Reads environment;
  Reads properties;
  std::vector<std::pair<std::string, std::string>> files;
  std::map<std::string, std::string> derived;
  bool lasting = true;
};

struct Reply {
  bool ok = false;
  std::vector<std::string> values;
  std::string message;
  ProxySetup proxy;
};

inline std::string renderRequest(const Request& r) {
  using T = std::tuple<std::string, std::vector<std::string>, std::map<std::string, std::string>>;
  return vostel::write(T(r.kind, r.arguments, r.properties));
}
// Throws for anything that is not a request.
inline Request parseRequest(const std::string& text) {
  using T = std::tuple<std::string, std::vector<std::string>, std::map<std::string, std::string>>;
  auto t = vostel::read<T>(text, false);
  return {std::get<0>(t), std::get<1>(t), std::get<2>(t)};
}
namespace detail {
using ProxyTuple = std::tuple<ProxySetup::Reads, ProxySetup::Reads,
                              std::vector<std::pair<std::string, std::string>>,
                              std::map<std::string, std::string>, bool>;
using ReplyTuple = std::tuple<bool, std::vector<std::string>, std::string, ProxyTuple>;
}  // namespace detail

inline std::string renderReply(const Reply& r) {
  const ProxySetup& p = r.proxy;
  return vostel::write(detail::ReplyTuple(
      r.ok, r.values, r.message,
      detail::ProxyTuple(p.environment, p.properties, p.files, p.derived, p.lasting)));
}
// Throws for anything that is not a reply.
inline Reply parseReply(const std::string& text) {
  auto t = vostel::read<detail::ReplyTuple>(text, false);
  auto& p = std::get<3>(t);
  return {
      std::get<0>(t), std::get<1>(t), std::get<2>(t),
      ProxySetup{std::get<0>(p), std::get<1>(p), std::get<2>(p), std::get<3>(p), std::get<4>(p)}};
}

}  // namespace zarn::provision
