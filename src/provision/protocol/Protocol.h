#pragma once
// The exchange between zarn and zarn-provision, the executable that holds the resolver (so
// that zarn itself loads none of its libraries). One exchange per run. Standard input: one
// JSON document
//   [kind, arguments, system properties]
// with kind "classpath" (arguments: the tool version, then the test repositories) or
// "java-home" (arguments: the JVM id, the JVM index version), and the system properties zarn
// was given, as an object. Standard output: one JSON document
//   [ok, values, message]
// with ok true and the absolute paths (the classpath, or the one Java home), or ok false and
// the failure's text: a resolution or download error's text form, or for any other failure
// its type and message then its causes, one line each ("Caused by: ..."), as an uncaught
// failure is shown. Progress goes to the inherited standard error. Secrets (proxy
// passwords among the properties) travel only through the pipe, never on a command line.
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "lib/serialization/Vostel.h"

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
inline std::string renderReply(const Reply& r) {
  using T = std::tuple<bool, std::vector<std::string>, std::string>;
  return vostel::write(T(r.ok, r.values, r.message));
}
// Throws for anything that is not a reply.
inline Reply parseReply(const std::string& text) {
  using T = std::tuple<bool, std::vector<std::string>, std::string>;
  auto t = vostel::read<T>(text, false);
  return {std::get<0>(t), std::get<1>(t), std::get<2>(t)};
}

}  // namespace zarn::provision
