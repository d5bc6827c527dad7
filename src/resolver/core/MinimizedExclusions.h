#pragma once
// The exclusions of a dependency in compact form, decided once when the value is built:
// nothing excluded, everything excluded, or organisations, names and exact pairs.
// It lives with the data model because dependencies and projects hold it.
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "lib/base/OnceFlag.h"
#include "lib/base/TextForms.h"
#include "resolver/core/Coordinates.h"
#include "resolver/core/Records.h"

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

  // The shared exclude-nothing and exclude-everything values.
  static const MinimizedExclusions& none() {
    static const MinimizedExclusions n(nullptr);
    return n;
  }
  static const MinimizedExclusions& all() {
    // Points at the mark without owning it: copies touch no reference count.
    static const MinimizedExclusions a(
        std::shared_ptr<const Held>(std::shared_ptr<const Held>(), &allMark()));
    return a;
  }

  // "*" on either side of a pair stands for any value; ("*", "*") excludes everything.
  static MinimizedExclusions apply(const std::set<ExclusionPair>& pairs) {
    if (pairs.empty()) return none();
    auto s = std::make_shared<Held>();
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
    return MinimizedExclusions(std::move(s));
  }

  // Copies share the data and its computed members, which depend on the data alone.
  Kind kind() const noexcept {
    if (!data_) return Kind::ExcludeNone;
    return data_.get() == &allMark() ? Kind::ExcludeAll : Kind::ExcludeSpecific;
  }
  const Specific* specificData() const noexcept {
    return kind() == Kind::ExcludeSpecific ? data_.get() : nullptr;
  }
  // Whether both values hold the very same data object (how callers tell that nothing changed).
  bool sameData(const MinimizedExclusions& o) const noexcept { return data_ == o.data_; }
  bool isEmpty() const noexcept { return !data_; }
  bool nonEmpty() const noexcept { return !isEmpty(); }

  // Whether the module passes (is not excluded).
  bool apply(const Organization& o, const ModuleName& n) const {
    switch (kind()) {
      case Kind::ExcludeNone:
        return true;
      case Kind::ExcludeAll:
        return false;
      case Kind::ExcludeSpecific:
        return !(data_->byModule.count(n) || data_->byOrg.count(o) ||
                 data_->specific.count(ExclusionPair(o, n)));
    }
    return true;
  }

  // The pairs the value stands for, wildcards written as "*".
  std::set<ExclusionPair> toSet() const {
    std::set<ExclusionPair> out;
    if (kind() == Kind::ExcludeAll)
      out.emplace(Exclusions::allOrganizations(), Exclusions::allNames());
    if (kind() != Kind::ExcludeSpecific) return out;
    for (const auto& o : data_->byOrg) out.emplace(o, Exclusions::allNames());
    for (const auto& n : data_->byModule) out.emplace(Exclusions::allOrganizations(), n);
    out.insert(data_->specific.begin(), data_->specific.end());
    return out;
  }
  std::size_t size() const noexcept {
    if (kind() == Kind::ExcludeNone) return 0;
    if (kind() == Kind::ExcludeAll) return 1;
    return data_->byOrg.size() + data_->byModule.size() + data_->specific.size();
  }

  // The union: excluded when either excludes. An operand comes back itself when the union
  // holds what it holds.
  MinimizedExclusions join(const MinimizedExclusions& other) const {
    if (kind() == Kind::ExcludeNone) return other;
    if (kind() == Kind::ExcludeAll) return *this;
    if (other.kind() == Kind::ExcludeNone) return *this;
    if (other.kind() == Kind::ExcludeAll) return other;
    if (data_ == other.data_) return *this;
    const Specific& a = *data_;
    const Specific& b = *other.data_;
    auto s = std::make_shared<Held>();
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
    return MinimizedExclusions(std::move(s));
  }

  // Whether the declared pairs of this value are among those of `other` ("*" taken as a value).
  bool subsetOf(const MinimizedExclusions& other) const {
    switch (kind()) {
      case Kind::ExcludeNone:
        return true;
      case Kind::ExcludeAll:
        return other.kind() == Kind::ExcludeAll;
      case Kind::ExcludeSpecific:
        break;
    }
    if (other.kind() != Kind::ExcludeSpecific) return false;
    if (data_ == other.data_) return true;
    const Specific& a = *data_;
    const Specific& b = *other.data_;
    auto within = [](const auto& x, const auto& y) {
      if (x.size() > y.size()) return false;
      for (const auto& e : x)
        if (!y.count(e)) return false;
      return true;
    };
    return within(a.byOrg, b.byOrg) && within(a.byModule, b.byModule) &&
           within(a.specific, b.specific);
  }

  // Every organisation and name text rewritten by f; a text f turns into "*" stays literal.
  template <class F>
  MinimizedExclusions map(F&& f) const {
    if (kind() != Kind::ExcludeSpecific) return *this;
    auto s = std::make_shared<Held>();
    for (const auto& o : data_->byOrg) s->byOrg.insert(Organization(std::string(f(o.value()))));
    for (const auto& n : data_->byModule) s->byModule.insert(ModuleName(std::string(f(n.value()))));
    for (const auto& [o, n] : data_->specific)
      s->specific.emplace(Organization(std::string(f(o.value()))),
                          ModuleName(std::string(f(n.value()))));
    return MinimizedExclusions(std::move(s));
  }

  // Whether some organisation or name text holds "$"; computed once.
  bool hasProperties() const {
    if (kind() != Kind::ExcludeSpecific) return false;
    data_->cache.propsOnce.call([this] {
      auto has = [](const std::string& s) { return s.find('$') != std::string::npos; };
      bool r = false;
      for (auto it = data_->byOrg.begin(); !r && it != data_->byOrg.end(); ++it)
        r = has(it->value());
      for (auto it = data_->byModule.begin(); !r && it != data_->byModule.end(); ++it)
        r = has(it->value());
      for (auto it = data_->specific.begin(); !r && it != data_->specific.end(); ++it)
        r = has(it->first.value()) || has(it->second.value());
      data_->cache.props = r;
    });
    return data_->cache.props;
  }

  // Equality is on the stored form, not on what is excluded.
  bool operator==(const MinimizedExclusions& o) const {
    if (data_ == o.data_) return true;
    // Other data: equal only as two specific values holding the same sets.
    if (kind() != Kind::ExcludeSpecific || o.kind() != Kind::ExcludeSpecific) return false;
    return *data_ == *o.data_;
  }
  // The kind names hashed as texts; a specific value by the record hash over its three sets,
  // each set hashed independently of its order. Computed once.
  std::size_t hashCode() const {
    if (kind() == Kind::ExcludeNone) {
      static const std::size_t none = textHash("ExcludeNone");
      return none;
    }
    if (kind() == Kind::ExcludeAll) {
      static const std::size_t all = textHash("ExcludeAll");
      return all;
    }
    data_->cache.hashOnce.call([this] {
      std::uint32_t orgs = 0, names = 0, pairs = 0;
      for (const auto& o : data_->byOrg) orgs += RecordHash::fold(o.hashCode());
      for (const auto& n : data_->byModule) names += RecordHash::fold(n.hashCode());
      for (const auto& [o, n] : data_->specific)
        pairs += RecordHash("Tuple2")
                     .add(RecordHash::fold(o.hashCode()))
                     .add(RecordHash::fold(n.hashCode()))
                     .result();
      data_->cache.hash = RecordHash("ExcludeSpecific").add(orgs).add(names).add(pairs).result();
    });
    return data_->cache.hash;
  }

  std::string_view dataTypeName() const noexcept {
    switch (kind()) {
      case Kind::ExcludeNone:
        return "ExcludeNone";
      case Kind::ExcludeAll:
        return "ExcludeAll";
      case Kind::ExcludeSpecific:
        break;
    }
    return "ExcludeSpecific";
  }
  // The record view of the data: the singletons have no fields.
  int dataArity() const noexcept { return kind() == Kind::ExcludeSpecific ? 3 : 0; }
  static std::string_view dataElementName(int n) {
    static constexpr std::string_view names[] = {"byOrg", "byModule", "specific"};
    if (n < 0 || n > 2) throw IndexOutOfBounds(n);
    return names[n];
  }
  static constexpr std::string_view productPrefix() noexcept { return "MinimizedExclusions"; }
  static constexpr std::string_view productElementName0() noexcept { return "data"; }

  std::string dataString() const {
    if (kind() != Kind::ExcludeSpecific) return std::string(dataTypeName());
    using zarn::base::show;
    return "ExcludeSpecific(" + show(data_->byOrg) + ", " + show(data_->byModule) + ", " +
           show(data_->specific) + ")";
  }
  std::string toString() const { return "MinimizedExclusions(" + dataString() + ")"; }

 private:
  struct Cache {
    ::zarn::base::OnceFlag hashOnce, propsOnce;
    std::size_t hash = 0;
    bool props = false;
  };
  // A specific value's data with its computed members, in one block. Only specific values
  // compute members; the two singletons' are constants, so they hold no block (and copying one
  // touches no reference count).
  struct Held : Specific {
    mutable Cache cache;
  };
  // The kind is told by the data: none for nothing excluded, the mark below for everything, a
  // block of its own for a specific value. The value is then two words, and so is every
  // dependency record a word smaller.
  explicit MinimizedExclusions(std::shared_ptr<const Held> d) : data_(std::move(d)) {}
  // Never destroyed, never read: its address alone stands for "everything excluded".
  static const Held& allMark() {
    static const Held* const mark = new Held();
    return *mark;
  }
  std::shared_ptr<const Held> data_;
};

}  // namespace quarry::core

template <>
struct std::hash<quarry::core::MinimizedExclusions> {
  std::size_t operator()(const quarry::core::MinimizedExclusions& m) const { return m.hashCode(); }
};
