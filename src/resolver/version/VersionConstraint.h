#pragma once
// What a descriptor or a user wrote for a version (1.2.3, [1.0,2.0), 1.2.+, latest.release)
// together with its meaning: an interval, an optional preferred version, an optional latest
// kind. Two forms: Eager (parsed) and Lazy (the text, parsed on first use of its meaning).
// Equality and hash use the text alone, so constraints key maps without being parsed.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>
#include "lib/base/OnceFlag.h"

#include "resolver/version/Latest.h"
#include "resolver/version/Version.h"
#include "resolver/version/VersionInterval.h"

namespace quarry::version {

class VersionConstraint;
using VersionConstraintPtr = std::shared_ptr<const VersionConstraint>;

class VersionConstraint {
 public:
  class Eager;
  class Lazy;

  virtual ~VersionConstraint() = default;
  VersionConstraint(const VersionConstraint&) = delete;
  VersionConstraint& operator=(const VersionConstraint&) = delete;

  const std::string& asString() const noexcept { return asString_; }
  virtual const VersionInterval& interval() const = 0;
  virtual const std::optional<Version>& preferred() const = 0;
  virtual const std::optional<Latest>& latest() const = 0;
  virtual std::string toString() const = 0;
  // The lazy form, when this is one.
  virtual const Lazy* asLazy() const noexcept { return nullptr; }

  bool isValid() const;
  std::string generateString() const { return generateString(interval(), preferred(), latest()); }
  int compare(const VersionConstraint& other) const;
  // The version by which constraints are ordered; computed once.
  const Version& compareKey() const;

  bool operator==(const VersionConstraint& o) const noexcept {
    return this == &o || asString_ == o.asString_;
  }
  // Computed with the constraint: every lookup by module and constraint asks for it.
  std::size_t hash() const noexcept { return hash_; }

  // The shared constraint with the empty text: no version requirement.
  static const std::shared_ptr<const Eager>& empty();
  static std::string generateString(const VersionInterval& interval,
                                    const std::optional<Version>& preferred,
                                    const std::optional<Latest>& latest);
  static VersionConstraintPtr fromVersion(const Version& version);
  static VersionConstraintPtr fromPreferred(const std::string& text, const Version& version);
  static std::optional<VersionConstraintPtr> merge(
      const std::vector<VersionConstraintPtr>& constraints);

  static std::shared_ptr<const Lazy> lazy(std::string text);
  static std::shared_ptr<const Eager> eager(std::string asString, VersionInterval interval,
                                            std::optional<Version> preferred,
                                            std::optional<Latest> latest);

 protected:
  // The merge itself, of two constraints or more.
  static std::optional<VersionConstraintPtr> mergeAll(
      const std::vector<VersionConstraintPtr>& constraints);

  explicit VersionConstraint(std::string asString)
      : asString_(std::move(asString)), hash_(std::hash<std::string>{}(asString_)) {}

 private:
  std::string asString_;
  std::size_t hash_;
  mutable ::zarn::base::OnceFlag keyOnce_;
  mutable std::optional<Version> key_;
};

class VersionConstraint::Eager final : public VersionConstraint {
 public:
  Eager(std::string asString, VersionInterval interval, std::optional<Version> preferred,
        std::optional<Latest> latest)
      : VersionConstraint(std::move(asString)),
        interval_(std::move(interval)),
        preferred_(std::move(preferred)),
        latest_(latest) {}
  const VersionInterval& interval() const override { return interval_; }
  const std::optional<Version>& preferred() const override { return preferred_; }
  const std::optional<Latest>& latest() const override { return latest_; }
  std::string toString() const override;

 private:
  VersionInterval interval_;
  std::optional<Version> preferred_;
  std::optional<Latest> latest_;
};

class VersionConstraint::Lazy final : public VersionConstraint {
 public:
  explicit Lazy(std::string asString) : VersionConstraint(std::move(asString)) {}
  // The parsed form; computed on the first request for the constraint's meaning, then kept.
  const Eager& parsed() const;
  std::shared_ptr<const Eager> parsedPtr() const;
  bool isParsed() const noexcept { return parsedDone_.load(std::memory_order_acquire); }
  const Lazy* asLazy() const noexcept override { return this; }

  const VersionInterval& interval() const override { return parsed().interval(); }
  const std::optional<Version>& preferred() const override { return parsed().preferred(); }
  const std::optional<Latest>& latest() const override { return parsed().latest(); }
  std::string toString() const override;

 private:
  mutable ::zarn::base::OnceFlag parseOnce_;
  mutable std::shared_ptr<const Eager> parsed_;
  mutable std::atomic<bool> parsedDone_{false};
};

// How the constraints that several dependents place on one module are reconciled. The three
// strategies differ only in name; each reconciles by the merge.
class ConstraintReconciliation {
 public:
  static const ConstraintReconciliation Default;
  static const ConstraintReconciliation SemVer;
  static const ConstraintReconciliation Strict;

  std::optional<VersionConstraintPtr> reconcile(
      const std::vector<VersionConstraintPtr>& constraints) const {
    return VersionConstraint::merge(constraints);
  }
  std::string toString() const;
  constexpr bool operator==(const ConstraintReconciliation&) const = default;
  std::size_t hash() const noexcept { return std::hash<std::string>{}(toString()); }

 private:
  constexpr explicit ConstraintReconciliation(int id) : id_(id) {}
  int id_;
};

inline constexpr ConstraintReconciliation ConstraintReconciliation::Default{0};
inline constexpr ConstraintReconciliation ConstraintReconciliation::SemVer{1};
inline constexpr ConstraintReconciliation ConstraintReconciliation::Strict{2};

// Hash and equality of constraint pointers by the constraints' texts.
struct VersionConstraintPtrHash {
  std::size_t operator()(const VersionConstraintPtr& p) const noexcept { return p ? p->hash() : 0; }
};
struct VersionConstraintPtrEq {
  bool operator()(const VersionConstraintPtr& a, const VersionConstraintPtr& b) const noexcept {
    return a == b || (a && b && *a == *b);
  }
};

}  // namespace quarry::version
