#pragma once
// A map that keeps its entries in the order their keys were first inserted: the members of a
// JSON object keep their document order. Putting an existing key replaces its value in place.
// Small maps are searched linearly; from 9 entries on a hash index is kept beside the
// entries. There is no removal.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/base/Exception.h"

namespace vostel::core {

template <class K, class V, class Hash = std::hash<K>, class Eq = std::equal_to<K>>
class LinkedHashMap {
 public:
  using Entry = std::pair<K, V>;
  using const_iterator = typename std::vector<Entry>::const_iterator;
  using iterator = typename std::vector<Entry>::iterator;

  LinkedHashMap() = default;

  // Stores v under k; returns true when k was new.
  template <class KK, class VV>
  bool put(KK&& k, VV&& v) {
    if (slots_.empty()) {
      if (Entry* e = findLinear(k)) {
        e->second = std::forward<VV>(v);
        return false;
      }
      entries_.emplace_back(std::forward<KK>(k), std::forward<VV>(v));
      if (entries_.size() > kLinearMax) indexNew(0);
      return true;
    }
    std::size_t h = Hash{}(k);
    if (Entry* e = findEntry(k, h)) {
      e->second = std::forward<VV>(v);
      return false;
    }
    entries_.emplace_back(std::forward<KK>(k), std::forward<VV>(v));
    indexNew(h);
    return true;
  }

  // Appends without looking for an earlier entry; the caller knows the key is new.
  template <class KK, class VV>
  void putNew(KK&& k, VV&& v) {
    entries_.emplace_back(std::forward<KK>(k), std::forward<VV>(v));
    if (!slots_.empty() || entries_.size() > kLinearMax) indexNew(Hash{}(entries_.back().first));
  }

  template <class KK>
  const V* get(const KK& k) const {
    return const_cast<LinkedHashMap*>(this)->get(k);
  }
  template <class KK>
  V* get(const KK& k) {
    Entry* e = slots_.empty() ? findLinear(k) : findEntry(k, Hash{}(k));
    return e ? &e->second : nullptr;
  }
  template <class KK>
  bool contains(const KK& k) const {
    return get(k) != nullptr;
  }
  // The value under k; a missing key fails with zarn::base::NoSuchElement, "key not found: "
  // and the key's text.
  template <class KK>
  const V& apply(const KK& k) const {
    if (const V* v = get(k)) return *v;
    throw zarn::base::NoSuchElement("key not found: " + keyText(k));
  }

  std::size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }
  const_iterator begin() const noexcept { return entries_.begin(); }
  const_iterator end() const noexcept { return entries_.end(); }
  iterator begin() noexcept { return entries_.begin(); }
  iterator end() noexcept { return entries_.end(); }
  const std::vector<Entry>& entries() const noexcept { return entries_; }
  std::vector<Entry>& entries() noexcept { return entries_; }
  void reserve(std::size_t n) { entries_.reserve(n); }

  // "Map(k -> v, ...)" in insertion order.
  std::string toString() const {
    std::string out = "Map(";
    bool first = true;
    for (const auto& e : entries_) {
      if (!first) out += ", ";
      first = false;
      out += keyText(e.first);
      out += " -> ";
      out += valueText(e.second);
    }
    return out + ")";
  }

  // Equal when both hold the same key-value entries, in any order.
  bool operator==(const LinkedHashMap& o) const {
    if (size() != o.size()) return false;
    for (const auto& e : entries_) {
      const V* v = o.get(e.first);
      if (!v || !(*v == e.second)) return false;
    }
    return true;
  }

 private:
  static constexpr std::size_t kLinearMax = 8;

  template <class X>
  static std::string valueText(const X& v) {
    if constexpr (std::is_constructible_v<std::string, const X&>) {
      return std::string(v);
    } else if constexpr (std::is_arithmetic_v<X>) {
      return std::to_string(v);
    } else {
      return v.toString();
    }
  }

  template <class KK>
  static std::string keyText(const KK& k) {
    if constexpr (std::is_constructible_v<std::string, const KK&>) {
      return std::string(k);
    } else {
      return k.toString();
    }
  }

  template <class KK>
  Entry* findLinear(const KK& k) {
    for (auto& e : entries_) {
      if (Eq{}(e.first, k)) return &e;
    }
    return nullptr;
  }

  template <class KK>
  Entry* findEntry(const KK& k, std::size_t h) {
    if (slots_.empty()) return findLinear(k);
    std::size_t mask = slots_.size() - 1;
    for (std::size_t s = h & mask;; s = (s + 1) & mask) {
      std::uint32_t slot = slots_[s];
      if (slot == 0) return nullptr;
      Entry& e = entries_[slot - 1];
      if (Eq{}(e.first, k)) return &e;
    }
  }

  // Adds the last entry to the index, building or growing the index as needed.
  void indexNew(std::size_t h) {
    if (slots_.empty() || entries_.size() * 2 > slots_.size()) {
      std::size_t cap = 32;
      while (cap < entries_.size() * 4) cap <<= 1;
      slots_.assign(cap, 0);
      for (std::size_t i = 0; i < entries_.size(); ++i) {
        insertSlot(Hash{}(entries_[i].first), static_cast<std::uint32_t>(i + 1));
      }
      return;
    }
    insertSlot(h, static_cast<std::uint32_t>(entries_.size()));
  }
  void insertSlot(std::size_t h, std::uint32_t v) {
    std::size_t mask = slots_.size() - 1;
    std::size_t s = h & mask;
    while (slots_[s] != 0) s = (s + 1) & mask;
    slots_[s] = v;
  }

  std::vector<Entry> entries_;
  std::vector<std::uint32_t> slots_;  // 0 = empty, else entry index + 1
};

}  // namespace vostel::core
