/*
 * Builds the HTTP headers from a set of credentials and gives the record its equality, hash and
 * masked text. Only allHttpHeaders runs the producers; equality and hash go by their addresses.
 * Both read the same fields, so a new field has to be added to the two together.
 */
#include "resolver/core/Authentication.h"

#include "lib/base/Base64.h"
#include "lib/base/TextForms.h"

namespace quarry::core {

Authentication Authentication::userOnlyForm(std::string user) {
  Authentication a;
  a.userOpt = std::move(user);
  return a;
}

std::string Authentication::basicAuthenticationEncode(const std::string& user,
                                                      const std::string& password) {
  // Texts are UTF-8 already.
  return zarn::base::base64Encode(user + ":" + password);
}

std::vector<Authentication::Header> Authentication::allHttpHeaders() const {
  std::vector<Header> out;
  if (userOpt && passwordOpt)
    out.emplace_back("Authorization", "Basic " + basicAuthenticationEncode(*userOpt, *passwordOpt));
  out.insert(out.end(), httpHeaders.begin(), httpHeaders.end());
  for (const auto& p : byNameHttpHeaders) {
    // A null pointer or an empty function adds nothing; calling an empty std::function would
    // throw.
    if (!p || !*p) continue;
    auto more = (*p)();
    out.insert(out.end(), more.begin(), more.end());
  }
  return out;
}

// Compares with a record built from the user alone, so a field added to operator== is covered here
// too. Copying userOpt back restores an absent user, which value_or had turned into an empty text;
// a default record therefore counts as user-only.
bool Authentication::userOnly() const {
  Authentication form = userOnlyForm(userOpt.value_or(std::string()));
  form.userOpt = userOpt;
  return *this == form;
}

bool Authentication::operator==(const Authentication& o) const {
  if (this == &o) return true;
  return userOpt == o.userOpt && passwordOpt == o.passwordOpt && httpHeaders == o.httpHeaders &&
         optional == o.optional && realmOpt == o.realmOpt && httpsOnly == o.httpsOnly &&
         passOnRedirect == o.passOnRedirect && byNameHttpHeaders == o.byNameHttpHeaders;
}

std::size_t Authentication::hashCode() const noexcept {
  std::hash<std::string> hs;
  std::size_t h = 17;
  auto mix = [&](std::size_t x) { h = h * 31 + x; };
  mix(userOpt ? hs(*userOpt) : 0);
  mix(passwordOpt ? hs(*passwordOpt) : 0);
  // The factor 7 makes name and value count differently, so swapping them normally changes the
  // hash.
  for (const auto& [k, v] : httpHeaders) mix(hs(k) * 7 + hs(v));
  mix(optional);
  mix(realmOpt ? hs(*realmOpt) : 0);
  mix(httpsOnly);
  mix(passOnRedirect);
  for (const auto& p : byNameHttpHeaders) mix(std::hash<const void*>{}(p.get()));
  return h;
}

std::string Authentication::toString() const {
  using zarn::base::show;
  std::vector<std::pair<std::string, std::string>> masked;
  masked.reserve(httpHeaders.size());
  for (const auto& [k, v] : httpHeaders) masked.emplace_back(k, "****");
  std::vector<std::string> lazy(byNameHttpHeaders.size(), "[lazy]");
  return "Authentication(" + show(userOpt) + ", ****, " + show(masked) + ", " + show(lazy) + ", " +
         show(optional) + ", " + show(realmOpt) + ", " + show(httpsOnly) + ", " +
         show(passOnRedirect) + ")";
}

}  // namespace quarry::core
