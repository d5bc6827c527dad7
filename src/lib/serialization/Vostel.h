#pragma once
// vostel: typed reading and writing of JSON through the visitor protocol.
//
// Declaring a record (at namespace scope, beside the type):
//
//   struct Config {
//     std::vector<std::string> cmd;
//     std::map<std::string, std::string> env;
//     std::string cwd;
//     std::int64_t timeoutMillis = -1;        // a default: VOSTEL_DEFAULT
//     bool propagateEnv = true;
//     bool operator==(const Config&) const = default;
//   };
//   VOSTEL_RECORD(Config, VOSTEL_FIELD(cmd), VOSTEL_FIELD(env), VOSTEL_FIELD(cwd),
//                 VOSTEL_DEFAULT(timeoutMillis), VOSTEL_DEFAULT(propagateEnv))
//
//   std::string text = vostel::write(cfg);             // {"cmd":[...],"env":{...},"cwd":"/"}
//   Config back = vostel::read<Config>(text);          // failures name the JSON path
//   std::string pretty = vostel::write(cfg, 2);        // indented by 2
//
// Sum types are std::variant of cases, tagged under "$type" with the short case name:
//
//   struct RunCommand { std::vector<std::string> args; bool operator==(const RunCommand&) const =
//   default; }; struct Flush { bool operator==(const Flush&) const = default; };
//   VOSTEL_CASE(RunCommand, "zarn.launcher.DaemonRpc.ClientToServer.RunCommand", "RunCommand",
//               VOSTEL_FIELD(args))
//   VOSTEL_SINGLETON(Flush, "Flush", "Flush")
//   using ClientToServer = std::variant<RunCommand, Flush>;
//   vostel::write(ClientToServer{RunCommand{{"a"}}});   // {"$type":"RunCommand","args":["a"]}
//   vostel::write(ClientToServer{Flush{}});             // "Flush"
//
// Standard formats: bool, integers (range-checked), double, float, char16_t, std::string,
// std::optional (null when empty), std::vector, std::map/unordered_map (objects),
// std::pair/std::tuple (arrays), vostel::Either (as [0,l] / [1,r]), std::shared_ptr and
// std::unique_ptr (null when empty), std::monostate (null), tarvo::Value (any JSON).
// Other types: a function `const vostel::ReadWriter<T>& vostelFormat(const T*)` found by
// argument-dependent lookup, often made with format<U>().bimap<T>(toU, fromU).
//
// A JSON null read into a type without an empty value gives its default value (0, "",
// an empty list); read std::optional to tell null apart.
#include "lib/serialization/Api.h"
