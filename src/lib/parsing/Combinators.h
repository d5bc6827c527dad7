#pragma once
// The combinators a grammar is written with. Each parser is a small value type whose call
// operator drives the run state by the runtime's protocol; the values of compound parsers are
// combined by the strategies of Implicits.h.
//
//   lit(u"x")                 the text x                          no value
//   charsWhileIn(u" \t", 1)   a run of these characters            no value
//   charsWhileNotIn(u"'", 0)  a run of other characters            no value
//   AnyChar, End              one character; the end of the input  no value
//   seq(a, b, ...)            a ~ b ~ ...                          values joined (Implicits)
//   cutSeq(a, b)              a ~/ b: after a, no backtracking     values joined
//   a | b | c                 the first that matches               the branch's value
//   rep(p, min), rep(p, min, sep)                                  a std::vector of p's values
//   opt(p)                    p.?                                  std::optional of p's value
//   capture(p)                p.!                                  the matched std::u16string
//   map(p, f)                 p.map(f)                             f of p's value
//   rule("name", p)           a named rule (names show in verbose failures)
//   RuleRef<T>                a rule defined later, for recursion (refer to it through self())
//
//   auto word = capture(charsWhileNotIn(u" ", 1));
//   auto words = seq(rep(word, 0, lit(u" ")), End);
//   auto r = parse(ParserInputSource::fromUtf8("a b"), words);   // Parsed<std::vector<...>>
#include <any>
#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "lib/base/Exception.h"
#include "lib/parsing/Implicits.h"
#include "lib/parsing/Msgs.h"
#include "lib/parsing/Parsed.h"
#include "lib/parsing/ParsingRun.h"

namespace wendlar {

template <class P>
concept IsParser = requires(const P& p, ParsingRun& r) {
  typename P::value_type;
  { p(r) } -> std::same_as<ParsingRun&>;
};

template <class P>
using ValueOf = typename std::remove_cvref_t<P>::value_type;

namespace detail {
template <class T>
T takeValue(ParsingRun& r) {
  if constexpr (std::is_same_v<T, Unit>)
    return Unit{};
  else
    return std::any_cast<T>(std::move(r.successValue));
}
template <class T>
std::any toAny(T v) {
  if constexpr (std::is_same_v<T, Unit>)
    return std::any();
  else
    return std::any(std::move(v));
}
}  // namespace detail

// ---- Terminals ----

struct AnyCharP {
  using value_type = Unit;
  ParsingRun& operator()(ParsingRun& r) const;
};
// Any one character; fails at the end of the input without moving.
inline constexpr AnyCharP AnyChar{};

struct EndP {
  using value_type = Unit;
  ParsingRun& operator()(ParsingRun& r) const;
};
// Succeeds, consuming nothing, only at the end of the input.
inline constexpr EndP End{};

struct LiteralP {
  using value_type = Unit;
  std::u16string text;
  ParsingRun& operator()(ParsingRun& r) const;
};
inline LiteralP lit(std::u16string_view text) { return LiteralP{std::u16string(text)}; }

// A run of at least min characters that satisfy pred, as long as possible.
template <class Pred>
struct CharsWhileP {
  using value_type = Unit;
  Pred pred;
  std::int32_t min;
  std::string name;
  ParsingRun& operator()(ParsingRun& r) const {
    std::int32_t start = r.index;
    std::int32_t i = start;
    const IndexedParserInput& in = *r.input;
    while (in.isReachable(i) && pred(in.apply(i))) ++i;
    if (i - start >= min)
      r.freshSuccessUnit(i);
    else
      r.freshFailure();
    if (r.verboseFailures) {
      std::string n = name;
      r.reportTerminalMsg(start, internal::Msgs::fromFunction([n] { return n; }));
    }
    return r;
  }
};
template <class Pred>
CharsWhileP<Pred> charsWhile(Pred pred, std::int32_t min = 1, std::string name = "chars-while") {
  return CharsWhileP<Pred>{std::move(pred), min, std::move(name)};
}

struct InSet {
  std::u16string set;
  bool operator()(char16_t c) const { return set.find(c) != std::u16string::npos; }
};
struct NotInSet {
  std::u16string set;
  bool operator()(char16_t c) const { return set.find(c) == std::u16string::npos; }
};
inline CharsWhileP<InSet> charsWhileIn(std::u16string_view set, std::int32_t min = 1) {
  return CharsWhileP<InSet>{
      InSet{std::u16string(set)}, min,
      "chars-while-in(" + internal::Util::literalize(set) + ", " + std::to_string(min) + ")"};
}
inline CharsWhileP<NotInSet> charsWhileNotIn(std::u16string_view set, std::int32_t min = 1) {
  return CharsWhileP<NotInSet>{
      NotInSet{std::u16string(set)}, min,
      "chars-while-not-in(" + internal::Util::literalize(set) + ", " + std::to_string(min) + ")"};
}

// ---- Sequence: a ~ b, and the cutting form a ~/ b ----

template <bool Cut, class A, class B>
struct SeqP {
  using Seq = Implicits::Sequencer<ValueOf<A>, ValueOf<B>>;
  using value_type = typename Seq::type;
  A a;
  B b;
  ParsingRun& operator()(ParsingRun& r) const {
    a(r);
    if (!r.isSuccess) return r;
    ValueOf<A> lhs = detail::takeValue<ValueOf<A>>(r);
    internal::Msgs lhsMsg, lhsAgg;
    if (r.verboseFailures) {
      lhsMsg = r.shortMsg;
      lhsAgg = r.aggregateMsgs;
    }
    std::int32_t preRhs = r.index;
    if constexpr (Cut) r.cut = true;
    b(r);
    if (!r.isSuccess) {
      if constexpr (Cut) r.cut = true;
    } else {
      r.freshSuccess(
          detail::toAny<value_type>(Seq::apply(std::move(lhs), detail::takeValue<ValueOf<B>>(r))),
          r.index);
      if (r.index > preRhs && r.checkForDrop()) r.input->dropBuffer(r.index);
    }
    if (r.verboseFailures)
      r.reportAggregateMsg(internal::Util::joinBinOp(lhsMsg, r.shortMsg), r.aggregateMsgs + lhsAgg,
                           preRhs == r.traceIndex);
    return r;
  }
};
template <IsParser A, IsParser B>
SeqP<false, A, B> seq(A a, B b) {
  return {std::move(a), std::move(b)};
}
template <IsParser A, IsParser B>
SeqP<true, A, B> cutSeq(A a, B b) {
  return {std::move(a), std::move(b)};
}
template <IsParser A, IsParser B, IsParser... Rest>
auto seq(A a, B b, Rest... rest) {
  return seq(seq(std::move(a), std::move(b)), std::move(rest)...);
}

// ---- Alternative: a | b | ... ----

template <class... Ps>
struct AltP {
  using value_type = ValueOf<std::tuple_element_t<0, std::tuple<Ps...>>>;
  static_assert((std::is_same_v<value_type, ValueOf<Ps>> && ...),
                "alternatives must yield the same type");
  std::tuple<Ps...> ps;

  ParsingRun& operator()(ParsingRun& r) const {
    bool saved = r.cut;
    std::int32_t start = r.index;
    internal::Msgs shorts, aggs;
    branch<0>(r, saved, start, shorts, aggs);
    return r;
  }

 private:
  template <std::size_t I>
  void branch(ParsingRun& r, bool saved, std::int32_t start, internal::Msgs& shorts,
              internal::Msgs& aggs) const {
    r.cut = false;
    std::get<I>(ps)(r);
    if (r.isSuccess) {
      r.cut = r.cut || saved;
      return;
    }
    if (r.cut) return;
    if constexpr (I + 1 < sizeof...(Ps)) {
      r.index = start;
      if (r.verboseFailures) {
        shorts = r.shortMsg + shorts;
        aggs = r.aggregateMsgs + aggs;
        r.reportAggregateMsg(r.shortMsg, r.aggregateMsgs, false);
      }
      branch<I + 1>(r, saved, start, shorts, aggs);
    } else {
      internal::Msgs lastShort = r.shortMsg, lastAgg = r.aggregateMsgs;
      r.freshFailure();
      r.index = start;
      r.cut = r.cut || saved;
      if (r.verboseFailures) r.reportAggregateMsg(lastShort + shorts, lastAgg + aggs, false);
    }
  }
};

template <IsParser A, IsParser B>
AltP<A, B> operator|(A a, B b) {
  return AltP<A, B>{std::tuple<A, B>(std::move(a), std::move(b))};
}
template <class... Ps, IsParser B>
AltP<Ps..., B> operator|(AltP<Ps...> a, B b) {
  return AltP<Ps..., B>{std::tuple_cat(std::move(a.ps), std::tuple<B>(std::move(b)))};
}

// ---- Repetition: p.rep(min), optionally with a separator ----

struct NoSep {
  using value_type = Unit;
  ParsingRun& operator()(ParsingRun& r) const { return r; }
};

template <class P, class S>
struct RepP {
  using R = Implicits::Repeater<ValueOf<P>>;
  using value_type = typename R::type;
  P p;
  S sep;
  std::int32_t min;

  ParsingRun& operator()(ParsingRun& r) const {
    constexpr bool hasSep = !std::is_same_v<S, NoSep>;
    auto acc = R::initial();
    std::int32_t start = r.index;
    std::int32_t count = 0;
    bool precut = false;
    bool outerCut = r.cut;
    std::optional<internal::Msgs> lastAgg, sepMsg;

    auto endAt = [&](std::int32_t e) -> ParsingRun& {
      if (count < min) {
        r.augmentFailure(e, outerCut);
      } else {
        r.freshSuccess(detail::toAny<value_type>(R::result(acc)), e);
        r.cut = outerCut;
      }
      return r;
    };

    while (true) {
      r.cut = precut || (count < min && outerCut);
      p(r);
      if (!r.isSuccess) {
        if (r.verboseFailures)
          internal::Util::reportParseMsgInRep(start, min, r, sepMsg, r.shortMsg, lastAgg,
                                              precut || r.cut);
        if (r.cut) return r;
        return endAt(start);
      }
      R::accumulate(detail::takeValue<ValueOf<P>>(r), acc);
      std::int32_t after = r.index;
      outerCut = outerCut || r.cut;
      ++count;
      r.cut = false;
      if (r.verboseFailures) lastAgg = r.aggregateMsgs;
      if constexpr (!hasSep) {
        start = after;
        precut = false;
        continue;
      } else {
        internal::Msgs elementShort = r.shortMsg, elementAgg = r.aggregateMsgs;
        sep(r);
        if (r.isSuccess) {
          start = after;
          precut = r.cut;
          outerCut = outerCut || r.cut;
          if (r.verboseFailures) sepMsg = r.shortMsg;
          continue;
        }
        bool sepCut = r.cut;
        if (r.verboseFailures)
          internal::Util::reportParseMsgInRep(start, min, r, std::nullopt, elementShort, elementAgg,
                                              true);
        if (sepCut) return r.augmentFailure(after, outerCut || sepCut);
        return endAt(after);
      }
    }
  }
};
template <IsParser P>
RepP<P, NoSep> rep(P p, std::int32_t min = 0) {
  return {std::move(p), NoSep{}, min};
}
template <IsParser P, IsParser S>
RepP<P, S> rep(P p, std::int32_t min, S sep) {
  return {std::move(p), std::move(sep), min};
}

// ---- Optional: p.? ----

template <class P>
struct OptP {
  using O = Implicits::Optioner<ValueOf<P>>;
  using value_type = typename O::type;
  P p;
  ParsingRun& operator()(ParsingRun& r) const {
    bool saved = r.cut;
    r.cut = false;
    std::int32_t start = r.index;
    p(r);
    if (r.isSuccess) {
      r.freshSuccess(detail::toAny<value_type>(O::some(detail::takeValue<ValueOf<P>>(r))), r.index);
      r.cut = r.cut || saved;
      return r;
    }
    if (r.verboseFailures) {
      internal::Msgs inner = r.shortMsg;
      r.reportAggregateMsg(internal::Msgs::fromFunction([inner] { return inner.render() + ".?"; }),
                           r.aggregateMsgs, false);
    }
    if (r.cut) return r;
    r.freshSuccess(detail::toAny<value_type>(O::none()), start);
    r.cut = saved;
    return r;
  }
};
template <IsParser P>
OptP<P> opt(P p) {
  return {std::move(p)};
}

// ---- Capture: p.! gives the matched text ----

template <class P>
struct CaptureP {
  using value_type = std::u16string;
  P p;
  ParsingRun& operator()(ParsingRun& r) const {
    bool saved = r.noDropBuffer;
    r.noDropBuffer = true;
    std::int32_t start = r.index;
    p(r);
    r.noDropBuffer = saved;
    if (r.isSuccess) r.successValue = r.input->slice(start, r.index);
    return r;
  }
};
template <IsParser P>
CaptureP<P> capture(P p) {
  return {std::move(p)};
}

// ---- Mapping: p.map(f) ----

template <class P, class F>
struct MapP {
  using value_type = std::invoke_result_t<const F&, ValueOf<P>>;
  P p;
  F f;
  ParsingRun& operator()(ParsingRun& r) const {
    p(r);
    if (r.isSuccess)
      r.successValue = detail::toAny<value_type>(f(detail::takeValue<ValueOf<P>>(r)));
    return r;
  }
};
template <IsParser P, class F>
MapP<P, F> map(P p, F f) {
  return {std::move(p), std::move(f)};
}

// ---- Named rule ----

template <class P>
struct RuleP {
  using value_type = ValueOf<P>;
  std::string name;
  P body;
  ParsingRun& operator()(ParsingRun& r) const {
    std::int32_t start = r.index;
    body(r);
    if (r.verboseFailures) {
      std::string n = name;
      r.reportAggregateMsg(internal::Msgs::fromFunction([n] { return n; }), r.aggregateMsgs,
                           start < r.traceIndex);
      if (!r.isSuccess) r.failureStack.insert(r.failureStack.begin(), {name, start});
    }
    return r;
  }
};
template <IsParser P>
RuleP<P> rule(std::string name, P body) {
  return {std::move(name), std::move(body)};
}

// A rule that can be referred to before it is defined, for recursive grammars. The rule owns
// its definition; inside the definition refer to it through self(), which does not own it, so
// that the grammar forms no ownership cycle.
template <class T>
class RuleSelf;

template <class T>
class RuleRef {
 public:
  using value_type = T;
  explicit RuleRef(std::string name)
      : name_(std::move(name)), impl_(std::make_shared<ParserFn>()) {}
  template <IsParser P>
  void define(P body) {
    static_assert(std::is_same_v<ValueOf<P>, T>);
    *impl_ = rule(name_, std::move(body));
  }
  RuleSelf<T> self() const { return RuleSelf<T>(impl_); }
  ParsingRun& operator()(ParsingRun& r) const {
    if (!*impl_) throw zarn::base::IllegalState("rule " + name_ + " used before it was defined");
    return (*impl_)(r);
  }

 private:
  std::string name_;
  std::shared_ptr<ParserFn> impl_;
};

template <class T>
class RuleSelf {
 public:
  using value_type = T;
  explicit RuleSelf(const std::shared_ptr<ParserFn>& impl) : impl_(impl) {}
  ParsingRun& operator()(ParsingRun& r) const {
    auto impl = impl_.lock();
    if (!impl || !*impl) throw zarn::base::IllegalState("recursive rule used outside its grammar");
    return (*impl)(r);
  }

 private:
  std::weak_ptr<ParserFn> impl_;
};

// ---- Parse entry ----

class ParserInputSource {
 public:
  static ParserInputSource fromParserInput(std::u16string text) {
    return ParserInputSource(std::move(text));
  }
  static ParserInputSource fromUtf8(std::string_view text);

  template <class F>
  auto parseThrough(F&& f) const {
    return f(std::make_shared<const IndexedParserInput>(text_));
  }

 private:
  explicit ParserInputSource(std::u16string text) : text_(std::move(text)) {}
  std::u16string text_;
};

template <IsParser P>
ParsingRun parseInputRaw(std::shared_ptr<const IndexedParserInput> input, const P& parser,
                         bool verboseFailures, std::int32_t startIndex, std::int32_t traceIndex) {
  ParsingRun run(std::move(input), startIndex, ParserFn(parser), traceIndex, verboseFailures);
  parser(run);
  return run;
}

template <IsParser P>
Parsed<ValueOf<P>> parse(const ParserInputSource& input, const P& parser,
                         bool verboseFailures = false, std::int32_t startIndex = 0) {
  return input.parseThrough([&](std::shared_ptr<const IndexedParserInput> in) {
    ParsingRun run = parseInputRaw(std::move(in), parser, verboseFailures, startIndex, -1);
    return Parsed<ValueOf<P>>::fromParsingRun(run);
  });
}

}  // namespace wendlar
