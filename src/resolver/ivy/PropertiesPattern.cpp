#include "resolver/ivy/PropertiesPattern.h"

#include <memory>
#include <tuple>

#include "lib/base/TextForms.h"
#include "lib/base/Utf.h"
#include "lib/parsing/Combinators.h"

namespace quarry::ivy {

namespace {

using Chunk = PropertiesPattern::ChunkOrProperty;
using Chunks = PropertiesPattern::Chunks;
using namespace wendlar;

// How deep the rules have descended into optional parts and property defaults during one
// parse, and where the first too deep one started.
struct Nesting {
  int depth = 0;
  std::optional<std::int32_t> tooDeepAt;
};

// Runs the inner rule one nesting level down, or fails at once past the bound. A failure here
// only ends the enclosing chunk list, like any other malformed chunk, and the enclosing rules
// then fail in turn; the recorded position lets parse name the real reason.
template <class P>
struct Nested {
  using value_type = ValueOf<P>;
  P inner;
  std::shared_ptr<Nesting> nesting;
  ParsingRun& operator()(ParsingRun& r) const {
    if (nesting->depth >= PropertiesPattern::kMaxNesting) {
      if (!nesting->tooDeepAt) nesting->tooDeepAt = r.index;
      return r.freshFailure();
    }
    struct Level {
      Nesting& n;
      explicit Level(Nesting& n) : n(n) { ++n.depth; }
      ~Level() { --n.depth; }
    } level(*nesting);
    return inner(r);
  }
};
template <class P>
Nested<P> nested(P inner, std::shared_ptr<Nesting> nesting) {
  return {std::move(inner), std::move(nesting)};
}

std::string utf8(const std::u16string& s) { return zarn::base::toUtf8(s); }

}  // namespace

util::Either<std::string, PropertiesPattern> PropertiesPattern::parse(const std::string& text) {
  // Each parse builds its own grammar, so parses on several threads share nothing.
  const std::u16string reserved = u"[]{}()$";
  auto nesting = std::make_shared<Nesting>();

  RuleRef<Chunks> chunks("chunks");
  auto chars = rule("chars", capture(charsWhileNotIn(reserved, 1)));
  auto noHyphenChars = rule("noHyphenChars", capture(charsWhileNotIn(reserved + u"-", 1)));
  auto constant =
      rule("constant", map(chars, [](std::u16string s) { return Chunk(Chunk::Const{utf8(s)}); }));
  auto variable = rule("variable", map(seq(lit(u"["), chars, lit(u"]")), [](std::u16string s) {
                         return Chunk(Chunk::Var{utf8(s)});
                       }));
  auto optional =
      rule("optional", map(seq(lit(u"("), nested(chunks.self(), nesting), lit(u")")),
                           [](Chunks content) { return Chunk(Chunk::Opt{std::move(content)}); }));
  auto property = rule(
      "property", map(seq(lit(u"${"), noHyphenChars,
                          opt(seq(lit(u"-"), nested(chunks.self(), nesting))), lit(u"}")),
                      [](std::tuple<std::u16string, std::optional<Chunks>> p) {
                        return Chunk(Chunk::Prop{utf8(std::get<0>(p)), std::move(std::get<1>(p))});
                      }));
  chunks.define(rep(constant | property | variable | optional, 0));
  // The whole text must be chunks: text left after the last chunk fails the parse at the first
  // unread character instead of being dropped from the pattern.
  auto parser = rule("parser", seq(chunks, End));

  auto result = wendlar::parse(ParserInputSource::fromParserInput(zarn::base::toUtf16(text)),
                               parser, false, 0);
  if (nesting->tooDeepAt) {
    IndexedParserInput input(zarn::base::toUtf16(text));
    return util::Left("Optional parts and property defaults nested deeper than " +
                      std::to_string(kMaxNesting) + " levels at position " +
                      input.prettyIndex(*nesting->tooDeepAt));
  }
  if (!result.isSuccess()) return util::Left(result.failure().msg());
  return util::Right(PropertiesPattern(std::move(result.success().value)));
}

namespace {

using Outcome = util::Either<std::vector<std::string>, Pattern::Chunks>;

util::Either<std::string, Pattern> substitute(const Chunks& chunks,
                                              const std::map<std::string, std::string>& properties);

// One chunk's replacement, or the items it contributes to the error text.
Outcome convert(const Chunk& c, const std::map<std::string, std::string>& properties) {
  using PC = Pattern::Chunk;
  if (const auto* k = c.asConst()) return Outcome::right({PC::constant(k->value)});
  if (const auto* v = c.asVar()) return Outcome::right({PC::var(v->name)});
  if (const auto* o = c.asOpt()) {
    auto inner = substitute(o->content, properties);
    if (inner.isLeft()) return Outcome::left({inner.leftValue()});
    return Outcome::right({PC::opt(inner.rightValue().chunks())});
  }
  const auto* p = c.asProp();
  if (!p->alternative) return Outcome::left({p->name});
  auto inner = substitute(*p->alternative, {});
  if (inner.isLeft()) return Outcome::left({inner.leftValue()});
  return Outcome::right(inner.rightValue().chunks());
}

// Every chunk is converted before deciding, so the error names every failure in chunk order.
util::Either<std::string, Pattern> substitute(
    const Chunks& chunks, const std::map<std::string, std::string>& properties) {
  Pattern::Chunks out;
  std::vector<std::string> failures;
  for (const auto& c : chunks) {
    Outcome o = convert(c, properties);
    if (o.isLeft()) {
      const auto& items = o.leftValue();
      failures.insert(failures.end(), items.begin(), items.end());
    } else if (failures.empty()) {
      const auto& replaced = o.rightValue();
      out.insert(out.end(), replaced.begin(), replaced.end());
    }
  }
  if (failures.empty()) return util::Right(Pattern(std::move(out)));
  std::string message = "Property(ies) not found: ";
  for (std::size_t i = 0; i < failures.size(); ++i) {
    if (i) message += ", ";
    message += failures[i];
  }
  return util::Left(std::move(message));
}

}  // namespace

util::Either<std::string, Pattern> PropertiesPattern::substituteProperties(
    const std::map<std::string, std::string>& properties) const {
  return substitute(chunks_, properties);
}

bool PropertiesPattern::operator==(const PropertiesPattern& o) const {
  return chunks_ == o.chunks_;
}

std::string PropertiesPattern::toString() const {
  return "PropertiesPattern(" + zarn::base::showSeq("List", chunks_) + ")";
}

bool PropertiesPattern::ChunkOrProperty::operator==(const ChunkOrProperty& o) const {
  if (v_.index() != o.v_.index()) return false;
  if (const auto* k = asConst()) return k->value == o.asConst()->value;
  if (const auto* v = asVar()) return v->name == o.asVar()->name;
  if (const auto* c = asOpt()) return c->content == o.asOpt()->content;
  const auto* p = asProp();
  const auto* q = o.asProp();
  return p->name == q->name && p->alternative == q->alternative;
}

std::string PropertiesPattern::ChunkOrProperty::toString() const {
  using zarn::base::showSeq;
  if (const auto* k = asConst()) return "Const(" + k->value + ")";
  if (const auto* v = asVar()) return "Var(" + v->name + ")";
  if (const auto* c = asOpt()) return "Opt(" + showSeq("List", c->content) + ")";
  const auto* p = asProp();
  return "Prop(" + p->name + ", " +
         (p->alternative ? "Some(" + showSeq("List", *p->alternative) + ")" : "None") + ")";
}

}  // namespace quarry::ivy
