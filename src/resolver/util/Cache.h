#pragma once
// Interning: one canonical instance per set of equal records, held weakly so that interning never
// keeps a record alive.
#include <memory>

#include "resolver/util/ConcurrentReferenceHashMap.h"

namespace quarry::util {

struct Cache {
  template <class T>
  using Table = concurrentrefhashmap::ConcurrentReferenceHashMap<T, T>;

  // One interning table: capacity 8, load factor 0.75, 16 segments, weak keys and values,
  // keys compared by equality.
  template <class T>
  static std::shared_ptr<Table<T>> createCache() {
    using M = Table<T>;
    return std::make_shared<M>(8, 0.75f, 16, M::ReferenceType::WEAK, M::ReferenceType::WEAK);
  }

  // The canonical instance equal to value: the one already interned, else value itself (then
  // held through the table's handle, which is what is returned and what callers keep).
  template <class T>
  static std::shared_ptr<const T> cacheMethod(Table<T>& table, std::shared_ptr<const T> value) {
    if (!value) throw concurrentrefhashmap::NullPointerException();
    if (auto found = table.get(*value)) return found;
    std::shared_ptr<const T> key = value;
    auto previous = table.putIfAbsent(key, value);
    return previous ? previous : value;
  }
  template <class T>
  static std::shared_ptr<const T> cacheMethod(const std::shared_ptr<Table<T>>& table,
                                              std::shared_ptr<const T> value) {
    if (!table) throw concurrentrefhashmap::NullPointerException();
    return cacheMethod(*table, std::move(value));
  }
};

}  // namespace quarry::util
