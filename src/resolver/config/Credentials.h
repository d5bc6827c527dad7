#pragma once
// Repository credentials by host: the sources (`Credentials`), one entry (`DirectCredentials`)
// and a credentials properties file (`FileCredentials`). Passwords travel as `Password`, so no
// text form, log line or error message shows them.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "resolver/config/Password.h"
#include "resolver/core/Authentication.h"

namespace quarry::credentials {

struct DirectCredentials;

// A source of per-host entries, consulted in list order.
class Credentials {
 public:
  virtual ~Credentials() = default;
  virtual std::vector<DirectCredentials> get() const = 0;
  virtual std::string toString() const = 0;
  virtual bool equals(const Credentials& other) const = 0;
  virtual std::size_t hashCode() const = 0;
};

using CredentialsPtr = std::shared_ptr<const Credentials>;

struct DirectCredentials final : Credentials {
  std::string host;
  std::optional<std::string> usernameOpt;
  std::optional<Password> passwordOpt;
  std::optional<std::string> realm;
  bool optional = true;
  bool matchHost = true;
  bool httpsOnly = false;
  bool passOnRedirect = false;

  DirectCredentials() = default;
  DirectCredentials(std::string host, std::optional<std::string> usernameOpt,
                    std::optional<Password> passwordOpt, std::optional<std::string> realm,
                    bool optional, bool matchHost, bool httpsOnly, bool passOnRedirect);
  // Host, user and password set; no realm; optional and matchHost on, the others off.
  static DirectCredentials apply(std::string host, std::string username, std::string password);

  DirectCredentials withRealm(std::optional<std::string> v) const;
  DirectCredentials withMatchHost(bool v) const;
  DirectCredentials withHttpsOnly(bool v) const;
  DirectCredentials withPassOnRedirect(bool v) const;

  std::vector<DirectCredentials> get() const override { return {*this}; }
  bool nonEmpty() const { return usernameOpt && passwordOpt; }
  // Whether this entry is the one for url when the user name is already known.
  bool matches(const std::string& url, const std::string& user) const;
  // Whether this entry may be picked for url on its own, given a challenge's realm or none.
  bool autoMatches(const std::string& url, const std::optional<std::string>& realmOpt) const;
  core::Authentication authentication() const;

  bool operator==(const DirectCredentials& o) const;
  bool equals(const Credentials& other) const override;
  std::size_t hashCode() const override;
  // "DirectCredentials(host, Some(user), Some(****), None, true, true, false, false)".
  std::string toString() const override;
};

struct FileCredentials final : Credentials {
  std::string path;
  bool optional = true;

  FileCredentials(std::string path, bool optional = true)
      : path(std::move(path)), optional(optional) {}

  // Reads and parses the file on every call.
  std::vector<DirectCredentials> get() const override;
  // The entries of a properties text, in the file order of their ".username" keys; origin names
  // the text in error messages.
  static std::vector<DirectCredentials> parse(const std::string& content,
                                              const std::string& origin);

  bool operator==(const FileCredentials& o) const {
    return path == o.path && optional == o.optional;
  }
  bool equals(const Credentials& other) const override;
  std::size_t hashCode() const override;
  // "FileCredentials(path, true)".
  std::string toString() const override;
};

// The parts of a URL that credentials and proxies care about, read with the hierarchical URI
// grammar; a text that does not parse has none of them. Hosts that are not valid server names
// have no host (nor user information or port). A reference without a scheme may still have an
// authority ("//host:3128").
struct UriParts {
  bool parsed = false;
  std::optional<std::string> scheme;
  std::optional<std::string> userInfo;
  std::optional<std::string> host;
  std::optional<std::int32_t> port;
  static UriParts parse(const std::string& url);
};

}  // namespace quarry::credentials
