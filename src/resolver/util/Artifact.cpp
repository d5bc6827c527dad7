/*
 * Builds, copies, compares and hashes the record of a downloadable file. The with-methods copy the
 * whole record and change one field of the copy, so a shared record stays as it was. The hash is
 * computed on first request and kept in two atomics, a value and a flag saying it is there;
 * equality uses it as a shortcut when both sides have one. Construction and assignment leave the
 * target without a hash, which is what keeps the kept value in step with the fields.
 */
#include "resolver/util/Artifact.h"

#include <string_view>

namespace quarry::util {

Artifact::Artifact(std::string url, std::map<std::string, std::string> checksumUrls,
                   std::map<std::string, Artifact> extra, bool changing, bool optional,
                   OptionalAuthentication authentication)
    : url(std::move(url)),
      checksumUrls(std::move(checksumUrls)),
      extra(std::move(extra)),
      changing(changing),
      optional(optional),
      authentication(std::move(authentication)) {}

// Copies start without a cached hash: it is cheap to compute again and cannot go stale.
Artifact::Artifact(const Artifact& o)
    : url(o.url),
      checksumUrls(o.checksumUrls),
      extra(o.extra),
      changing(o.changing),
      optional(o.optional),
      authentication(o.authentication),
      contentCheck(o.contentCheck) {}

// Written out because atomics cannot be moved. A new field has to be added to both constructors
// that take an Artifact and to both assignments, or it is silently lost.
Artifact::Artifact(Artifact&& o) noexcept
    : url(std::move(o.url)),
      checksumUrls(std::move(o.checksumUrls)),
      extra(std::move(o.extra)),
      changing(o.changing),
      optional(o.optional),
      authentication(std::move(o.authentication)),
      contentCheck(std::move(o.contentCheck)) {}

Artifact& Artifact::operator=(const Artifact& o) {
  if (this != &o) {
    url = o.url;
    checksumUrls = o.checksumUrls;
    extra = o.extra;
    changing = o.changing;
    optional = o.optional;
    authentication = o.authentication;
    contentCheck = o.contentCheck;
    // The fields have just been replaced, so without this hashCode() would go on returning the
    // hash of the old ones.
    hashed_.store(false, std::memory_order_relaxed);
  }
  return *this;
}

Artifact& Artifact::operator=(Artifact&& o) noexcept {
  // Moving a record onto itself could empty its strings and maps.
  if (this != &o) {
    url = std::move(o.url);
    checksumUrls = std::move(o.checksumUrls);
    extra = std::move(o.extra);
    changing = o.changing;
    optional = o.optional;
    authentication = std::move(o.authentication);
    contentCheck = std::move(o.contentCheck);
    hashed_.store(false, std::memory_order_relaxed);
  }
  return *this;
}

Artifact::~Artifact() = default;

Artifact Artifact::apply(std::string url) {
  return Artifact(std::move(url), {}, {}, false, false, {});
}

// "a.jar?changing=true" gives the URL "a.jar" with changing set. Just one marker is removed, and
// only at the very end: "a.jar?x=1&changing" stays whole and is not changing. No marker is the
// ending of another, so their order does not matter.
Artifact Artifact::fromUrl(const std::string& url) {
  auto endsWith = [&](std::string_view suffix) {
    return url.size() >= suffix.size() &&
           std::string_view(url).substr(url.size() - suffix.size()) == suffix;
  };
  for (auto [suffix, flag] : {std::pair<std::string_view, bool>{"?changing", true},
                              {"?changing=true", true},
                              {"?changing=false", false}}) {
    if (endsWith(suffix)) {
      Artifact a = apply(url.substr(0, url.size() - suffix.size()));
      a.changing = flag;
      return a;
    }
  }
  return apply(url);
}

// Changing the field after copying is sound because the copy constructor does not carry the kept
// hash over; the same holds for the other with-methods.
Artifact Artifact::withUrl(std::string v) const {
  Artifact a(*this);
  a.url = std::move(v);
  return a;
}
Artifact Artifact::withChecksumUrls(std::map<std::string, std::string> v) const {
  Artifact a(*this);
  a.checksumUrls = std::move(v);
  return a;
}
Artifact Artifact::withExtra(std::map<std::string, Artifact> v) const {
  Artifact a(*this);
  a.extra = std::move(v);
  return a;
}
Artifact Artifact::withChanging(bool v) const {
  Artifact a(*this);
  a.changing = v;
  return a;
}
Artifact Artifact::withOptional(bool v) const {
  Artifact a(*this);
  a.optional = v;
  return a;
}
Artifact Artifact::withAuthentication(OptionalAuthentication v) const {
  Artifact a(*this);
  a.authentication = std::move(v);
  return a;
}
// The result still equals the original and hashes alike, so a hash set holding one will not add
// the other.
Artifact Artifact::withContentCheck(std::shared_ptr<const ContentCheck> v) const {
  Artifact a(*this);
  a.contentCheck = std::move(v);
  return a;
}

bool Artifact::operator==(const Artifact& o) const {
  if (this == &o) return true;
  // Different hashes prove the records differ; equal ones prove nothing, so the fields are then
  // compared. No hash is computed here just for the shortcut.
  if (hashed_.load(std::memory_order_acquire) && o.hashed_.load(std::memory_order_acquire) &&
      hash_.load(std::memory_order_relaxed) != o.hash_.load(std::memory_order_relaxed)) {
    return false;
  }
  return url == o.url && checksumUrls == o.checksumUrls && extra == o.extra &&
         changing == o.changing && optional == o.optional && authentication == o.authentication;
}

namespace {
// Multiplying first makes the order count: 17 mixed with 5 gives 17 * 31 + 5 = 532. Overflow
// wraps, as the type is unsigned.
inline void mix(std::size_t& h, std::size_t v) { h = h * 31 + v; }
}  // namespace

std::size_t Artifact::hashCode() const {
  if (hashed_.load(std::memory_order_acquire)) return hash_.load(std::memory_order_relaxed);
  // Every thread that races here computes the same value, so publishing twice is harmless.
  std::hash<std::string> hs;
  std::size_t h = 17;
  mix(h, hs(url));
  std::size_t m = 0;
  // The map iterates in key order, so equal maps mix alike however they were filled. The shift
  // keeps an entry whose key equals its value from cancelling to 0.
  for (const auto& [k, v] : checksumUrls) mix(m, hs(k) ^ (hs(v) << 1));
  mix(h, m);
  m = 0;
  // Each extra artifact computes and keeps its own hash in turn.
  for (const auto& [k, v] : extra) mix(m, hs(k) ^ (v.hashCode() << 1));
  mix(h, m);
  mix(h, changing ? 1231 : 1237);
  mix(h, optional ? 1231 : 1237);
  mix(h, authentication.hashCode());
  hash_.store(h, std::memory_order_relaxed);
  // Set after the value and with release order, so a thread that sees the flag also sees the hash.
  hashed_.store(true, std::memory_order_release);
  return h;
}

std::string maskUserInfo(const std::string& url) {
  std::size_t scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  std::size_t start = scheme + 3;
  std::size_t end = url.find_first_of("/?#", start);
  if (end == std::string::npos) end = url.size();
  // Searching backwards finds the last "@" before the host, so a password that itself contains "@"
  // is hidden whole.
  std::size_t at = url.rfind('@', end == 0 ? 0 : end - 1);
  if (at == std::string::npos || at < start) return url;
  return url.substr(0, start) + "****" + url.substr(at);
}

std::string Artifact::toString() const {
  std::string out = "Artifact(";
  out += maskUserInfo(url);
  out += ", ";
  out += zarn::base::showMap(checksumUrls);
  out += ", ";
  out += zarn::base::showMap(extra);
  out += ", ";
  out += changing ? "true" : "false";
  out += ", ";
  out += optional ? "true" : "false";
  out += ", ";
  out += authentication.toString();
  out += ")";
  return out;
}

}  // namespace quarry::util
