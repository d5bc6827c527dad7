#pragma once
// Every dependency one resolution state has reached. Beside the flat set it keeps groups of
// dependencies equal in everything but their exclusions, and records inside each group which
// member another one covers (one that excludes no more than it does), so that "is this one
// already covered?" and "which members are not covered?" are cheap. An immutable value: an
// update shares every unchanged group with the set it came from.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "lib/base/TextForms.h"
#include "resolver/core/Dependency.h"
#include "resolver/core/Module.h"
#include "resolver/core/detail/PersistentHashMap.h"
#include "resolver/engine/detail/PointerSet.h"
#include "resolver/version/internal/Once.h"

namespace quarry::core {

struct DependencyPtrHash {
  std::size_t operator()(const DependencyPtr& d) const { return d ? d->hashCode() : 0; }
};
struct DependencyPtrEq {
  bool operator()(const DependencyPtr& a, const DependencyPtr& b) const {
    return a == b || (a && b && *a == *b);
  }
};
// A set of dependencies by value.
using DependencyHashSet = std::unordered_set<DependencyPtr, DependencyPtrHash, DependencyPtrEq>;

class DependencySet {
 public:
  // The members of one group: roots indexed by their size, each root with the members it
  // covers, and each covered member with its root. Generic in the element type; the size and
  // the covering test are passed to every operation.
  template <class T, class Eq>
  class Sets {
   public:
    using Ptr = std::shared_ptr<const Sets>;

    static const Ptr& empty() {
      static const Ptr e = std::make_shared<const Sets>();
      return e;
    }

    // Ascending size, each bucket non-empty, in insertion order.
    const std::vector<std::pair<std::size_t, std::vector<T>>>& required() const noexcept {
      return required_;
    }
    // Every root with the members it covers.
    const std::vector<std::pair<T, std::vector<T>>>& children() const noexcept { return children_; }
    // Every covered member with its root.
    const std::vector<std::pair<T, T>>& parents() const noexcept { return parents_; }

    bool contains(const T& e) const { return findRoot(e) != nullptr || findParent(e) != nullptr; }
    std::size_t size() const noexcept { return children_.size() + parents_.size(); }

    // The same record when e is a member.
    template <class Size, class Covers>
    static Ptr add(const Ptr& self, const T& e, Size&& sizeOf, Covers&& covers) {
      if (self->contains(e)) return self;
      return forceAdd(*self, e, sizeOf, covers);
    }
    // The group of one member of the given size: what adding it to the empty group gives.
    static Ptr single(const T& e, std::size_t size) {
      auto r = std::make_shared<Sets>();
      r->required_.emplace_back(size, std::vector<T>{e});
      r->children_.emplace_back(e, std::vector<T>{});
      return r;
    }
    template <class Size, class Covers>
    static Ptr forceAdd(const Sets& self, const T& e, Size&& sizeOf, Covers&& covers) {
      auto r = std::make_shared<Sets>(self);
      r->forceAddInPlace(e, sizeOf, covers);
      return r;
    }
    // A member, or covered by a root of no greater size.
    template <class Size, class Covers>
    bool covers(const T& e, Size&& sizeOf, Covers&& covers) const {
      if (contains(e)) return true;
      return coveringRoot(e, sizeOf(e), covers) != nullptr;
    }
    // Without e; the children of a removed root go in again one after another.
    template <class Size, class Covers>
    static Ptr remove(const Ptr& self, const T& e, Size&& sizeOf, Covers&& covers) {
      if (const auto* kids = self->findRoot(e)) {
        auto r = std::make_shared<Sets>(*self);
        std::vector<T> reinsert = *kids;
        std::size_t s = sizeOf(e);
        for (auto it = r->required_.begin(); it != r->required_.end(); ++it) {
          if (it->first != s) continue;
          eraseFrom(it->second, e);
          if (it->second.empty()) r->required_.erase(it);
          break;
        }
        for (auto it = r->children_.begin(); it != r->children_.end(); ++it) {
          if (Eq{}(it->first, e)) {
            r->children_.erase(it);
            break;
          }
        }
        for (const T& k : reinsert) {
          for (auto it = r->parents_.begin(); it != r->parents_.end(); ++it) {
            if (Eq{}(it->first, k)) {
              r->parents_.erase(it);
              break;
            }
          }
        }
        for (const T& k : reinsert) r->forceAddInPlace(k, sizeOf, covers);
        return r;
      }
      if (const T* root = self->findParent(e)) {
        auto r = std::make_shared<Sets>(*self);
        for (auto& [rt, kids] : r->children_) {
          if (Eq{}(rt, *root)) {
            eraseFrom(kids, e);
            break;
          }
        }
        for (auto it = r->parents_.begin(); it != r->parents_.end(); ++it) {
          if (Eq{}(it->first, e)) {
            r->parents_.erase(it);
            break;
          }
        }
        return r;
      }
      return self;
    }

    // Equal when the three fields hold the same content, whatever their order.
    bool operator==(const Sets& o) const {
      if (children_.size() != o.children_.size() || parents_.size() != o.parents_.size() ||
          required_.size() != o.required_.size())
        return false;
      for (std::size_t i = 0; i < required_.size(); ++i)
        if (required_[i].first != o.required_[i].first ||
            !sameElements(required_[i].second, o.required_[i].second))
          return false;
      for (const auto& [root, kids] : children_) {
        const auto* other = o.findRoot(root);
        if (!other || !sameElements(kids, *other)) return false;
      }
      for (const auto& [member, root] : parents_) {
        const T* other = o.findParent(member);
        if (!other || !Eq{}(*other, root)) return false;
      }
      return true;
    }
    // "Sets(" the three fields ")", separated by ",".
    std::string toString() const {
      using zarn::base::show;
      std::string out = "Sets(Map(";
      for (std::size_t i = 0; i < required_.size(); ++i) {
        if (i) out += ", ";
        out += std::to_string(required_[i].first) + " -> " +
               zarn::base::showSeq("Set", required_[i].second);
      }
      out += "),Map(";
      for (std::size_t i = 0; i < children_.size(); ++i) {
        if (i) out += ", ";
        out += show(children_[i].first) + " -> " + zarn::base::showSeq("Set", children_[i].second);
      }
      out += "),Map(";
      for (std::size_t i = 0; i < parents_.size(); ++i) {
        if (i) out += ", ";
        out += show(parents_[i].first) + " -> " + show(parents_[i].second);
      }
      return out + "))";
    }

   private:
    static void eraseFrom(std::vector<T>& v, const T& e) {
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (Eq{}(*it, e)) {
          v.erase(it);
          return;
        }
      }
    }
    static bool sameElements(const std::vector<T>& a, const std::vector<T>& b) {
      if (a.size() != b.size()) return false;
      for (const T& x : a) {
        bool found = false;
        for (const T& y : b) found = found || Eq{}(x, y);
        if (!found) return false;
      }
      return true;
    }
    const std::vector<T>* findRoot(const T& e) const {
      for (const auto& [root, kids] : children_)
        if (Eq{}(root, e)) return &kids;
      return nullptr;
    }
    const T* findParent(const T& e) const {
      for (const auto& [member, root] : parents_)
        if (Eq{}(member, e)) return &root;
      return nullptr;
    }
    template <class Covers>
    const T* coveringRoot(const T& e, std::size_t s, Covers& covers) const {
      for (const auto& [size, bucket] : required_) {
        if (size > s) break;
        for (const T& r : bucket)
          if (covers(r, e)) return &r;
      }
      return nullptr;
    }
    template <class Size, class Covers>
    void forceAddInPlace(const T& e, Size& sizeOf, Covers& covers) {
      std::size_t s = sizeOf(e);
      if (const T* root = coveringRoot(e, s, covers)) {
        T r = *root;
        for (auto& [rt, kids] : children_) {
          if (Eq{}(rt, r)) {
            kids.push_back(e);
            break;
          }
        }
        parents_.emplace_back(e, std::move(r));
        return;
      }
      auto it = required_.begin();
      while (it != required_.end() && it->first < s) ++it;
      if (it == required_.end() || it->first != s) it = required_.insert(it, {s, {}});
      it->second.push_back(e);
      children_.emplace_back(e, std::vector<T>{});
    }

    std::vector<std::pair<std::size_t, std::vector<T>>> required_;
    std::vector<std::pair<T, std::vector<T>>> children_;
    std::vector<std::pair<T, T>> parents_;
  };

  using Group = Sets<DependencyPtr, DependencyPtrEq>;
  using FlatSet = detail::PersistentHashSet<DependencyPtr, DependencyPtrHash, DependencyPtrEq>;
  using Groups =
      detail::PersistentHashMap<DependencyPtr, Group::Ptr, DependencyPtrHash, DependencyPtrEq>;

  // The one shared set without members.
  static const DependencySet& empty();

  const FlatSet& set() const noexcept { return d_->set; }
  std::size_t size() const noexcept { return d_->set.size(); }
  std::size_t groupCount() const noexcept { return d_->groups.size(); }
  const Groups& groups() const noexcept { return d_->groups; }
  // The flat set's members, in its iteration order.
  std::vector<DependencyPtr> toVector() const;

  // Those not yet members added; the same set when none is left.
  DependencySet add(const std::vector<DependencyPtr>& deps) const;
  // The caller vouches that the dependencies are not members yet.
  DependencySet addNoCheck(const std::vector<DependencyPtr>& deps) const;
  DependencySet removeNoCheck(const std::vector<DependencyPtr>& deps) const;
  // A set whose flat set is exactly target; only the differences touch the groups.
  DependencySet setValues(const DependencyHashSet& target) const;
  // The same for target members given once each, with a set of their addresses (members are
  // interned, so an address stands for its dependency), and the addresses of this set's
  // members when known.
  DependencySet setValues(const std::vector<const Dependency*>& target,
                          const detail::PointerSet& addresses,
                          const detail::PointerSet* members = nullptr) const;

  // A member, or covered by a root of its group.
  bool covers(const DependencyPtr& dep) const;
  bool containsModule(const Module& m) const;
  // The roots of all groups (each once); computed once.
  const std::vector<DependencyPtr>& minimizedSet() const;

  bool sameInstance(const DependencySet& o) const noexcept { return d_ == o.d_; }
  // Equal when the flat sets are; the groups take no part.
  bool operator==(const DependencySet& o) const { return d_ == o.d_ || d_->set == o.d_->set; }
  // From the flat set alone, independent of order.
  std::size_t hashCode() const noexcept { return d_->hash; }
  // "DependencySet(" the flat set ", " the number of groups " groups)".
  std::string toString() const;

  // The record view: one element, the flat set, with the empty text as record and element name.
  static constexpr std::string_view productPrefix() noexcept { return ""; }
  static constexpr int productArity() noexcept { return 1; }
  const FlatSet& productElement(int n) const;
  static std::string_view productElementName(int n);

  // The size of a member inside its group, and the covering test.
  static std::size_t sizeOf(const DependencyPtr& d) { return d->minimizedExclusions().size(); }
  static bool coversDependency(const DependencyPtr& a, const DependencyPtr& b) {
    return a->minimizedExclusions().subsetOf(b->minimizedExclusions());
  }

 private:
  struct Data {
    FlatSet set;
    Groups groups;
    std::uint32_t hash = 0;
    mutable ::quarry::version::internal::Once minimizedOnce, modulesOnce;
    mutable std::vector<DependencyPtr> minimized;
    mutable std::unordered_set<ModulePtr, ValueHash<Module>, ValueEq<Module>> modules;
  };
  explicit DependencySet(std::shared_ptr<const Data> d) : d_(std::move(d)) {}
  static DependencySet make(FlatSet set, Groups groups, std::uint32_t hash);
  DependencySet update(const std::vector<DependencyPtr>& toAdd,
                       const std::vector<DependencyPtr>& toRemove) const;

  std::shared_ptr<const Data> d_;
};

}  // namespace quarry::core
