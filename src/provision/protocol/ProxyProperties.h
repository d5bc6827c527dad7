#pragma once
// The system properties that the proxy set-up sets, and no others: the set-up names a property
// only through this table, so that a reader of its report (ProxySetup.h) refuses any other name.
#include <array>
#include <cstddef>
#include <string_view>

namespace zarn::provision {

enum class ProxyProperty : std::size_t {
  TunnelingDisabledSchemes,
  HttpProtocol,
  HttpsProtocol,
  HttpHost,
  HttpsHost,
  HttpPort,
  HttpsPort,
  HttpUser,
  HttpsUser,
  HttpPassword,
  HttpsPassword,
  NonProxyHosts,
};

inline constexpr std::array<std::string_view, 12> kProxyPropertyNames = {
    "jdk.http.auth.tunneling.disabledSchemes",
    "http.proxyProtocol",
    "https.proxyProtocol",
    "http.proxyHost",
    "https.proxyHost",
    "http.proxyPort",
    "https.proxyPort",
    "http.proxyUser",
    "https.proxyUser",
    "http.proxyPassword",
    "https.proxyPassword",
    "http.nonProxyHosts",
};

constexpr std::string_view nameOf(ProxyProperty p) {
  return kProxyPropertyNames[static_cast<std::size_t>(p)];
}

// Whether the set-up may set a property of that name.
constexpr bool isProxyProperty(std::string_view name) {
  for (std::string_view n : kProxyPropertyNames)
    if (n == name) return true;
  return false;
}

}  // namespace zarn::provision
