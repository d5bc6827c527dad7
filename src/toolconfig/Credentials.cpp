/*
 * Turns the stored bytes of a credentials list into in-memory records in two stages. The list
 * codec first reads the JSON array into records of plain texts and flags; credentials() then
 * converts each record's user and password texts into secret options. CredentialsEntry::parse
 * drives both: a JSON failure ends it at once, while malformed texts are gathered over all records
 * before it fails. Repository and publish credentials share this code as templates, with the
 * Members specializations supplying the member names and flags of each kind.
 */
#include "toolconfig/Credentials.h"

#include <array>
#include <functional>

#include "lib/base/TextForms.h"
#include "toolconfig/detail/StoredJson.h"

namespace toolconfig {

using jsonpull::core::JsonReader;
using jsonpull::core::JsonReaderException;
using jsonpull::core::JsonValueCodec;

namespace {

// Order matters: from 1, mixing in 2 then 3 gives 33 and then 1026, while 3 then 2 gives 34 and
// then 1056. Unsigned overflow simply wraps.
std::size_t mix(std::size_t h, std::size_t v) { return h * 31 + v; }

template <class T>
std::size_t hashOf(const std::optional<T>& v) {
  // An absent member still feeds a fixed value into the mix, so a text held as user and the same
  // text held as password enter at different steps.
  if (!v) return 0x9e37;
  if constexpr (std::is_same_v<T, PasswordOption>) {
    return v->hashCode() + 1;
  } else {
    return std::hash<T>()(*v) + 1;
  }
}

// The host's hash mixed with that of every other member, in member order.
template <class... F>
std::size_t hashMembers(const std::string& host, const F&... members) {
  std::size_t h = std::hash<std::string>()(host);
  ((h = mix(h, hashOf(members))), ...);
  return h;
}

// The members of each JSON record kind, in member order: "host", the three texts, then the
// flags of the kind.
template <class Json>
struct Members;

template <>
struct Members<RepositoryCredentialsAsJson> {
  // The position in this array is the index decodeObject works with: 0 is the host, 1 to 3 go to
  // textMember, and 4 onwards to flag. Reordering the names alone would store values in the wrong
  // members.
  static constexpr std::array<std::string_view, 8> names = {
      "host", "user", "password", "realm", "optional", "matchHost", "httpsOnly", "passOnRedirect"};
  static std::optional<bool>* flag(RepositoryCredentialsAsJson& j, std::size_t i) {
    // Must follow the order of names from index 4 on: "httpsOnly" is index 6 and so flags[2]. An
    // index below 4 would read outside the array; decodeObject has dealt with those before it
    // calls this.
    std::optional<bool>* flags[] = {&j.optional, &j.matchHost, &j.httpsOnly, &j.passOnRedirect};
    return flags[i - 4];
  }
};

template <>
struct Members<PublishCredentialsAsJson> {
  static constexpr std::array<std::string_view, 5> names = {"host", "user", "password", "realm",
                                                            "httpsOnly"};
  // Index 4 is the only one left for a flag in this kind, so the index is not looked at.
  static std::optional<bool>* flag(PublishCredentialsAsJson& j, std::size_t) {
    return &j.httpsOnly;
  }
};

// Members 1 to 3 of both kinds.
template <class Json>
std::optional<std::string>* textMember(Json& j, std::size_t i) {
  std::optional<std::string>* texts[] = {&j.user, &j.password, &j.realm};
  // A null result tells decodeObject that the index belongs to a flag.
  return i >= 1 && i <= 3 ? texts[i - 1] : nullptr;
}

// One object; no default, so null in place of an element is refused.
template <class Json>
Json decodeObject(JsonReader& in) {
  using M = Members<Json>;
  Json j;
  // The failed test has already moved past the token, so the error position is one step back.
  if (!in.isNextToken('{')) in.tokenError('{', in.head() - 1);
  std::array<bool, M::names.size()> seen{};
  if (!in.isNextToken('}')) {
    in.rollbackToken();
    do {
      const int32_t len = in.readKeyAsCharBuf();
      // The size of names stands for "no such member".
      std::size_t idx = M::names.size();
      for (std::size_t i = 0; i < M::names.size(); ++i) {
        if (in.isCharBufEqualsTo(len, M::names[i])) {
          idx = i;
          break;
        }
      }
      if (idx == M::names.size()) {
        in.skip();
        // In a do-while loop, continue jumps to the condition, so the comma after a skipped value
        // is still consumed. Unknown members are never marked as seen and may repeat.
        continue;
      }
      // A repeated known member is refused here, whereas the object levels ConfigDb flattens let
      // the later value win.
      if (seen[idx]) in.duplicatedKeyError(len);
      seen[idx] = true;
      if (idx == 0) {
        j.host = in.readString(std::nullopt);
      } else if (auto* t = textMember(j, idx)) {
        // null leaves the member absent but it still counts as seen, so "user":null followed by
        // "user":"x" is a duplicate. The 0 is only a placeholder result and is dropped.
        if (in.isNextToken('n')) {
          in.readNullOrError(0, "expected value or null");
        } else {
          in.rollbackToken();
          *t = in.readString(std::nullopt);
        }
      } else {
        std::optional<bool>* f = M::flag(j, idx);
        if (in.isNextToken('n')) {
          in.readNullOrError(0, "expected value or null");
        } else {
          in.rollbackToken();
          *f = in.readBoolean();
        }
      }
    } while (in.isNextToken(','));
    if (!in.isCurrentToken('}')) in.objectEndOrCommaError();
  }
  // Checked after the whole object, so {} fails here too. Only presence counts: an empty host text
  // passes.
  if (!seen[0]) in.requiredFieldError("host");
  return j;
}

template <class Json>
class ListCodec final : public JsonValueCodec<std::vector<Json>> {
 public:
  std::vector<Json> decodeValue(JsonReader& in,
                                const std::vector<Json>& defaultValue) const override {
    return detail::readArrayOrNull(in, defaultValue,
                                   [](JsonReader& r) { return decodeObject<Json>(r); });
  }
  std::vector<Json> nullValue() const override { return {}; }
};

// A stored user or password text shown in a record: the text may be an inline secret.
std::string maskedText(const std::optional<std::string>& v) { return v ? "Some(****)" : "None"; }

}  // namespace

template <class Self, class Value>
std::string CredentialsAsJson<Self, Value>::malformedMessage(std::string_view field) const {
  return "Malformed " + std::string(Self::credentialsType()) + " credentials " +
         std::string(field) +
         " value (expected 'value:\u2026', or 'file:/path', or 'env:ENV_VAR_NAME')";
}

template <class Self, class Value>
zarn::base::Either<std::vector<std::string>, Value> CredentialsAsJson<Self, Value>::credentials()
    const {
  using R = zarn::base::Either<std::vector<std::string>, Value>;
  // Valid because each record type derives from this base with itself as Self; the texts live in
  // the derived record.
  const Self& self = static_cast<const Self&>(*this);
  std::vector<std::string> errors;
  auto convert = [&](const std::optional<std::string>& text,
                     std::string_view field) -> std::optional<PasswordOption> {
    // An absent text and a refused one both come back as nullopt; only the errors list tells them
    // apart, so it must be checked before a record is built.
    if (!text) return std::nullopt;
    auto parsed = PasswordOption::parse(*text);
    if (parsed.isRight()) return parsed.rightValue();
    errors.push_back(malformedMessage(field) + ": " + parsed.leftValue());
    return std::nullopt;
  };
  // Both texts are converted before the check, so one call can report both. An empty user text,
  // unlike an empty password, goes through the parser.
  std::optional<PasswordOption> user = convert(self.user, "user");
  // An empty password text means no password.
  std::optional<PasswordOption> password =
      self.password && self.password->empty() ? std::nullopt : convert(self.password, "password");
  if (!errors.empty()) return R::left(std::move(errors));
  return R::right(self.toCredentialsValue(std::move(user), std::move(password)));
}

// The header declares these instantiations extern and the member definitions are only here, so
// another record kind needs a line in both places.
template class CredentialsAsJson<RepositoryCredentialsAsJson, RepositoryCredentials>;
template class CredentialsAsJson<PublishCredentialsAsJson, PublishCredentials>;

// ---- records

std::size_t RepositoryCredentials::hashCode() const {
  // The defaulted operator== picks up a new member by itself; this list and the one in toString
  // must be extended by hand.
  return hashMembers(host, user, password, realm, optional, matchHost, httpsOnly, passOnRedirect);
}

std::string RepositoryCredentials::toString() const {
  using zarn::base::show;
  return "RepositoryCredentials(" + host + ", " + show(user) + ", " + show(password) + ", " +
         show(realm) + ", " + show(optional) + ", " + show(matchHost) + ", " + show(httpsOnly) +
         ", " + show(passOnRedirect) + ")";
}

std::size_t PublishCredentials::hashCode() const {
  return hashMembers(host, user, password, realm, httpsOnly);
}

std::string PublishCredentials::toString() const {
  using zarn::base::show;
  return "PublishCredentials(" + host + ", " + show(user) + ", " + show(password) + ", " +
         show(realm) + ", " + show(httpsOnly) + ")";
}

RepositoryCredentials RepositoryCredentialsAsJson::toCredentialsValue(
    std::optional<PasswordOption> u, std::optional<PasswordOption> p) const {
  // Filled by position in declaration order. The four flags share one type, so swapping two would
  // still compile.
  return RepositoryCredentials{host,     std::move(u), std::move(p), realm,
                               optional, matchHost,    httpsOnly,    passOnRedirect};
}

const JsonValueCodec<std::vector<RepositoryCredentialsAsJson>>&
RepositoryCredentialsAsJson::listJsonCodec() {
  // Built on first call and kept until the program ends; CredentialsEntry stores only a pointer to
  // it.
  static const ListCodec<RepositoryCredentialsAsJson> codec;
  return codec;
}

std::size_t RepositoryCredentialsAsJson::hashCode() const {
  return hashMembers(host, user, password, realm, optional, matchHost, httpsOnly, passOnRedirect);
}

std::string RepositoryCredentialsAsJson::toString() const {
  using zarn::base::show;
  // These are the raw stored texts, not options with their own text form, hence maskedText instead
  // of show.
  return "RepositoryCredentialsAsJson(" + host + ", " + maskedText(user) + ", " +
         maskedText(password) + ", " + show(realm) + ", " + show(optional) + ", " +
         show(matchHost) + ", " + show(httpsOnly) + ", " + show(passOnRedirect) + ")";
}

PublishCredentials PublishCredentialsAsJson::toCredentialsValue(
    std::optional<PasswordOption> u, std::optional<PasswordOption> p) const {
  return PublishCredentials{host, std::move(u), std::move(p), realm, httpsOnly};
}

const JsonValueCodec<std::vector<PublishCredentialsAsJson>>&
PublishCredentialsAsJson::listJsonCodec() {
  static const ListCodec<PublishCredentialsAsJson> codec;
  return codec;
}

std::size_t PublishCredentialsAsJson::hashCode() const {
  return hashMembers(host, user, password, realm, httpsOnly);
}

std::string PublishCredentialsAsJson::toString() const {
  using zarn::base::show;
  return "PublishCredentialsAsJson(" + host + ", " + maskedText(user) + ", " +
         maskedText(password) + ", " + show(realm) + ", " + show(httpsOnly) + ")";
}

// ---- the entry

template <class Value, class Json>
typename CredentialsEntry<Value, Json>::ParseResult CredentialsEntry<Value, Json>::parse(
    std::span<const std::uint8_t> json) const {
  std::vector<Json> records;
  try {
    records = detail::readStored(json, *codec_);
  } catch (const JsonReaderException&) {
    // current_exception() has to be taken inside the handler; it keeps the reader's failure as the
    // cause. Other exception types pass through to the caller.
    return ParseResult::left(std::make_shared<const JsonReaderError>(std::current_exception()));
  }
  std::vector<Value> out;
  std::vector<std::string> errors;
  // The loop goes on after a bad record to collect the remaining errors. With three records, the
  // second bad in both user and password, out holds two values and errors two texts; the result is
  // the error and out is dropped.
  for (const auto& r : records) {
    auto c = r.credentials();
    if (c.isRight()) {
      out.push_back(std::move(c.rightValue()));
    } else {
      for (auto& e : c.leftValue()) errors.push_back(std::move(e));
    }
  }
  if (!errors.empty())
    return ParseResult::left(std::make_shared<const MalformedEntry>(*this, std::move(errors)));
  return ParseResult::right(std::move(out));
}

template class CredentialsEntry<RepositoryCredentials, RepositoryCredentialsAsJson>;
template class CredentialsEntry<PublishCredentials, PublishCredentialsAsJson>;

}  // namespace toolconfig
