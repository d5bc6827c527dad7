#pragma once
// The exclusions of a dependency in compact form, decided once when the value is built:
// nothing excluded, everything excluded, or organisations, names and exact pairs.
// It lives with the data model because dependencies and projects hold it.
#include "resolver/version/internal/Once.h"
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "lib/base/TextForms.h"
#include "resolver/core/Coordinates.h"

namespace quarry::core {

using ExclusionPair = std::pair<Organization, ModuleName>;

struct Exclusions {
  static const Organization& allOrganizations() {
    static const Organization o{std::string("*")};
    return o;
  }
  static const ModuleName& allNames() {
    static const ModuleName n{std::string("*")};
    return n;
  }
};

class MinimizedExclusions {
 public:
  enum class Kind { ExcludeNone, ExcludeAll, ExcludeSpecific };

  struct Specific {
    std::set<Organization> byOrg;
    std::set<ModuleName> byModule;
    std::set<ExclusionPair> specific;
    bool operator==(const Specific&) const = default;
  };

  static const MinimizedExclusions& none() {
    static const MinimizedExclusions n(Kind::ExcludeNone, nullptr);
    return n;
  }
  static const MinimizedExclusions& all() {
    static const MinimizedExclusions a(Kind::ExcludeAll, nullptr);
    return a;
  }

  // "*" on either side of a pair stands for any value; ("*", "*") excludes everything.
  static MinimizedExclusions apply(const std::set<ExclusionPair>& pairs) {
    if (pairs.empty()) return none();
    auto s = std::make_shared<Specific>();
    for (const auto& [o, n] : pairs) {
      bool anyOrg = o == Exclusions::allOrganizations(), anyName = n == Exclusions::allNames();
      if (anyOrg && anyName) return all();
      if (anyOrg) {
        s->byModule.insert(n);
      } else if (anyName) {
        s->byOrg.insert(o);
      } else {
        s->specific.emplace(o, n);
      }
    }
    return MinimizedExclusions(Kind::ExcludeSpecific, std::move(s));
  }

  // Copies share the data and its computed members, which depend on the data alone.
  Kind kind() const noexcept { return kind_; }
  const Specific* specificData() const noexcept { return data_.get(); }
  bool isEmpty() const noexcept { return kind_ == Kind::ExcludeNone; }
  bool nonEmpty() const noexcept { return !isEmpty(); }

  // Whether the module passes (is not excluded).
  bool apply(const Organization& o, const ModuleName& n) const {
    switch (kind_) {
      case Kind::ExcludeNone:
        return true;
      case Kind::ExcludeAll:
        return false;
      case Kind::ExcludeSpecific:
        return !(data_->byModule.count(n) || data_->byOrg.count(o) || data_->specific.count(ExclusionPair(o, n)));
    }
    return true;
  }

  // The pairs the value stands for, wildcards written as "*".
  std::set<ExclusionPair> toSet() const {
    std::set<ExclusionPair> out;
    if (kind_ == Kind::ExcludeAll) out.emplace(Exclusions::allOrganizations(), Exclusions::allNames());
    if (kind_ != Kind::ExcludeSpecific) return out;
    for (const auto& o : data_->byOrg) out.emplace(o, Exclusions::allNames());
    for (const auto& n : data_->byModule) out.emplace(Exclusions::allOrganizations(), n);
    out.insert(data_->specific.begin(), data_->specific.end());
    return out;
  }
  std::size_t size() const noexcept {
    if (kind_ == Kind::ExcludeNone) return 0;
    if (kind_ == Kind::ExcludeAll) return 1;
    return data_->byOrg.size() + data_->byModule.size() + data_->specific.size();
  }

  // The union: excluded when either excludes.
  MinimizedExclusions join(const MinimizedExclusions& other) const {
    if (kind_ == Kind::ExcludeNone) return other;
    if (kind_ == Kind::ExcludeAll) return *this;
    if (other.kind_ == Kind::ExcludeNone) return *this;
    if (other.kind_ == Kind::ExcludeAll) return other;
    const Specific& a = *data_;
    const Specific& b = *other.data_;
    auto s = std::make_shared<Specific>();
    s->byOrg = a.byOrg;
    s->byOrg.insert(b.byOrg.begin(), b.byOrg.end());
    s->byModule = a.byModule;
    s->byModule.insert(b.byModule.begin(), b.byModule.end());
    for (const auto& p : a.specific)
      if (!b.byOrg.count(p.first) && !b.byModule.count(p.second)) s->specific.insert(p);
    for (const auto& p : b.specific)
      if (!a.byOrg.count(p.first) && !a.byModule.count(p.second)) s->specific.insert(p);
    if (*s == a) return *this;
    if (*s == b) return other;
    return MinimizedExclusions(Kind::ExcludeSpecific, std::move(s));
  }

  bool hasProperties() const {
    if (kind_ != Kind::ExcludeSpecific) return false;
    cache_->propsOnce.call([this] {
      auto has = [](const std::string& s) { return s.find('$') != std::string::npos; };
      bool r = false;
      for (const auto& o : data_->byOrg) r = r || has(o.value());
      for (const auto& n : data_->byModule) r = r || has(n.value());
      for (const auto& [o, n] : data_->specific) r = r || has(o.value()) || has(n.value());
      cache_->props = r;
    });
    return cache_->props;
  }

  bool operator==(const MinimizedExclusions& o) const {
    if (kind_ != o.kind_) return false;
    if (kind_ != Kind::ExcludeSpecific) return true;
    return data_ == o.data_ || *data_ == *o.data_;
  }
  std::size_t hashCode() const {
    cache_->hashOnce.call([this] {
      std::hash<std::string> hs;
      if (kind_ == Kind::ExcludeNone) {
        cache_->hash = hs("ExcludeNone");
      } else if (kind_ == Kind::ExcludeAll) {
        cache_->hash = hs("ExcludeAll");
      } else {
        std::size_t h = 17 + hs("ExcludeSpecific");
        std::size_t x = 0;
        for (const auto& o : data_->byOrg) x += o.hashCode();
        h = 37 * h + x;
        x = 0;
        for (const auto& n : data_->byModule) x += n.hashCode();
        h = 37 * h + x;
        x = 0;
        for (const auto& [o, n] : data_->specific) x += o.hashCode() * 31 + n.hashCode();
        cache_->hash = 37 * (37 * h + x);
      }
    });
    return cache_->hash;
  }
  std::string dataString() const {
    if (kind_ == Kind::ExcludeNone) return "ExcludeNone";
    if (kind_ == Kind::ExcludeAll) return "ExcludeAll";
    using zarn::base::show;
    return "ExcludeSpecific(" + show(data_->byOrg) + ", " + show(data_->byModule) + ", " + show(data_->specific) + ")";
  }
  std::string toString() const { return "MinimizedExclusions(" + dataString() + ")"; }

 private:
  struct Cache {
    ::quarry::version::internal::Once hashOnce, propsOnce;
    std::size_t hash = 0;
    bool props = false;
  };
  MinimizedExclusions(Kind k, std::shared_ptr<const Specific> d) : kind_(k), data_(std::move(d)) {}
  Kind kind_;
  std::shared_ptr<const Specific> data_;
  std::shared_ptr<Cache> cache_ = std::make_shared<Cache>();
};

}  // namespace quarry::core

template <>
struct std::hash<quarry::core::MinimizedExclusions> {
  std::size_t operator()(const quarry::core::MinimizedExclusions& m) const { return m.hashCode(); }
};
