#pragma once
// Dependency-management overrides that a dependency or a project imposes on the dependencies
// below it. It lives with the data model because dependencies and projects hold it.
#include "resolver/version/internal/Once.h"
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib/base/TextForms.h"
#include "resolver/core/DependencyManagement.h"

namespace quarry::core {

class Overrides {
 public:
  using Map = DependencyManagement::Table;

  static const Overrides& empty() {
    static const Overrides e{std::make_shared<const Impl>()};
    return e;
  }
  // The table of the entries whose values are not empty.
  static Overrides apply(const Map& m) {
    Map kept;
    for (const auto& [k, v] : m)
      if (!v.isEmpty()) kept.emplace(k, v);
    if (kept.empty()) return empty();
    return Overrides(std::make_shared<const Impl>(std::move(kept)));
  }
  // Merges tables in order, the earliest winning; empty tables are dropped.
  static Overrides add(const std::vector<Overrides>& tables) {
    std::vector<const Overrides*> kept;
    for (const auto& t : tables)
      if (t.nonEmpty()) kept.push_back(&t);
    if (kept.empty()) return empty();
    if (kept.size() == 1) return *kept.front();
    std::vector<const Map*> maps;
    for (const auto* t : kept) maps.push_back(&t->map());
    return Overrides(std::make_shared<const Impl>(DependencyManagement::addAll(Map{}, maps, true)));
  }

  const Map& map() const noexcept { return impl_->map; }
  bool isEmpty() const noexcept {
    for (const auto& [k, v] : impl_->map)
      if (!v.isEmpty()) return false;
    return true;
  }
  bool nonEmpty() const noexcept { return !isEmpty(); }
  Map flatten() const { return DependencyManagement::addAll(Map{}, {&impl_->map}, true); }

  bool operator==(const Overrides& o) const { return impl_ == o.impl_ || impl_->map == o.impl_->map; }
  std::size_t hashCode() const {
    impl_->hashOnce.call([this] {
      std::size_t h = 0;
      for (const auto& [k, v] : impl_->map) h += k.hashCode() ^ (v.hashCode() * 0x9e3779b97f4a7c15ULL);
      impl_->hash = h;
    });
    return impl_->hash;
  }
  std::string toString() const { return "Impl(" + zarn::base::showMap(impl_->map) + ")"; }

 private:
  struct Impl {
    Impl() = default;
    explicit Impl(Map m) : map(std::move(m)) {}
    Map map;
    mutable ::quarry::version::internal::Once hashOnce;
    mutable std::size_t hash = 0;
  };
  explicit Overrides(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<const Impl> impl_;
};

}  // namespace quarry::core

template <>
struct std::hash<quarry::core::Overrides> {
  std::size_t operator()(const quarry::core::Overrides& o) const { return o.hashCode(); }
};
