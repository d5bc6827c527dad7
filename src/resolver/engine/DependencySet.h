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
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

#include "lib/base/OnceFlag.h"
#include "lib/base/TextForms.h"
#include "resolver/core/Dependency.h"
#include "resolver/core/Module.h"
#include "resolver/core/PersistentHashMap.h"
#include "resolver/engine/detail/PointerSet.h"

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
  // The members of one group: the roots, each member a root covers, and each covered member's
  // root. Generic in the element type (a shared pointer); the size and the covering test are
  // passed to every operation.
  //
  // One list in the order the members came in holds them all, each with its size and, when
  // covered, its root. The orders the group is read in follow from it: the roots by ascending
  // size, those of one size in their order; a root's children in their order. Nearly every
  // group has one member, which the record holds in itself, so that such a group is a single
  // block.
  template <class T, class Eq>
  class Sets {
    using Element = std::remove_reference_t<decltype(*std::declval<const T&>())>;

   public:
    using Ptr = std::shared_ptr<const Sets>;

    static const Ptr& empty() {
      static const Ptr e = std::make_shared<const Sets>();
      return e;
    }

    // f(root) for every root, in the order they came in.
    template <class F>
    void forEachRoot(F&& f) const {
      for (const Member& m : members())
        if (!m.root) f(m.element);
    }

    bool contains(const T& e) const { return find(e) != nullptr; }
    // Whether e is the one member.
    bool isOnly(const Element* e) const noexcept {
      return many_.empty() && one_.element.get() == e;
    }
    std::size_t size() const noexcept {
      return many_.empty() ? (one_.element ? 1 : 0) : many_.size();
    }

    // The same record when e is a member.
    template <class Size, class Covers>
    static Ptr add(const Ptr& self, const T& e, Size&& sizeOf, Covers&& covers) {
      if (self->contains(e)) return self;
      return forceAdd(*self, e, sizeOf, covers);
    }
    // The group of one member of the given size: what adding it to the empty group gives.
    static Ptr single(const T& e, std::size_t size) {
      auto r = std::make_shared<Sets>();
      r->one_ = Member{e, nullptr, size};
      return r;
    }
    // Groups of one member each, made together: their records sit side by side in one block,
    // whose one count all their handles share, so that copying or dropping a handle writes to
    // that block rather than to a record of its own. The block, and the members its records
    // hold, live as long as one of its groups does.
    class Singles {
     public:
      // Room for n groups in the first block.
      explicit Singles(std::size_t n) : room_(n) {}
      Ptr make(const T& e, std::size_t size) {
        if (!block_ || block_->size() == block_->capacity()) {
          block_ = std::make_shared<std::vector<Sets>>();
          block_->reserve(room_);
        }
        // Never beyond the room reserved: the handles point into the block.
        Sets& r = block_->emplace_back();
        r.one_ = Member{e, nullptr, size};
        return Ptr(block_, &r);
      }

     private:
      std::size_t room_;
      std::shared_ptr<std::vector<Sets>> block_;
    };
    template <class Size, class Covers>
    static Ptr forceAdd(const Sets& self, const T& e, Size&& sizeOf, Covers&& covers) {
      auto r = withRoom(self.size() + 1);
      for (const Member& m : self.members()) r->append(m);
      r->forceAddInPlace(e, sizeOf(e), covers);
      return r;
    }
    // A member, or covered by a root of no greater size.
    template <class Size, class Covers>
    bool covers(const T& e, Size&& sizeOf, Covers&& covers) const {
      if (contains(e)) return true;
      return coveringRoot(e, sizeOf(e), covers) != nullptr;
    }
    // Without e; the children of a removed root go in again one after another, with the
    // sizes kept beside them.
    template <class Size, class Covers>
    static Ptr remove(const Ptr& self, const T& e, Size&& /*sizeOf*/, Covers&& covers) {
      const Member* found = self->find(e);
      if (!found) return self;
      auto r = withRoom(self->size() - 1);
      const Element* gone = found->element.get();
      if (found->root) {
        for (const Member& m : self->members())
          if (m.element.get() != gone) r->append(m);
        return r;
      }
      // The children leave with their root, then go in again in their order.
      std::vector<const Member*> reinsert;
      for (const Member& m : self->members()) {
        if (m.root == gone) {
          reinsert.push_back(&m);
        } else if (m.element.get() != gone) {
          r->append(m);
        }
      }
      for (const Member* k : reinsert) r->forceAddInPlace(k->element, k->size, covers);
      return r;
    }

    // Equal when both hold the same members, the same of them roots, each covered member
    // under the same root, whatever their order.
    bool operator==(const Sets& o) const {
      if (size() != o.size()) return false;
      for (const Member& m : members()) {
        const Member* other = o.find(m.element);
        if (!other || !m.root != !other->root) return false;
        if (m.root && !Eq{}(rootOf(m), o.rootOf(*other))) return false;
      }
      return true;
    }
    // "Sets(" the roots by size, each root with its children, each child with its root ")",
    // separated by ",".
    std::string toString() const {
      using zarn::base::show;
      std::string out = "Sets(Map(";
      bool first = true;
      forEachSize([&](std::size_t size) {
        std::vector<T> bucket;
        for (const Member& m : members())
          if (!m.root && m.size == size) bucket.push_back(m.element);
        out += (first ? "" : ", ") + std::to_string(size) + " -> " +
               zarn::base::showSeq("Set", bucket);
        first = false;
        return true;
      });
      out += "),Map(";
      first = true;
      for (const Member& r : members()) {
        if (r.root) continue;
        std::vector<T> kids;
        for (const Member& m : members())
          if (m.root == r.element.get()) kids.push_back(m.element);
        out += (first ? "" : ", ") + show(r.element) + " -> " + zarn::base::showSeq("Set", kids);
        first = false;
      }
      out += "),Map(";
      first = true;
      for (const Member& m : members()) {
        if (!m.root) continue;
        out += (first ? "" : ", ") + show(m.element) + " -> " + show(rootOf(m));
        first = false;
      }
      return out + "))";
    }

   private:
    // A member with its size and, when covered, its root, another member of the group.
    struct Member {
      T element;
      const Element* root = nullptr;
      std::size_t size = 0;
    };
    struct Span {
      const Member* b;
      const Member* e;
      const Member* begin() const noexcept { return b; }
      const Member* end() const noexcept { return e; }
    };
    Span members() const noexcept {
      if (!many_.empty()) return {many_.data(), many_.data() + many_.size()};
      return {&one_, &one_ + (one_.element ? 1 : 0)};
    }
    // An empty record with room for n members, in itself when one is enough.
    static std::shared_ptr<Sets> withRoom(std::size_t n) {
      auto r = std::make_shared<Sets>();
      if (n > 1) r->many_.reserve(n);
      return r;
    }
    // The record holds one member in itself until it was given room for more.
    void append(const Member& m) {
      if (many_.capacity() == 0 && !one_.element) {
        one_ = m;
        return;
      }
      if (one_.element) {
        many_.reserve(2);
        many_.push_back(std::move(one_));
        one_ = Member{};
      }
      many_.push_back(m);
    }
    const Member* find(const T& e) const {
      for (const Member& m : members())
        if (Eq{}(m.element, e)) return &m;
      return nullptr;
    }
    const T& rootOf(const Member& covered) const {
      for (const Member& m : members())
        if (m.element.get() == covered.root) return m.element;
      return covered.element;  // not reached: a covered member's root is a member
    }
    // f(size) for the sizes of the roots, ascending, each once.
    template <class F>
    void forEachSize(F&& f) const {
      bool any = true;
      for (std::size_t at = 0; any;) {
        any = false;
        std::size_t next = 0;
        for (const Member& m : members()) {
          if (m.root || m.size < at) continue;
          if (!any || m.size < next) next = m.size;
          any = true;
        }
        if (!any || !f(next)) return;
        at = next + 1;
      }
    }
    // The root of least size, the first of that size, that covers e and is no greater.
    template <class Covers>
    const Member* coveringRoot(const T& e, std::size_t s, Covers& covers) const {
      const Member* found = nullptr;
      forEachSize([&](std::size_t size) {
        if (size > s) return false;
        for (const Member& m : members()) {
          if (!m.root && m.size == size && covers(m.element, e)) {
            found = &m;
            return false;
          }
        }
        return true;
      });
      return found;
    }
    template <class Covers>
    void forceAddInPlace(const T& e, std::size_t s, Covers& covers) {
      const Member* root = coveringRoot(e, s, covers);
      append(Member{e, root ? root->element.get() : nullptr, s});
    }

    Member one_;
    std::vector<Member> many_;
  };

  using Group = Sets<DependencyPtr, DependencyPtrEq>;
  using FlatSet = PersistentHashSet<DependencyPtr, DependencyPtrHash, DependencyPtrEq>;
  using Groups = PersistentHashMap<DependencyPtr, Group::Ptr, DependencyPtrHash, DependencyPtrEq>;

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
    // The keys of the groups that are more than their key as only member: nearly always none.
    FlatSet complex;
    std::uint32_t hash = 0;
    mutable ::zarn::base::OnceFlag minimizedOnce, modulesOnce;
    mutable std::vector<DependencyPtr> minimized;
    mutable std::unordered_set<ModulePtr, ValueHash<Module>, ValueEq<Module>> modules;
  };
  explicit DependencySet(std::shared_ptr<const Data> d) : d_(std::move(d)) {}
  static DependencySet make(FlatSet set, Groups groups, FlatSet complex, std::uint32_t hash);
  DependencySet update(const std::vector<DependencyPtr>& toAdd,
                       const std::vector<DependencyPtr>& toRemove) const;

  std::shared_ptr<const Data> d_;
};

}  // namespace quarry::core
