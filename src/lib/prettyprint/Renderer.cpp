/*
 * Turns a value tree into a stream of styled chunks, choosing for each bracketed node between one
 * line and one child per line. rec picks a layout method by node kind, and the methods for
 * bracketed, infix and key-value nodes come back to rec for their parts. Offset and depth travel
 * down as arguments, so a Renderer holds just settings and can be copied into closures that lay
 * out later parts. Those closures run while output is being pulled and use up each node's body
 * iterator, so a tree with bracketed nodes can be laid out only once.
 */
#include "lib/prettyprint/Renderer.h"

#include <algorithm>
#include <climits>
#include <typeinfo>

#include "lib/base/Exception.h"
#include "lib/base/Utf.h"
#include "lib/prettyprint/Truncated.h"
#include "lib/prettyprint/Util.h"

namespace glenth {

using krovi::Str;

namespace {

// Known ANSI sequences in the text become attribute states, not characters, so they add nothing to
// the length.
Str plain(const std::string& text) { return Str::apply(text, krovi::ErrorMode::Sanitize); }

Str coloured(const std::string& text, const krovi::AttrsPtr& colour) {
  Str s = plain(text);
  return s.overlay(*colour, 0, s.length());
}

// Entry i holds i spaces, for 0 to 63; the static is filled on the first call and then shared.
const std::vector<Str>& cachedIndents() {
  static const std::vector<Str> indents = [] {
    std::vector<Str> v;
    for (int i = 0; i < 64; ++i) v.push_back(plain(std::string(static_cast<std::size_t>(i), ' ')));
    return v;
  }();
  return indents;
}

// Offsets are summed in 64 bits and pinned here: INT32_MAX plus a 4-character prefix stays
// INT32_MAX instead of wrapping to a negative column.
int32_t clampToInt(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

using Producer = std::function<IterPtr<Str>()>;

IterPtr<Str> chunksOf(std::vector<Str> chunks) { return iteratorOf(std::move(chunks)); }

}  // namespace

// A null colour becomes the empty attribute set, because coloured() dereferences its colour
// without a check.
Renderer::Renderer(int32_t maxWidth, krovi::AttrsPtr colorApplyPrefix, krovi::AttrsPtr colorLiteral,
                   int32_t indentStep)
    : maxWidth_(maxWidth),
      colorApplyPrefix_(colorApplyPrefix ? std::move(colorApplyPrefix) : krovi::Attrs::Empty()),
      colorLiteral_(colorLiteral ? std::move(colorLiteral) : krovi::Attrs::Empty()),
      indentStep_(std::max(indentStep, 0)) {}

Str Renderer::indent(int64_t n) {
  if (n < 0) n = 0;
  // This bound must match the number of entries cachedIndents() builds, or the index runs past the
  // vector.
  if (n < 64) return cachedIndents()[static_cast<std::size_t>(n)];
  return plain(std::string(static_cast<std::size_t>(n), ' '));
}

// Built on the first call; copies put into chunk lists share the same characters, so repeated
// brackets cost no new parsing.
const Str& Renderer::openParen() {
  static const Str s = plain("(");
  return s;
}
const Str& Renderer::closeParen() {
  static const Str s = plain(")");
  return s;
}
// Its two characters are the 2 that applyNode adds to the running width between children.
const Str& Renderer::commaSpace() {
  static const Str s = plain(", ");
  return s;
}
const Str& Renderer::newLine() {
  static const Str s = plain("\n");
  return s;
}
const Str& Renderer::commaNewLine() {
  static const Str s = plain(",\n");
  return s;
}

// leftOffset is the number of columns taken before the node on its line, and indentCount its depth
// in indentation steps. The casts rely on kind() naming the concrete type.
ResultPtr Renderer::rec(const TreePtr& x, int32_t leftOffset, int32_t indentCount) const {
  if (!x) throw zarn::base::IllegalState("match error: null");
  switch (x->kind()) {
    case Tree::Kind::Apply:
      return applyNode(static_cast<const Apply&>(*x), leftOffset, indentCount);
    case Tree::Kind::Infix:
      return infixNode(static_cast<const Infix&>(*x), leftOffset, indentCount);
    case Tree::Kind::Lazy:
      return lazyNode(static_cast<const Lazy&>(*x), leftOffset, indentCount);
    case Tree::Kind::Literal:
      return literalNode(static_cast<const Literal&>(*x));
    case Tree::Kind::KeyValue:
      return keyValueNode(static_cast<const KeyValue&>(*x), leftOffset, indentCount);
  }
  throw zarn::base::IllegalState("match error: " + x->toString());
}

ResultPtr Renderer::literalNode(const Literal& node) const {
  Str body = coloured(node.body, colorLiteral_);
  return Result::fromString([body] { return body; });
}

// The indent depth is passed on unchanged: a value that breaks over lines puts its children one
// step deeper than the key's own level.
ResultPtr Renderer::keyValueNode(const KeyValue& node, int32_t leftOffset,
                                 int32_t indentCount) const {
  std::string prefix = node.key + " = ";
  Str key = plain(prefix);
  Renderer self = *this;
  TreePtr value = node.value;
  // The value starts after the key: at offset 4, key "ab" gives the 5-character prefix "ab = " and
  // a value offset of 9.
  int32_t valueOffset =
      clampToInt(int64_t{leftOffset} + static_cast<int64_t>(zarn::base::utf16Length(prefix)));
  return Result::fromString([key] { return key; })
      ->flatMap([self, value, valueOffset, indentCount](int32_t, int32_t) {
        return self.rec(value, valueOffset, indentCount);
      });
}

// The right side is laid out only after the left side's chunks have been pulled, because its
// offset comes from the length of the left side's last line. The closures hold copies of the
// renderer and of rhs, as they run after this method has returned.
ResultPtr Renderer::infixNode(const Infix& node, int32_t leftOffset, int32_t indentCount) const {
  Renderer self = *this;
  TreePtr rhs = node.rhs;
  Str op = plain(" " + node.op + " ");
  return rec(node.lhs, leftOffset, indentCount)
      ->flatMap([self, rhs, op, indentCount](int32_t, int32_t lastLength) {
        return Result::fromString([op] { return op; })
            ->flatMap([self, rhs, lastLength, indentCount](int32_t, int32_t) {
              return self.rec(rhs, lastLength, indentCount);
            });
      });
}

// The node writes its own text from the settings in ctx; each piece is then parsed, so colour
// codes in it turn into states before Truncated sees them.
ResultPtr Renderer::lazyNode(const Lazy& node, int32_t leftOffset, int32_t indentCount) const {
  Ctx ctx{maxWidth_, leftOffset, indentCount, indentStep_, colorLiteral_, colorApplyPrefix_};
  IterPtr<std::string> texts = (*node.body0)(ctx);
  auto chunks = mapIterator<std::string, Str>(texts, [](std::string t) { return plain(t); });
  auto truncated = std::make_shared<Truncated>(chunks, maxWidth_, 99999999, "...");
  return truncated->toResult();
}

ResultPtr Renderer::applyNode(const Apply& node, int32_t leftOffset, int32_t indentCount) const {
  const IterPtr<TreePtr> body = node.body;
  // Must be read before the loop below, which takes children out of body; afterwards an empty body
  // no longer tells whether there were children at all.
  const bool nonEmpty = body->hasNext();
  const int64_t step = indentStep_;
  const int32_t childOffset = clampToInt((int64_t{indentCount} + 1) * step);
  const int32_t childCount = indentCount == INT32_MAX ? INT32_MAX : indentCount + 1;
  const Str childIndent = indent(childOffset);
  const Str closingIndent = indent(int64_t{indentCount} * step);
  Str prefix = coloured(node.prefix, colorApplyPrefix_);

  // Width of the one-line form so far: offset, prefix and the two parentheses. For "Foo" at offset
  // 0 that is 5; children "1" and "2" bring it to 6, 8 and 9, the length of "Foo(1, 2)", so it
  // fits a width of 9 but not 8.
  int64_t running =
      int64_t{leftOffset} + static_cast<int64_t>(zarn::base::utf16Length(node.prefix)) + 2;
  auto buffered = std::make_shared<std::vector<std::vector<Str>>>();
  IterPtr<Str> lastChild = emptyIterator<Str>();
  int32_t childrenCompleted = 0;

  // Children are tried until the width is passed or one of them spans several lines. They are laid
  // out at the deeper offset from the start, so their chunks serve the multi-line form too.
  while (body->hasNext() && running <= maxWidth_ && childrenCompleted == 0) {
    ResultPtr child = rec(body->next(), childOffset, childCount);
    std::vector<Str> chunks;
    // Pulling stops once the width is reached, so a huge child is not laid out in full just to
    // choose the form.
    while (child->iter()->hasNext() && running < maxWidth_) {
      Str chunk = child->iter()->next();
      running += chunk.length();
      chunks.push_back(std::move(chunk));
    }
    // A child left unfinished has brought running to at least maxWidth_, so this addition ends the
    // loop. Hence only the last buffered child can have chunks left.
    if (body->hasNext()) running += 2;
    // The line count may be asked for only after the child's chunks are used up; earlier it
    // throws.
    if (!child->iter()->hasNext()) {
      childrenCompleted += child->completedLineCount();
    } else {
      lastChild = child->iter();
    }
    buffered->push_back(std::move(chunks));
  }

  auto header = [prefix]() { return chunksOf({prefix, openParen()}); };

  // The width alone is not enough: a child stopped exactly at maxWidth_ may still hold chunks, and
  // then the one-line form is ruled out.
  if (running <= maxWidth_ && childrenCompleted == 0 && !lastChild->hasNext()) {
    int64_t sum = 0;
    for (const auto& chunks : *buffered)
      for (const Str& c : chunks) sum += c.length();
    auto children = [buffered]() -> IterPtr<Str> {
      std::vector<IterPtr<Str>> each;
      for (const auto& chunks : *buffered) each.push_back(chunksOf(chunks));
      return std::make_shared<ConcatIterator<Str>>(iteratorOf(std::move(each)),
                                                   [] { return singleIterator(commaSpace()); });
    };
    IterPtr<Str> iter =
        Util::concat<Str>({header, children, [] { return singleIterator(closeParen()); }});
    int32_t last = clampToInt(sum);
    return std::make_shared<Result>(
        iter, [] { return 0; }, [last] { return last; });
  }

  // A childless node that is too wide still breaks, with the closing parenthesis on its own line
  // and no child line between.
  if (!nonEmpty && running > maxWidth_) {
    IterPtr<Str> iter =
        Util::concat<Str>({header, [closingIndent] {
                             return chunksOf({newLine(), closingIndent, closeParen()});
                           }});
    return std::make_shared<Result>(
        iter, [] { return 0; }, [] { return 0; });
  }

  auto separator = [childIndent]() { return chunksOf({commaNewLine(), childIndent}); };
  // The buffered children's chunks, the last one followed by whatever it still has to give.
  auto bufferedFragments = [buffered, lastChild, separator]() -> IterPtr<Str> {
    std::vector<IterPtr<Str>> each;
    for (std::size_t i = 0; i < buffered->size(); ++i) {
      IterPtr<Str> own = chunksOf((*buffered)[i]);
      // What was pulled from the last child and what it still holds are joined without a
      // separator, as both belong to one child.
      if (i + 1 == buffered->size()) {
        std::vector<IterPtr<Str>> both = {own, lastChild};
        own = std::make_shared<ConcatIterator<Str>>(iteratorOf(std::move(both)),
                                                    [] { return emptyIterator<Str>(); });
      }
      each.push_back(own);
    }
    return std::make_shared<ConcatIterator<Str>>(iteratorOf(std::move(each)), separator);
  };
  Renderer self = *this;
  // The children still in `body`, each laid out only when the output reaches it.
  auto nonBufferedFragments = [self, body, childOffset, childCount, separator]() -> IterPtr<Str> {
    auto outer =
        mapIterator<TreePtr, IterPtr<Str>>(body, [self, childOffset, childCount](TreePtr child) {
          return self.rec(child, childOffset, childCount)->iter();
        });
    return std::make_shared<ConcatIterator<Str>>(outer, separator);
  };
  auto allFragments = [buffered, body, bufferedFragments, nonBufferedFragments,
                       separator]() -> IterPtr<Str> {
    // The separator goes between the two groups only when both have children; otherwise a stray
    // comma and line break would appear before the first child or after the last.
    if (buffered->empty()) return nonBufferedFragments();
    if (!body->hasNext()) return bufferedFragments();
    return Util::concat<Str>({bufferedFragments, separator, nonBufferedFragments});
  };
  IterPtr<Str> iter =
      Util::concat<Str>({header,
                         [childIndent] {
                           return chunksOf({newLine(), childIndent});
                         },
                         allFragments,
                         [closingIndent] {
                           return chunksOf({newLine(), closingIndent, closeParen()});
                         }});
  // Compared before adding, so the sum cannot overflow.
  int32_t completed = childrenCompleted > INT32_MAX - 2 ? INT32_MAX : childrenCompleted + 2;
  // The closing line is its indent plus one parenthesis: depth 2 with step 2 gives 5.
  int32_t last = clampToInt(int64_t{indentCount} * step + 1);
  return std::make_shared<Result>(
      iter, [completed] { return completed; }, [last] { return last; });
}

}  // namespace glenth
