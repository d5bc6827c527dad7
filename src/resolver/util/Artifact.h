#pragma once
// The description of one downloadable file: where it is, where its checksums are, which related
// files travel with it, and how it is treated.
#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "lib/base/TextForms.h"

namespace quarry::core {
// The credentials record of the data model (resolver/core); an artifact only holds one and
// uses its equality, hash and text form.
struct Authentication;
}  // namespace quarry::core

namespace quarry::util {

namespace detail {
template <class A>
concept HasHashCode = requires(const A& a) {
  { a.hashCode() } -> std::convertible_to<std::size_t>;
};

struct AuthenticationOps {
  bool (*equals)(const void*, const void*);
  std::size_t (*hash)(const void*);
  std::string (*show)(const void*);
};

template <class A>
inline const AuthenticationOps authenticationOps{
    [](const void* a, const void* b) {
      return *static_cast<const A*>(a) == *static_cast<const A*>(b);
    },
    [](const void* a) -> std::size_t {
      if constexpr (HasHashCode<A>) {
        return static_cast<std::size_t>(static_cast<const A*>(a)->hashCode());
      } else {
        return std::hash<A>()(*static_cast<const A*>(a));
      }
    },
    [](const void* a) { return zarn::base::show(*static_cast<const A*>(a)); },
};
}  // namespace detail

// An optional quarry::core::Authentication, shared and immutable. It is built where the
// credentials type is complete, which lets this folder hold one without depending on the data
// model; it reads like std::optional (bool test, ->, *).
class OptionalAuthentication {
 public:
  OptionalAuthentication() = default;
  OptionalAuthentication(std::nullopt_t) {}

  template <class A>
  requires std::is_same_v<A, core::Authentication> OptionalAuthentication(const A& a)
      : ptr_(std::make_shared<const A>(a)), ops_(&detail::authenticationOps<A>) {}

  template <class A>
  requires std::is_same_v<A, core::Authentication> OptionalAuthentication(
      std::shared_ptr<const A> a)
      : ptr_(std::move(a)), ops_(ptr_ ? &detail::authenticationOps<A> : nullptr) {}

  template <class A>
  requires std::is_same_v<A, core::Authentication> OptionalAuthentication(
      const std::optional<A>& a) {
    if (a) *this = OptionalAuthentication(*a);
  }

  bool has_value() const noexcept { return static_cast<bool>(ptr_); }
  explicit operator bool() const noexcept { return has_value(); }
  const core::Authentication& operator*() const { return *ptr_; }
  const core::Authentication* operator->() const { return ptr_.get(); }
  const std::shared_ptr<const core::Authentication>& pointer() const noexcept { return ptr_; }

  bool operator==(const OptionalAuthentication& o) const {
    if (ptr_ == o.ptr_) return true;
    if (!ptr_ || !o.ptr_) return false;
    return ops_->equals(ptr_.get(), o.ptr_.get());
  }
  std::size_t hashCode() const { return ptr_ ? ops_->hash(ptr_.get()) : 0; }
  // "None", or "Some(" + the credentials' own (masking) text form + ")".
  std::string toString() const {
    return ptr_ ? "Some(" + ops_->show(ptr_.get()) + ")" : std::string("None");
  }

 private:
  std::shared_ptr<const core::Authentication> ptr_;
  const detail::AuthenticationOps* ops_ = nullptr;
};

// What a downloaded file must be for the cache to keep it where no checksum vouched for it: the
// requester's own reading of the file (a POM's parser, a JVM index's reader). A web page kept
// under a POM's name, say, would fail every later run the same way.
class ContentCheck {
 public:
  virtual ~ContentCheck() = default;
  // What the file should be, after "Not ": "a POM".
  virtual std::string_view what() const noexcept = 0;
  // Why the file at path is not that (the reader's own error), or nothing when it is.
  virtual std::optional<std::string> refusal(const std::string& path) const = 0;
  // The text of the file it last took for what it should be, as a fetch gives it, where it
  // keeps one: the cache gives that rather than reading the file a second time.
  virtual std::optional<std::string> judgedText() const { return std::nullopt; }
};

struct Artifact {
  std::string url;
  std::map<std::string, std::string> checksumUrls;
  std::map<std::string, Artifact> extra;
  bool changing = false;
  bool optional = false;
  OptionalAuthentication authentication;
  // How the cache judges the file where no checksum vouched for it; none: as it came. Not part
  // of the artifact's identity (equality, hash, text form): it says how to read, not what.
  std::shared_ptr<const ContentCheck> contentCheck;

  Artifact() = default;
  Artifact(std::string url, std::map<std::string, std::string> checksumUrls,
           std::map<std::string, Artifact> extra, bool changing, bool optional,
           OptionalAuthentication authentication);
  Artifact(const Artifact& o);
  Artifact(Artifact&& o) noexcept;
  Artifact& operator=(const Artifact& o);
  Artifact& operator=(Artifact&& o) noexcept;
  ~Artifact();

  // The artifact of url: no checksums, no extras, not changing, not optional, no credentials.
  static Artifact apply(std::string url);
  // As apply, after taking a trailing "?changing", "?changing=true" or "?changing=false" off
  // the URL into the changing flag.
  static Artifact fromUrl(const std::string& url);

  Artifact withUrl(std::string v) const;
  Artifact withChecksumUrls(std::map<std::string, std::string> v) const;
  Artifact withExtra(std::map<std::string, Artifact> v) const;
  Artifact withChanging(bool v) const;
  Artifact withOptional(bool v) const;
  Artifact withAuthentication(OptionalAuthentication v) const;
  Artifact withContentCheck(std::shared_ptr<const ContentCheck> v) const;

  bool operator==(const Artifact& o) const;
  // Combined over the six fields of its identity; computed once and then reused. The fields must
  // not change after the record is shared: make a copy with a with-operation instead.
  std::size_t hashCode() const;
  // "Artifact(url, Map(...), Map(...), changing, optional, None|Some(...))". User information
  // in a URL (user:password@) is shown as "****" so that credentials never reach a log.
  std::string toString() const;

 private:
  mutable std::atomic<bool> hashed_{false};
  mutable std::atomic<std::size_t> hash_{0};
};

// The URL with its user information, if any, replaced by "****".
std::string maskUserInfo(const std::string& url);

}  // namespace quarry::util

template <>
struct std::hash<quarry::util::Artifact> {
  std::size_t operator()(const quarry::util::Artifact& a) const { return a.hashCode(); }
};
