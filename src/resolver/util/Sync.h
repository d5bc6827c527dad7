#pragma once
// The effect type class. Code that needs no more than these operations is written against Sync;
// TaskSync, for tasks, is its only instance, one for the whole process.
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "resolver/util/Task.h"
#include "resolver/util/ThreadPool.h"

namespace quarry::util {

class TaskSync {
 public:
  static const TaskSync& instance() {
    static const TaskSync sync;
    return sync;
  }

  // Monad
  template <class T>
  Task<T> point(T v) const {
    return Task<T>::point(std::move(v));
  }
  template <class T, class F>
  auto bind(const Task<T>& fa, F f) const {
    return fa.flatMap(std::move(f));
  }
  template <class T, class F>
  auto map(const Task<T>& fa, F f) const {
    return fa.map(std::move(f));
  }

  // Gather
  template <class T>
  Task<std::vector<T>> gather(std::vector<Task<T>> tasks) const {
    return quarry::util::gather(std::move(tasks));
  }

  // PlatformSync
  template <class C>
  auto schedule(const std::shared_ptr<FixedThreadPool>& pool, C c) const {
    return Task<detail::ResultOf<C>>::schedule(pool, std::move(c));
  }

  // Sync
  template <class C>
  auto delay(C c) const {
    return Task<detail::ResultOf<C>>::delay(std::move(c));
  }
  template <class T, class PF>
  Task<T> handle(const Task<T>& fa, PF pf) const {
    return fa.handle(std::move(pf));
  }
  template <class T>
  Task<T> fromAttempt(Either<std::exception_ptr, T> e) const {
    return Task<T>::fromEither(std::move(e));
  }
  // handle(map(fa, Right), every e -> Left(e)).
  template <class T>
  Task<Either<std::exception_ptr, T>> attempt(const Task<T>& fa) const {
    using E = Either<std::exception_ptr, T>;
    return handle(map(fa, [](const T& v) { return E::right(v); }),
                  [](const std::exception_ptr& e) -> std::optional<E> { return E::left(e); });
  }

  // The fixed pool of daemon threads of the download engine.
  static std::shared_ptr<FixedThreadPool> fixedThreadPool(std::size_t size) {
    return quarry::cache::internal::ThreadUtil::fixedThreadPool(size);
  }

 private:
  TaskSync() = default;
};

// The type-class names under which callers take the instance.
using Monad = TaskSync;
using Gather = TaskSync;
using PlatformSync = TaskSync;
using Sync = TaskSync;

// The blocking side of tasks: scheduling on a pool and the blocking run.
struct PlatformTaskCompanion {
  template <class C>
  static auto schedule(const std::shared_ptr<FixedThreadPool>& pool, C c) {
    return Task<detail::ResultOf<C>>::schedule(pool, std::move(c));
  }
  static const TaskSync& sync() { return TaskSync::instance(); }
};

struct PlatformSyncCompanion {
  static std::shared_ptr<FixedThreadPool> fixedThreadPool(std::size_t size) {
    return TaskSync::fixedThreadPool(size);
  }
};

}  // namespace quarry::util
