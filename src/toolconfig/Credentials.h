#pragma once
// Credentials lists of the configuration file: "repositories.credentials" (read by the
// resolver's cache environment) and "publish.credentials". The stored value is a JSON array of
// objects; each object becomes a JSON record holding the stored texts, which is then converted
// into an in-memory record whose user and password are unresolved secret options.
//
//   auto list = db.get(toolconfig::Keys::repositoryCredentials());
//   // Either<ConfigDbFormatError, optional<vector<RepositoryCredentials>>>
//   for (const auto& c : *list.rightValue()) c.password->get().value();
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/Either.h"
#include "lib/jsonpull/JsonReader.h"
#include "toolconfig/Key.h"
#include "toolconfig/PasswordOption.h"

namespace toolconfig {

// The credential of one repository host.
struct RepositoryCredentials {
  std::string host;
  std::optional<PasswordOption> user;
  std::optional<PasswordOption> password;
  std::optional<std::string> realm;
  // Flags handed to the consumer as given; absent differs from false.
  std::optional<bool> optional;
  std::optional<bool> matchHost;
  std::optional<bool> httpsOnly;
  std::optional<bool> passOnRedirect;

  bool operator==(const RepositoryCredentials&) const = default;
  std::size_t hashCode() const;
  // User and password through the masked text forms of their options.
  std::string toString() const;
};

// The credential of one publishing host.
struct PublishCredentials {
  std::string host;
  std::optional<PasswordOption> user;
  std::optional<PasswordOption> password;
  std::optional<std::string> realm;
  std::optional<bool> httpsOnly;

  bool operator==(const PublishCredentials&) const = default;
  std::size_t hashCode() const;
  std::string toString() const;
};

// The records a credentials entry returns.
template <class C>
concept CredentialsValue =
    std::same_as<C, RepositoryCredentials> || std::same_as<C, PublishCredentials>;

// What both JSON records share: converting the stored user and password texts.
template <class Self, class Value>
class CredentialsAsJson {
 public:
  // The in-memory record, or the error texts of the user and the password (the user's first).
  zarn::base::Either<std::vector<std::string>, Value> credentials() const;
  // "Malformed <kind> credentials <field> value (expected 'value:…', or 'file:/path', or
  // 'env:ENV_VAR_NAME')".
  std::string malformedMessage(std::string_view field) const;

  bool operator==(const CredentialsAsJson&) const = default;
};

// One object of "repositories.credentials" as stored.
struct RepositoryCredentialsAsJson
    : CredentialsAsJson<RepositoryCredentialsAsJson, RepositoryCredentials> {
  std::string host;
  std::optional<std::string> user;
  std::optional<std::string> password;
  std::optional<std::string> realm;
  std::optional<bool> optional;
  std::optional<bool> matchHost;
  std::optional<bool> httpsOnly;
  std::optional<bool> passOnRedirect;

  static constexpr std::string_view credentialsType() { return "repository"; }
  RepositoryCredentials toCredentialsValue(std::optional<PasswordOption> user,
                                           std::optional<PasswordOption> password) const;
  // The list codec: an array of objects, or null (the empty list).
  static const jsonpull::core::JsonValueCodec<std::vector<RepositoryCredentialsAsJson>>&
  listJsonCodec();

  bool operator==(const RepositoryCredentialsAsJson&) const = default;
  std::size_t hashCode() const;
  // A present user and password both show as "Some(****)": users can be inline secrets too.
  std::string toString() const;
};

// One object of "publish.credentials" as stored.
struct PublishCredentialsAsJson : CredentialsAsJson<PublishCredentialsAsJson, PublishCredentials> {
  std::string host;
  std::optional<std::string> user;
  std::optional<std::string> password;
  std::optional<std::string> realm;
  std::optional<bool> httpsOnly;

  static constexpr std::string_view credentialsType() { return "publish"; }
  PublishCredentials toCredentialsValue(std::optional<PasswordOption> user,
                                        std::optional<PasswordOption> password) const;
  static const jsonpull::core::JsonValueCodec<std::vector<PublishCredentialsAsJson>>&
  listJsonCodec();

  bool operator==(const PublishCredentialsAsJson&) const = default;
  std::size_t hashCode() const;
  std::string toString() const;
};

// A key whose stored value is a credentials list. parse() gives JsonReaderError for JSON the
// codec refuses, MalformedEntry (with the error texts of every record) when any user or
// password is in no known secret form, and otherwise every record, in array order.
template <class Value, class Json>
class CredentialsEntry : public Key<std::vector<Value>> {
 public:
  using typename Key<std::vector<Value>>::ParseResult;
  using Key<std::vector<Value>>::parse;

  const jsonpull::core::JsonValueCodec<std::vector<Json>>& jsonCodec() const noexcept {
    return *codec_;
  }
  ParseResult parse(std::span<const std::uint8_t> json) const override;

 protected:
  CredentialsEntry(const jsonpull::core::JsonValueCodec<std::vector<Json>>& codec,
                   std::vector<std::string> prefix, std::string name, SpecificationLevel level,
                   std::string description)
      : Key<std::vector<Value>>(std::move(prefix), std::move(name), level, std::move(description)),
        codec_(&codec) {}

 private:
  const jsonpull::core::JsonValueCodec<std::vector<Json>>* codec_;
};

class RepositoryCredentialsEntry final
    : public CredentialsEntry<RepositoryCredentials, RepositoryCredentialsAsJson> {
 public:
  RepositoryCredentialsEntry(std::vector<std::string> prefix, std::string name,
                             SpecificationLevel level, std::string description)
      : CredentialsEntry(RepositoryCredentialsAsJson::listJsonCodec(), std::move(prefix),
                         std::move(name), level, std::move(description)) {}
};

class PublishCredentialsEntry final
    : public CredentialsEntry<PublishCredentials, PublishCredentialsAsJson> {
 public:
  PublishCredentialsEntry(std::vector<std::string> prefix, std::string name,
                          SpecificationLevel level, std::string description)
      : CredentialsEntry(PublishCredentialsAsJson::listJsonCodec(), std::move(prefix),
                         std::move(name), level, std::move(description)) {}
};

extern template class CredentialsAsJson<RepositoryCredentialsAsJson, RepositoryCredentials>;
extern template class CredentialsAsJson<PublishCredentialsAsJson, PublishCredentials>;
extern template class CredentialsEntry<RepositoryCredentials, RepositoryCredentialsAsJson>;
extern template class CredentialsEntry<PublishCredentials, PublishCredentialsAsJson>;

}  // namespace toolconfig
