#pragma once
// The resolver's deferred effect: a task describes work and does nothing until it is run on an
// execution context; every run does the whole work again (nothing is memoised), except that
// Task::point makes its completed future once.
#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "lib/base/Exception.h"
#include "resolver/util/Either.h"
#include "resolver/util/Future.h"
#include "resolver/util/ThreadPool.h"

namespace quarry::util {

// Code that could not be loaded, linked or initialised. Such errors do not travel through tasks
// as they are: delay computations and flatMap functions replace them by Task::WrappedException.
class LinkageError : public zarn::base::Exception {
 public:
  using Exception::Exception;
  std::string_view typeName() const noexcept override { return "java.lang.LinkageError"; }
};

template <class T>
class Task;
class TaskWrappedException;

namespace detail {
template <class T>
struct IsTask : std::false_type {};
template <class T>
struct IsTask<Task<T>> : std::true_type {};

// void results become Unit so that every task carries a value.
template <class F, class... A>
using ResultOf = std::conditional_t<std::is_void_v<std::invoke_result_t<F, A...>>, Unit,
                                    std::invoke_result_t<F, A...>>;

template <class F, class... A>
ResultOf<F, A...> invokeUnit(F& f, A&&... a) {
  if constexpr (std::is_void_v<std::invoke_result_t<F, A...>>) {
    std::invoke(f, std::forward<A>(a)...);
    return Unit{};
  } else {
    return std::invoke(f, std::forward<A>(a)...);
  }
}

// Runs an internal step that must not fail on its own; a failure it throws anyway is routed to
// the promise so that nothing stays pending.
template <class T, class F>
void guarded(const Promise<T>& p, F&& f) noexcept {
  try {
    f();
  } catch (...) {
    p.failure(std::current_exception());
  }
}

// Links a future to a promise: the promise completes as the future does, on the completing thread.
template <class T>
void link(const Future<T>& from, const Promise<T>& to) {
  from.onComplete(InlineExecutionContext::instance(), [to](const typename Future<T>::Outcome& o) {
    if (o.index() == 1) {
      to.failure(std::get<1>(o));
    } else {
      to.success(std::get<0>(o));
    }
  });
}
}  // namespace detail

template <class T>
class Task {
 public:
  using value_type = T;
  using Function = std::function<Future<T>(const ExecutionContextPtr&)>;

  // Raised in place of an error of the linkage family; its cause is that error and its message
  // the cause's text form. Not a zarn::base::Exception: it stands beside ordinary failures.
  using WrappedException = TaskWrappedException;

  explicit Task(std::shared_ptr<const Function> value) : value(std::move(value)) {}
  explicit Task(Function f) : value(std::make_shared<const Function>(std::move(f))) {}

  // The one field: the function from an execution context to a future of the result.
  std::shared_ptr<const Function> value;

  // One run: the same as applying value to ec.
  Future<T> future(const ExecutionContextPtr& ec) const;

  // A task of an already known value; its completed future is made once, here.
  static Task point(T v) {
    auto fut = Future<T>::successful(std::move(v));
    return Task([fut](const ExecutionContextPtr&) { return fut; });
  }

  // Evaluates c on ec, once per run.
  template <class C>
  static Task delay(C c);

  static Task fail(std::exception_ptr error) {
    return Task([error](const ExecutionContextPtr&) { return Future<T>::failed(error); });
  }
  template <class E>
  requires(!std::is_same_v<std::decay_t<E>, std::exception_ptr>) static Task fail(E error) {
    return fail(std::make_exception_ptr(std::move(error)));
  }

  static Task fromEither(Either<std::exception_ptr, T> e) {
    return Task([e](const ExecutionContextPtr&) {
      if (e.isLeft()) return Future<T>::failed(e.leftValue());
      return Future<T>::successful(e.rightValue());
    });
  }

  // Runs c on pool (the pool's own context, whatever context the run was given).
  template <class C>
  static Task schedule(const std::shared_ptr<FixedThreadPool>& pool, C c);

  template <class F>
  auto map(F f) const -> Task<detail::ResultOf<F, const T&>>;

  template <class F>
  auto flatMap(F f) const -> std::invoke_result_t<F, const T&>;

  // pf gives a value for the failures it accepts and nothing for the others.
  template <class PF>
  Task handle(PF pf) const;

  // Always succeeds: Right(v) for a success with v, Left(e) for a failure with e.
  Task<Either<std::exception_ptr, T>> attempt() const;

  // Runs once on ec and waits for the outcome without a time limit; rethrows the very failure.
  // The waiting goes through ec, which may give the calling thread the run's work meanwhile.
  T unsafeRun(const ExecutionContextPtr& ec) const {
    Future<T> outcome;
    ec->runAndWait([&] {
      outcome = future(ec);
      Promise<Unit> done;
      outcome.onComplete(InlineExecutionContext::instance(),
                         [done](const typename Future<T>::Outcome&) { done.success(Unit{}); });
      return done.future();
    });
    return outcome.get();
  }

  // Identity of the function object.
  bool operator==(const Task& o) const noexcept { return value == o.value; }
  std::size_t hashCode() const noexcept { return std::hash<const void*>()(value.get()); }
  std::string toString() const { return "Task(<function1>)"; }
};

class TaskWrappedException : public std::exception {
 public:
  explicit TaskWrappedException(std::exception_ptr cause);
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const noexcept { return message_; }
  const std::exception_ptr& cause() const noexcept { return cause_; }
  std::string_view typeName() const noexcept { return "quarry.util.Task$WrappedException"; }
  std::string toString() const { return std::string(typeName()) + ": " + message_; }

 private:
  std::exception_ptr cause_;
  std::string message_;
};

// Evaluates c; an error of the linkage family comes out as Task::WrappedException.
template <class C>
auto wrap(C&& c) -> decltype(c()) {
  try {
    return c();
  } catch (const LinkageError&) {
    throw TaskWrappedException(std::current_exception());
  }
}

template <class T>
Future<T> Task<T>::future(const ExecutionContextPtr& ec) const {
  try {
    return (*value)(ec);
  } catch (...) {
    // A task function that throws instead of returning a failed future.
    return Future<T>::failed(std::current_exception());
  }
}

template <class T>
template <class C>
Task<T> Task<T>::delay(C c) {
  return Task([c = std::move(c)](const ExecutionContextPtr& ec) mutable {
    Promise<T> p;
    try {
      ec->execute([p, fn = c]() mutable {
        p.completeWith([&]() -> T { return wrap([&]() -> T { return detail::invokeUnit(fn); }); });
      });
    } catch (...) {
      p.failure(std::current_exception());
    }
    return p.future();
  });
}

template <class T>
template <class C>
Task<T> Task<T>::schedule(const std::shared_ptr<FixedThreadPool>& pool, C c) {
  ExecutionContextPtr poolContext = pool;
  return Task([poolContext, c = std::move(c)](const ExecutionContextPtr&) mutable {
    Promise<T> p;
    try {
      poolContext->execute(
          [p, fn = c]() mutable { p.completeWith([&]() -> T { return detail::invokeUnit(fn); }); });
    } catch (...) {
      p.failure(std::current_exception());
    }
    return p.future();
  });
}

template <class T>
template <class F>
auto Task<T>::map(F f) const -> Task<detail::ResultOf<F, const T&>> {
  using U = detail::ResultOf<F, const T&>;
  auto self = *this;
  return Task<U>([self, f = std::move(f)](const ExecutionContextPtr& ec) {
    Promise<U> p;
    detail::guarded(p, [&] {
      self.future(ec).onComplete(ec, [p, fn = f](const typename Future<T>::Outcome& o) mutable {
        if (o.index() == 1) {
          p.failure(std::get<1>(o));
        } else {
          p.completeWith([&]() -> U { return detail::invokeUnit(fn, std::get<0>(o)); });
        }
      });
    });
    return p.future();
  });
}

template <class T>
template <class F>
auto Task<T>::flatMap(F f) const -> std::invoke_result_t<F, const T&> {
  using Next = std::invoke_result_t<F, const T&>;
  static_assert(detail::IsTask<Next>::value, "flatMap needs a function that returns a task");
  using U = typename Next::value_type;
  auto self = *this;
  return Next([self, f = std::move(f)](const ExecutionContextPtr& ec) {
    Promise<U> p;
    detail::guarded(p, [&] {
      self.future(ec).onComplete(ec, [p, fn = f, ec](const typename Future<T>::Outcome& o) mutable {
        if (o.index() == 1) {
          p.failure(std::get<1>(o));
          return;
        }
        std::optional<Next> next;
        try {
          next.emplace(wrap([&]() -> Next { return fn(std::get<0>(o)); }));
        } catch (...) {
          p.failure(std::current_exception());
          return;
        }
        detail::guarded(p, [&] { detail::link(next->future(ec), p); });
      });
    });
    return p.future();
  });
}

template <class T>
template <class PF>
Task<T> Task<T>::handle(PF pf) const {
  auto self = *this;
  return Task([self, pf = std::move(pf)](const ExecutionContextPtr& ec) {
    Promise<T> p;
    detail::guarded(p, [&] {
      self.future(ec).onComplete(ec, [p, fn = pf](const typename Future<T>::Outcome& o) mutable {
        if (o.index() == 0) {
          p.success(std::get<0>(o));
          return;
        }
        const std::exception_ptr& e = std::get<1>(o);
        try {
          std::optional<T> recovered = fn(e);
          if (recovered) {
            p.success(std::move(*recovered));
          } else {
            p.failure(e);
          }
        } catch (...) {
          p.failure(std::current_exception());
        }
      });
    });
    return p.future();
  });
}

template <class T>
Task<Either<std::exception_ptr, T>> Task<T>::attempt() const {
  using E = Either<std::exception_ptr, T>;
  return map([](const T& v) { return E::right(v); })
      .handle([](const std::exception_ptr& e) -> std::optional<E> { return E::left(e); });
}

// Runs every task at once, in order, and yields their results in that order; fails with the
// first failure as soon as it is known, leaving the others to run to their end.
template <class T>
Task<std::vector<T>> gather(std::vector<Task<T>> tasks) {
  return Task<std::vector<T>>([tasks = std::move(tasks)](const ExecutionContextPtr& ec) {
    using Result = std::vector<T>;
    if (tasks.empty()) return Future<Result>::successful(Result{});
    struct Collect {
      std::mutex mutex;
      std::vector<std::optional<T>> slots;
      std::size_t remaining;
    };
    auto c = std::make_shared<Collect>();
    c->slots.resize(tasks.size());
    c->remaining = tasks.size();
    std::vector<Future<T>> started;
    started.reserve(tasks.size());
    for (const auto& t : tasks) started.push_back(t.future(ec));
    Promise<Result> p;
    for (std::size_t i = 0; i < started.size(); ++i) {
      detail::guarded(p, [&] {
        started[i].onComplete(InlineExecutionContext::instance(),
                              [p, c, i](const typename Future<T>::Outcome& o) {
                                if (o.index() == 1) {
                                  p.failure(std::get<1>(o));
                                  return;
                                }
                                bool done = false;
                                {
                                  std::lock_guard lock(c->mutex);
                                  c->slots[i].emplace(std::get<0>(o));
                                  done = --c->remaining == 0;
                                }
                                if (done) {
                                  detail::guarded(p, [&] {
                                    Result out;
                                    out.reserve(c->slots.size());
                                    for (auto& s : c->slots) out.push_back(std::move(*s));
                                    p.success(std::move(out));
                                  });
                                }
                              });
      });
    }
    return p.future();
  });
}

}  // namespace quarry::util
