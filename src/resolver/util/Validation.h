#pragma once
// Accumulating validation (every error at once) and the two traversals of a sequence.
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "lib/base/TextForms.h"
#include "resolver/util/Either.h"

namespace quarry::util {

// An immutable list with a first element; errors keep the order they were produced in.
template <class E>
struct NonEmptyList {
  E head;
  std::vector<E> tail;

  std::size_t size() const { return 1 + tail.size(); }
  std::vector<E> toList() const {
    std::vector<E> out;
    out.reserve(size());
    out.push_back(head);
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
  }
  void appendAll(const NonEmptyList& o) {
    tail.push_back(o.head);
    tail.insert(tail.end(), o.tail.begin(), o.tail.end());
  }
  bool operator==(const NonEmptyList&) const = default;
  std::string toString() const { return zarn::base::showSeq("List", toList()); }
};

template <class E, class A>
class ValidationNel {
 public:
  using Errors = NonEmptyList<E>;
  using value_type = A;

  explicit ValidationNel(Either<Errors, A> either) : either(std::move(either)) {}

 private:
  // Builds the member in place: no moved-from Either is left to destroy, which also keeps
  // GCC's free-nonheap-object analysis from following the dead alternative.
  struct Left {};
  ValidationNel(Left, Errors errors) : either(Either<Errors, A>::left(std::move(errors))) {}

 public:
  Either<Errors, A> either;

  static ValidationNel fromEither(const Either<E, A>& e) {
    if (e.isLeft()) return failure(e.leftValue());
    return success(e.rightValue());
  }
  static ValidationNel success(A a) {
    return ValidationNel(Either<Errors, A>::right(std::move(a)));
  }
  static ValidationNel failure(E e) { return ValidationNel(Left{}, Errors{std::move(e), {}}); }
  static ValidationNel failures(E first, std::vector<E> more) {
    return ValidationNel(Left{}, Errors{std::move(first), std::move(more)});
  }
  struct SuccessBuilder {
    static ValidationNel apply(A a) { return success(std::move(a)); }
  };
  struct FailureBuilder {
    static ValidationNel apply(E e) { return failure(std::move(e)); }
  };
  struct FailuresBuilder {
    static ValidationNel apply(E first, std::vector<E> more) {
      return failures(std::move(first), std::move(more));
    }
  };

  bool isSuccess() const { return either.isRight(); }
  const A& value() const { return either.rightValue(); }
  const Errors& errors() const { return either.leftValue(); }

  template <class F>
  auto map(F&& f) const -> ValidationNel<E, std::invoke_result_t<F, const A&>> {
    using Out = ValidationNel<E, std::invoke_result_t<F, const A&>>;
    if (!isSuccess()) return Out(Either<Errors, typename Out::value_type>::left(errors()));
    return Out::success(f(value()));
  }

  // All three successes give the triple (receiver, b, c); otherwise the errors of the receiver,
  // then of b, then of c.
  template <class B, class C>
  ValidationNel<E, std::tuple<A, B, C>> zip(const ValidationNel<E, B>& b,
                                            const ValidationNel<E, C>& c) const {
    using Out = ValidationNel<E, std::tuple<A, B, C>>;
    if (isSuccess() && b.isSuccess() && c.isSuccess()) {
      return Out::success(std::make_tuple(value(), b.value(), c.value()));
    }
    std::optional<Errors> acc;
    auto add = [&](bool ok, const Errors* errs) {
      if (ok) return;
      if (!acc) {
        acc = *errs;
      } else {
        acc->appendAll(*errs);
      }
    };
    add(isSuccess(), isSuccess() ? nullptr : &errors());
    add(b.isSuccess(), b.isSuccess() ? nullptr : &b.errors());
    add(c.isSuccess(), c.isSuccess() ? nullptr : &c.errors());
    return Out(Either<Errors, std::tuple<A, B, C>>::left(std::move(*acc)));
  }

  bool operator==(const ValidationNel& o) const { return either == o.either; }
  std::string toString() const { return "ValidationNel(" + either.toString() + ")"; }
};

namespace detail {
template <class T>
struct EitherParts;
template <class L, class R>
struct EitherParts<Either<L, R>> {
  using left = L;
  using right = R;
};
template <class T>
struct ValidationParts;
template <class E, class A>
struct ValidationParts<ValidationNel<E, A>> {
  using error = E;
  using value = A;
};
}  // namespace detail

// Stops at the first left value (f is not called again) or gives every right value in order.
template <class Seq, class F>
auto eitherTraverse(const Seq& seq, F&& f) {
  using Elem = decltype(*std::begin(seq));
  using Res = std::decay_t<std::invoke_result_t<F, Elem>>;
  using L = typename detail::EitherParts<Res>::left;
  using R = typename detail::EitherParts<Res>::right;
  std::vector<R> values;
  for (const auto& e : seq) {
    Res r = f(e);
    if (r.isLeft()) return Either<L, std::vector<R>>::left(r.leftValue());
    values.push_back(r.rightValue());
  }
  return Either<L, std::vector<R>>::right(std::move(values));
}

// Calls f on every element; gives every value in order, or the errors of every failing element.
template <class Seq, class F>
auto validationNelTraverse(const Seq& seq, F&& f) {
  using Elem = decltype(*std::begin(seq));
  using Res = std::decay_t<std::invoke_result_t<F, Elem>>;
  using E = typename detail::ValidationParts<Res>::error;
  using A = typename detail::ValidationParts<Res>::value;
  using Out = ValidationNel<E, std::vector<A>>;
  std::vector<A> values;
  std::optional<NonEmptyList<E>> errors;
  for (const auto& e : seq) {
    Res r = f(e);
    if (r.isSuccess()) {
      if (!errors) values.push_back(r.value());
    } else if (!errors) {
      values.clear();
      errors = r.errors();
    } else {
      errors->appendAll(r.errors());
    }
  }
  if (errors) return Out(Either<NonEmptyList<E>, std::vector<A>>::left(std::move(*errors)));
  return Out::success(std::move(values));
}

struct Traverse {
  // A sequence with the two traversals.
  template <class Seq>
  struct TraverseOps {
    const Seq& seq;
    template <class F>
    auto eitherTraverse(F&& f) const {
      return quarry::util::eitherTraverse(seq, std::forward<F>(f));
    }
    template <class F>
    auto validationNelTraverse(F&& f) const {
      return quarry::util::validationNelTraverse(seq, std::forward<F>(f));
    }
  };
  template <class Seq>
  static TraverseOps<Seq> ops(const Seq& seq) {
    return TraverseOps<Seq>{seq};
  }
};

}  // namespace quarry::util
