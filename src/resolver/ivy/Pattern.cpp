/*
 * Holds an immutable chunk list behind a shared pointer, writes it out as text or as a URL, and
 * derives new patterns from it. Operations that alter a pattern build a fresh chunk list and wrap
 * it in a new Pattern, so copies sharing an Impl do not see a change. Recursive helpers carry
 * resolving and substitution down into optional parts. The constant start and the hash are
 * computed on first use and kept in the Impl, which is sound because the chunks stay as they were
 * constructed.
 */
#include "resolver/ivy/Pattern.h"

#include "lib/base/TextForms.h"

namespace quarry::ivy {

// The caches are mutable because the Impl is reached through a pointer to const. Each has its own
// flag, so asking for the hash does not compute the constant start.
struct Pattern::Impl {
  explicit Impl(Chunks c) : chunks(std::move(c)) {}
  Chunks chunks;
  mutable ::zarn::base::OnceFlag constStartOnce;
  mutable std::string constStart;
  mutable ::zarn::base::OnceFlag hashOnce;
  mutable std::size_t hash = 0;
};

namespace {

using Chunk = Pattern::Chunk;
using Chunks = Pattern::Chunks;

std::string chunksString(const Chunks& chunks) {
  std::string out;
  for (const auto& c : chunks) out += c.string();
  return out;
}

// Writes the chunks into out when every variable standing directly in them has a value;
// otherwise records the missing names (in chunk order, repeats kept). An optional part is
// resolved on its own: when it misses a value it writes nothing and reports nothing.
bool resolve(const Chunks& chunks, const Pattern::Variables& variables, std::string& out,
             std::vector<std::string>& missing) {
  for (const auto& c : chunks) {
    if (const auto* k = c.asConst()) {
      out += k->value;
    } else if (const auto* v = c.asVar()) {
      auto it = variables.find(v->name);
      if (it != variables.end())
        out += it->second;
      else
        missing.push_back(v->name);
    } else {
      // Fresh buffers keep a half-written part out of the result: for "(-[classifier])" without a
      // classifier, inner already holds "-" when it is dropped. A part with no variables is
      // written as it stands.
      std::string inner;
      std::vector<std::string> innerMissing;
      if (resolve(c.asOpt()->content, variables, inner, innerMissing)) out += inner;
    }
  }
  // Success is judged by missing alone, so callers pass it in empty. On false, out holds partial
  // text that they discard.
  return missing.empty();
}

// Replacement chunks are spliced in as they are and not searched again, so a replacement that
// contains the same variable cannot recurse without end.
Chunks substituteIn(const Chunks& chunks, const std::string& name, const Chunks& replacement) {
  Chunks out;
  out.reserve(chunks.size());
  for (const auto& c : chunks) {
    if (const auto* v = c.asVar(); v && v->name == name) {
      out.insert(out.end(), replacement.begin(), replacement.end());
    } else if (const auto* o = c.asOpt()) {
      out.push_back(Chunk::opt(substituteIn(o->content, name, replacement)));
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

Pattern::Pattern() : Pattern(Chunks{}) {}
Pattern::Pattern(Chunks chunks) : impl_(std::make_shared<const Impl>(std::move(chunks))) {}

const Pattern& Pattern::defaultLayout() {
  static const Pattern layout(Chunks{
      Chunk::var("organisation"),
      Chunk::constant("/"),
      Chunk::var("module"),
      Chunk::constant("/"),
      Chunk::opt({Chunk::constant("scala_"), Chunk::var("scalaVersion"), Chunk::constant("/")}),
      Chunk::opt({Chunk::constant("sbt_"), Chunk::var("sbtVersion"), Chunk::constant("/")}),
      Chunk::var("revision"),
      Chunk::constant("/"),
      Chunk::var("type"),
      Chunk::constant("s/"),
      Chunk::var("artifact"),
      Chunk::opt({Chunk::constant("-"), Chunk::var("classifier")}),
      Chunk::constant("."),
      Chunk::var("ext"),
  });
  return layout;
}

const Pattern::Chunks& Pattern::chunks() const noexcept { return impl_->chunks; }

std::string Pattern::string() const { return chunksString(impl_->chunks); }

util::Either<std::string, std::string> Pattern::substituteVariables(
    const Variables& variables) const {
  std::string out;
  std::vector<std::string> missing;
  if (resolve(impl_->chunks, variables, out, missing)) return util::Right(std::move(out));
  std::string message = "Variables not found: ";
  for (std::size_t i = 0; i < missing.size(); ++i) {
    if (i) message += ", ";
    message += missing[i];
  }
  return util::Left(std::move(message));
}

Pattern Pattern::substitute(const std::string& name, const Chunks& replacement) const {
  return Pattern(substituteIn(impl_->chunks, name, replacement));
}

Pattern Pattern::substituteDefault() const {
  return substitute("defaultPattern", defaultLayout().chunks());
}

Pattern Pattern::prepend(Chunk chunk) const {
  Chunks out;
  out.reserve(impl_->chunks.size() + 1);
  out.push_back(std::move(chunk));
  out.insert(out.end(), impl_->chunks.begin(), impl_->chunks.end());
  return Pattern(std::move(out));
}

Pattern Pattern::addPrefix(const std::string& prefix) const {
  return prepend(Chunk::constant(prefix));
}

// Stops at the first chunk that is not a constant: "a", "b", [x], "c" gives "ab", and a pattern
// that opens with a variable gives the empty text.
const std::string& Pattern::constStart() const {
  impl_->constStartOnce.call([this] {
    std::string s;
    for (const auto& c : impl_->chunks) {
      const auto* k = c.asConst();
      if (!k) break;
      s += k->value;
    }
    impl_->constStart = std::move(s);
  });
  return impl_->constStart;
}

bool Pattern::startsWith(const std::string& prefix) const {
  return constStart().starts_with(prefix);
}

Pattern Pattern::stripPrefix(const std::string& prefix) const {
  // Taken as a copy, since constStart returns the cache that all copies of this pattern share.
  std::string s = constStart();
  if (s.starts_with(prefix)) s.erase(0, prefix.size());
  Chunks out;
  // Added even when nothing is left of it: stripping "a/" from "a/[module]" leaves an empty
  // constant before the variable. The text form is "[module]", yet the result is not equal to a
  // pattern holding just that variable.
  out.push_back(Chunk::constant(std::move(s)));
  std::size_t i = 0;
  while (i < impl_->chunks.size() && impl_->chunks[i].asConst()) ++i;
  out.insert(out.end(), impl_->chunks.begin() + static_cast<std::ptrdiff_t>(i),
             impl_->chunks.end());
  return Pattern(std::move(out));
}

// Equality goes by chunks, not by text: constants "a" and "b" differ from a single "ab" although
// both print the same.
bool Pattern::operator==(const Pattern& o) const {
  return impl_ == o.impl_ || impl_->chunks == o.impl_->chunks;
}

// Covers the same chunks in the same order as ==, so equal patterns hash alike; a change to one
// must be matched in the other.
std::size_t Pattern::hashCode() const {
  impl_->hashOnce.call([this] {
    std::size_t h = 17;
    for (const auto& c : impl_->chunks) h = h * 31 + c.hashCode();
    impl_->hash = h;
  });
  return impl_->hash;
}

std::string Pattern::toString() const {
  return "Pattern(" + zarn::base::showSeq("List", impl_->chunks) + ")";
}

std::string Pattern::Chunk::string() const {
  if (const auto* k = asConst()) return k->value;
  if (const auto* v = asVar()) return "[" + v->name + "]";
  return "(" + chunksString(asOpt()->content) + ")";
}

bool Pattern::Chunk::operator==(const Chunk& o) const {
  // With the kinds known to be equal, the pointers taken from o below cannot be null.
  if (v_.index() != o.v_.index()) return false;
  if (const auto* k = asConst()) return k->value == o.asConst()->value;
  if (const auto* v = asVar()) return v->name == o.asVar()->name;
  return asOpt()->content == o.asOpt()->content;
}

// The added 1 or 2 makes a constant and a variable of the same text hash differently.
std::size_t Pattern::Chunk::hashCode() const {
  std::hash<std::string> hs;
  if (const auto* k = asConst()) return hs(k->value) * 3 + 1;
  if (const auto* v = asVar()) return hs(v->name) * 3 + 2;
  std::size_t h = 19;
  for (const auto& c : asOpt()->content) h = h * 31 + c.hashCode();
  return h * 3;
}

std::string Pattern::Chunk::toString() const {
  if (const auto* k = asConst()) return "Const(" + k->value + ")";
  if (const auto* v = asVar()) return "Var(" + v->name + ")";
  return "Opt(" + zarn::base::showSeq("List", asOpt()->content) + ")";
}

}  // namespace quarry::ivy
