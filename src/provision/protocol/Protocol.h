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
// configuration store); `proxy` is that set-up's report, encoded as ProxySetup.h says. Progress
// goes to the inherited standard error. Secrets (proxy passwords among the properties) travel
// only through the pipes, never on a command line.
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "lib/serialization/Vostel.h"
#include "provision/protocol/ProxySetup.h"

namespace zarn::provision {

struct Request {
  std::string kind;
  std::vector<std::string> arguments;
  std::map<std::string, std::string> properties;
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
using ReplyTuple =
    std::tuple<bool, std::vector<std::string>, std::string, std::vector<std::string>>;
}  // namespace detail

inline std::string renderReply(const Reply& r) {
  return vostel::write(detail::ReplyTuple(r.ok, r.values, r.message, encodeProxySetup(r.proxy)));
}
// Throws for anything that is not a reply.
inline Reply parseReply(const std::string& text) {
  auto t = vostel::read<detail::ReplyTuple>(text, false);
  auto proxy = decodeProxySetup(std::get<3>(t));
  if (!proxy) throw std::invalid_argument("not a proxy set-up");
  return {std::get<0>(t), std::move(std::get<1>(t)), std::move(std::get<2>(t)), std::move(*proxy)};
}

}  // namespace zarn::provision
