// Interim: the fingerprint's JSON form until the shared serialization library is available.
#include <string>

#include "daemon_client/DaemonConfig.h"
#include "lib/base/Exception.h"

namespace zarn::client {
namespace {
std::string quote(const std::string& s) {
  std::string o = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') {
      o += '\\';
      o += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char b[8];
      std::snprintf(b, sizeof b, "\\u%04x", c);
      o += b;
    } else {
      o += c;
    }
  }
  return o + "\"";
}
}  // namespace

std::string DaemonConfig::toJson() const {
  std::string o = "{\n  \"zarnVersion\": " + (zarnVersion ? quote(*zarnVersion) : "null") +
                  ",\n  \"javaVersion\": " + (javaVersion ? quote(*javaVersion) : "null") + ",\n  \"jvmOpts\": ";
  if (!jvmOpts) return o + "null\n}";
  if (jvmOpts->empty()) return o + "[]\n}";
  o += "[";
  for (size_t i = 0; i < jvmOpts->size(); ++i) o += (i ? ",\n    " : "\n    ") + quote((*jvmOpts)[i]);
  return o + "\n  ]\n}";
}

std::optional<DaemonConfig> DaemonConfig::fromJson(const std::string& text) {
  // Interim reader: accepts exactly what toJson writes.
  DaemonConfig c;
  auto field = [&](const std::string& key) -> std::string {
    auto k = text.find("\"" + key + "\": ");
    if (k == std::string::npos) throw base::Exception("missing keys in dictionary: " + key);
    return text.substr(k + key.size() + 4);
  };
  auto str = [](const std::string& rest) -> std::string {
    std::string out;
    for (size_t i = 1; i < rest.size() && rest[i] != '"'; ++i) {
      if (rest[i] == '\\') ++i;
      out += rest[i];
    }
    return out;
  };
  c.zarnVersion = str(field("zarnVersion"));
  c.javaVersion = str(field("javaVersion"));
  std::string rest = field("jvmOpts");
  std::vector<std::string> opts;
  size_t end = rest.find(']');
  size_t i = 1;
  while (true) {
    size_t q = rest.find('"', i);
    if (q == std::string::npos || q > end) break;
    std::string s = str(rest.substr(q));
    opts.push_back(s);
    i = q + 1;
    while (i < rest.size() && rest[i] != '"') {
      if (rest[i] == '\\') ++i;
      ++i;
    }
    ++i;
  }
  c.jvmOpts = opts;
  return c;
}

}  // namespace zarn::client
