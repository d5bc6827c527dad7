/*
 * Wraps a task of an either and builds new tasks from it; calling a combinator runs nothing. The
 * mapping methods hand run to Monad's map and change one side with a plain function, while
 * flatMap, leftFlatMap and orElse use bind to continue with a second EitherT's task. A caller
 * composes these steps and finally runs the task held in run.
 */
#pragma once
// An effect whose value is either an expected error (left) or a result (right). Failures of the
// effect stay failures; left values pass the steps that follow without running them.
#include <functional>
#include <string>
#include <type_traits>
#include <utility>

#include "resolver/util/Either.h"
#include "resolver/util/Sync.h"
#include "resolver/util/Task.h"

namespace quarry::util {

template <class L, class R>
class EitherT;

namespace detail {
template <class T>
struct IsEitherT : std::false_type {};
// Matches only the bare type, so a function returning a reference to an EitherT fails the
// static_asserts below.
template <class L, class R>
struct IsEitherT<EitherT<L, R>> : std::true_type {};
}  // namespace detail

template <class L, class R>
class EitherT {
 public:
  using left_type = L;
  using right_type = R;
  using Value = Either<L, R>;

  explicit EitherT(Task<Value> run) : run(std::move(run)) {}

  Task<Value> run;

  static EitherT point(R r, const Monad& M = Monad::instance()) {
    return EitherT(M.point(Value::right(std::move(r))));
  }

  // Lifts a plain either.
  struct FromEither {
    static EitherT apply(Value e, const Monad& M = Monad::instance()) {
      return EitherT(M.point(std::move(e)));
    }
  };
  static EitherT fromEither(Value e, const Monad& M = Monad::instance()) {
    return FromEither::apply(std::move(e), M);
  }

  template <class F>
  auto map(F f, const Monad& M = Monad::instance()) const {
    using R2 = std::invoke_result_t<F, const R&>;
    using Out = Either<L, R2>;
    // Task::map copies the function for each run, so state that f changes in one run does not
    // carry over to the next.
    return EitherT<L, R2>(M.map(run, [f = std::move(f)](const Value& v) mutable -> Out {
      if (v.isLeft()) return Out::left(v.leftValue());
      return Out::right(f(v.rightValue()));
    }));
  }

  template <class F>
  auto leftMap(F f, const Monad& M = Monad::instance()) const {
    using L2 = std::invoke_result_t<F, const L&>;
    using Out = Either<L2, R>;
    return EitherT<L2, R>(M.map(run, [f = std::move(f)](const Value& v) mutable -> Out {
      if (v.isLeft()) return Out::left(f(v.leftValue()));
      return Out::right(v.rightValue());
    }));
  }

  // f: R -> EitherT<L, R2>.
  template <class F>
  auto flatMap(F f, const Monad& M = Monad::instance()) const {
    using Next = std::invoke_result_t<F, const R&>;
    static_assert(detail::IsEitherT<Next>::value, "flatMap needs a function giving an EitherT");
    using Out = typename Next::Value;
    // M is captured by reference and used when the task runs, so a Monad passed in must outlive
    // the returned task. If f throws, the task fails; the exception does not become a left.
    return Next(M.bind(run, [f = std::move(f), &M](const Value& v) mutable -> Task<Out> {
      // The left is rebuilt because the right type changes from R to R2.
      if (v.isLeft()) return M.point(Out::left(v.leftValue()));
      // Handing back the inner run flattens the result: right(3) with an f that gives left(e) ends
      // as left(e), not as a nested either.
      return f(v.rightValue()).run;
    }));
  }

  // f: L -> EitherT<L2, R>.
  template <class F>
  auto leftFlatMap(F f, const Monad& M = Monad::instance()) const {
    using Next = std::invoke_result_t<F, const L&>;
    static_assert(detail::IsEitherT<Next>::value, "leftFlatMap needs a function giving an EitherT");
    using Out = typename Next::Value;
    return Next(M.bind(run, [f = std::move(f), &M](const Value& v) mutable -> Task<Out> {
      if (v.isLeft()) return f(v.leftValue()).run;
      return M.point(Out::right(v.rightValue()));
    }));
  }

  // alternative: () -> EitherT<L2, R>, evaluated on every left value and only then.
  template <class A>
  auto orElse(A alternative, const Monad& M = Monad::instance()) const {
    using Next = std::invoke_result_t<A>;
    static_assert(detail::IsEitherT<Next>::value, "orElse needs an alternative giving an EitherT");
    using Out = typename Next::Value;
    // The alternative takes no argument, so the original left value is dropped; use leftFlatMap
    // when it is needed.
    return Next(M.bind(run, [a = std::move(alternative), &M](const Value& v) mutable -> Task<Out> {
      if (v.isLeft()) return a().run;
      return M.point(Out::right(v.rightValue()));
    }));
  }

  // Compares task identity, not results: copies are equal, but two separate point(1) calls are
  // not.
  bool operator==(const EitherT& o) const { return run == o.run; }
  std::size_t hashCode() const noexcept { return run.hashCode(); }
  std::string toString() const { return "EitherT(" + run.toString() + ")"; }
};

}  // namespace quarry::util
