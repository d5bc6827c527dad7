/*
 * Builds, merges and compares override tables on top of the persistent trie. Merges go through
 * mergeWith with orElse and valuesEq, which keep unchanged values as the same handles, so that an
 * unchanged trie keeps its root and the first table can be returned itself. The private of wraps
 * finished entries, using the shared empty table when there are none. The ordered map, the global
 * table and the enforced table are derived lazily, each behind its own once flag in the shared
 * Impl.
 */
#include "resolver/core/Overrides.h"

namespace quarry::core {

namespace {

bool hasDollar(const std::string& s) { return s.find('$') != std::string::npos; }

auto valuesEq() {
  return [](const Overrides::ValuesPtr& a, const Overrides::ValuesPtr& b) {
    return a == b || *a == *b;
  };
}
// The first values completed from the later ones; the first handle itself when they add nothing.
auto orElse() {
  return [](const Overrides::ValuesPtr& first,
            const Overrides::ValuesPtr& later) -> Overrides::ValuesPtr {
    if (first == later) return first;
    // Most later entries add nothing: every field they could complete is set already.
    const DependencyManagement::Values& f = *first;
    const DependencyManagement::Values& l = *later;
    // Checks field by field whether the later values could contribute, which spares building and
    // comparing a merged Values. Any exclusions in the later values force the full merge.
    if ((!f.config.value().empty() || l.config.value().empty()) &&
        (!f.versionConstraint->asString().empty() || l.versionConstraint->asString().empty()) &&
        l.minimizedExclusions.isEmpty() && (f.optional || !l.optional))
      return first;
    DependencyManagement::Values v = f.orElse(l);
    // Returning the original handle, not an equal copy, lets valuesEq succeed on the pointer
    // comparison.
    if (v == *first) return first;
    return std::make_shared<const DependencyManagement::Values>(std::move(v));
  };
}

}  // namespace

// Each count is 0 or 1 for one entry, so adding up aggregates gives the number of such entries in
// a subtree. The entry hashes are summed too, wrapping at 32 bits, which makes a table's hash
// independent of entry order.
Overrides::Aggregate Overrides::Aggregate::of(const KeyPtr& kp, const ValuesPtr& vp) {
  const Key& k = *kp;
  const Values& v = *vp;
  Aggregate a;
  a.nonEmpty = v.isEmpty() ? 0 : 1;
  a.global = v.global ? 1 : 0;
  a.properties = (hasDollar(k.organization.value()) || hasDollar(k.name.value()) ||
                  hasDollar(k.classifier.value()) || hasDollar(k.type.value()) ||
                  hasDollar(v.config.value()) || hasDollar(v.versionConstraint->asString()) ||
                  v.minimizedExclusions.hasProperties())
                     ? 1
                     : 0;
  a.configured = v.config.value().empty() ? 0 : 1;
  a.optional = v.optional ? 1 : 0;
  a.hash = RecordHash("Tuple2")
               .add(RecordHash::fold(k.hashCode()))
               .add(RecordHash::fold(v.hashCode()))
               .result();
  return a;
}

const Overrides& Overrides::empty() {
  static const Overrides e{std::make_shared<const Impl>(Entries{})};
  return e;
}

// Tests for no entries at all, not isEmpty(): a table holding only blank values must keep them.
Overrides Overrides::of(Entries entries) {
  if (entries.empty()) return empty();
  return Overrides(std::make_shared<const Impl>(std::move(entries)));
}

Overrides Overrides::apply(const Map& m) {
  Entries::Builder b;
  for (const auto& [k, v] : m)
    if (!v.isEmpty()) b.insert(std::make_shared<const Key>(k), std::make_shared<const Values>(v));
  return of(std::move(b).result());
}

Overrides Overrides::keepingEmptyEntries(const Map& m) {
  Entries::Builder b;
  for (const auto& [k, v] : m)
    b.insert(std::make_shared<const Key>(k), std::make_shared<const Values>(v));
  return of(std::move(b).result());
}

Overrides Overrides::add(const std::vector<Overrides>& tables) {
  const Overrides* first = nullptr;
  std::optional<Entries> merged;
  for (const auto& t : tables) {
    // isEmpty() also skips tables whose entries all have blank values, whereas mergeKeepingEmpty
    // skips only tables without entries.
    if (t.isEmpty()) continue;
    if (!first) {
      first = &t;
      continue;
    }
    // The first merge reads the first table's entries, later ones the result so far. mergeWith
    // finishes its new map before the assignment replaces the one that so refers to.
    const Entries& so = merged ? *merged : first->impl_->entries;
    merged = so.mergeWith(t.impl_->entries, orElse(), valuesEq());
  }
  if (!first) return empty();
  // For tables A, empty, B this returns A itself when B adds nothing, so callers can detect that
  // by identity.
  if (!merged || merged->sameRoot(first->impl_->entries)) return *first;
  return of(std::move(*merged));
}

Overrides Overrides::mergeKeepingEmpty(const Overrides& first, const Overrides& second) {
  if (second.impl_->entries.empty()) return first;
  if (first.impl_->entries.empty()) return second;
  Entries merged = first.impl_->entries.mergeWith(second.impl_->entries, orElse(), valuesEq());
  if (merged.sameRoot(first.impl_->entries)) return first;
  return of(std::move(merged));
}

// The returned reference points into the shared Impl, so it is valid only while some handle to
// this table lives.
const Overrides::Map& Overrides::map() const {
  impl_->mapOnce.call([this] {
    impl_->entries.forEach(
        [&](const KeyPtr& k, const ValuesPtr& v) { impl_->map.emplace(*k, *v); });
  });
  return impl_->map;
}

Overrides Overrides::updated(const std::vector<std::pair<Key, Values>>& changes,
                             const std::vector<Key>& removals) const {
  if (changes.empty() && removals.empty()) return *this;
  Entries e = impl_->entries;
  // The handle borrows the caller's key without owning it, which is enough because erase only
  // compares keys and stores none. Removals come before changes, so a key in both lists ends up
  // present.
  for (const auto& k : removals) e = e.erase(KeyPtr(KeyPtr(), &k));
  if (!changes.empty()) {
    // The builder starts on nodes that this table still holds, so it copies those it touches and
    // the receiver stays unchanged.
    Entries::Builder b(e);
    for (const auto& [k, v] : changes)
      b.insert(std::make_shared<const Key>(k), std::make_shared<const Values>(v));
    e = std::move(b).result();
  }
  return of(std::move(e));
}

const Overrides& Overrides::global() const {
  impl_->globalOnce.call([this] {
    std::uint32_t globals = impl_->entries.aggregate().global;
    // With 3 entries of which 1 is global, a filtered table of 1 is stored; with none global, the
    // shared empty one is.
    if (globals == size()) return;  // every entry is global: the table itself
    // The receiver itself is never stored in its own table: that would keep it alive forever.
    impl_->global = std::make_unique<Overrides>(
        globals == 0 ? empty() : filter([](const Key&, const Values& v) { return v.global; }));
  });
  return impl_->global ? *impl_->global : *this;
}

const Overrides& Overrides::enforceGlobalStrictVersions() const {
  impl_->enforceOnce.call([this] {
    Overrides r = map([](const Key& k, const Values& v) {
      return std::make_pair(k, v.global ? v : v.withGlobal(true));
    });
    // map gives back the receiver when every entry is already global. Storing that would make the
    // table own itself, so enforced stays null and the receiver is returned below.
    if (!r.sameInstance(*this)) impl_->enforced = std::make_unique<Overrides>(std::move(r));
  });
  return impl_->enforced ? *impl_->enforced : *this;
}

bool Overrides::operator==(const Overrides& o) const {
  if (impl_ == o.impl_) return true;
  // Equal tables have equal sums of entry hashes: most unequal ones part here.
  if (hashCode() != o.hashCode()) return false;
  // Equal hashes may still be a collision, so the entries decide; the walk skips subtrees that
  // both tables share.
  return impl_->entries.equals(o.impl_->entries, valuesEq());
}

}  // namespace quarry::core
