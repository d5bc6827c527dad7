#pragma once
// Credentials that travel with a repository and every artifact built from it. Text forms never
// show a password or a header value, and never call a header producer.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quarry::core {

struct Authentication {
  using Header = std::pair<std::string, std::string>;
  // Called anew each time the headers are asked for, on the asking thread.
  using HeaderProducer = std::function<std::vector<Header>()>;

  std::optional<std::string> userOpt;
  std::optional<std::string> passwordOpt;
  std::vector<Header> httpHeaders;
  bool optional = false;
  std::optional<std::string> realmOpt;
  bool httpsOnly = true;
  bool passOnRedirect = false;
  // Producers compare by identity: two records share a producer only when they were copied from
  // one.
  std::vector<std::shared_ptr<const HeaderProducer>> byNameHttpHeaders;

  // The credentials of a user name alone.
  static Authentication userOnlyForm(std::string user);
  static std::string basicAuthenticationEncode(const std::string& user,
                                               const std::string& password);

  // "Authorization: Basic ..." when both user and password are set, then the configured
  // headers, then those of the producers, in order.
  std::vector<Header> allHttpHeaders() const;
  // Whether the record carries a user name and nothing else (false when no user is set but
  // anything else is, so that header-only credentials are never taken for a bare user name).
  bool userOnly() const;

  bool operator==(const Authentication& o) const;
  std::size_t hashCode() const noexcept;
  std::string toString() const;
};

}  // namespace quarry::core

template <>
struct std::hash<quarry::core::Authentication> {
  std::size_t operator()(const quarry::core::Authentication& a) const noexcept {
    return a.hashCode();
  }
};
