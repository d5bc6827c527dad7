/*
 * Redirects repositories to mirrors described by strings such as "tree:dest=source1;source2".
 * Mirror::parse picks the mirror kind from the prefix and leaves the rest to parseMirrorString;
 * Mirror::replace then offers each repository to the mirrors in order. A MavenMirror swaps a whole
 * Maven root for its destination, while a TreeMirror swaps only the leading part of a Maven root
 * or Ivy pattern and keeps what follows. A claimed repository is answered with a newly made one,
 * and an empty optional means the mirror does not apply.
 */
#include "resolver/params/Mirror.h"

#include <algorithm>
#include <functional>

#include "lib/base/Text.h"
#include "resolver/core/Records.h"
#include "resolver/engine/RepositoryEquality.h"
#include "resolver/ivy/IvyRepository.h"
#include "resolver/maven/MavenRepository.h"
#include "resolver/params/detail/Url.h"

namespace quarry::params {

namespace {

// Mirror addresses may carry credentials: their text forms never show them.
std::string show(const std::string& prefix, const std::vector<std::string>& from,
                 const std::string& to) {
  std::string out = prefix + "(List(";
  for (std::size_t i = 0; i < from.size(); ++i) {
    if (i) out += ", ";
    out += detail::maskedUrl(from[i]);
  }
  return out + "), " + detail::maskedUrl(to) + ")";
}

// Every ";"-separated address of text with its user information masked.
std::string maskedList(const std::string& text) {
  std::string out;
  std::size_t start = 0;
  // The separators are put back as found, so "a;;b" keeps its empty middle piece.
  while (true) {
    std::size_t semi = text.find(';', start);
    out += detail::maskedUrl(
        text.substr(start, semi == std::string::npos ? std::string::npos : semi - start));
    if (semi == std::string::npos) return out;
    out += ';';
    start = semi + 1;
  }
}

std::size_t hashOf(std::string_view type, const std::vector<std::string>& from,
                   const std::string& to) {
  using core::RecordHash;
  // Order counts: for two sources the value is 31 * (31 + h1) + h2, wrapping at 32 bits. An empty
  // list gives 1. The hash covers the same fields as equals, so equal mirrors hash alike.
  std::uint32_t list = 1;
  for (const auto& f : from) list = 31u * list + core::textHash(f);
  return RecordHash(type).add(list).add(core::textHash(to)).result();
}

}  // namespace

// A source must be "*" or the exact root; a root below a source is TreeMirror's case. Repositories
// that are not Maven ones are left alone, even by "*".
std::optional<RepositoryPtr> MavenMirror::matches(const RepositoryPtr& repository) const {
  auto m = dynamic_cast<const maven::MavenRepository*>(repository.get());
  if (!m) return std::nullopt;
  bool claimed = std::any_of(from.begin(), from.end(),
                             [&](const std::string& f) { return f == "*" || f == m->root(); });
  if (!claimed) return std::nullopt;
  return maven::MavenRepository::make(to, std::nullopt, m->changing(), false, m->checkModule());
}

bool MavenMirror::equals(const Mirror& other) const {
  auto o = dynamic_cast<const MavenMirror*>(&other);
  return o && o->from == from && o->to == to;
}
std::size_t MavenMirror::hashCode() const { return hashOf("MavenMirror", from, to); }
std::string MavenMirror::toString() const { return show("MavenMirror", from, to); }

std::optional<RepositoryPtr> TreeMirror::matches(const RepositoryPtr& repository) const {
  if (auto m = dynamic_cast<const maven::MavenRepository*>(repository.get())) {
    const std::string& root = m->root();
    for (const std::string& p : from) {
      bool claimed = root == p || (root.size() > p.size() && root.compare(0, p.size(), p) == 0 &&
                                   root[p.size()] == '/');
      if (!claimed) continue;
      return maven::MavenRepository::make(to + root.substr(p.size()), std::nullopt, m->changing(),
                                          m->versionsCheckHasModule(), m->checkModule());
    }
    return std::nullopt;
  }
  if (auto i = dynamic_cast<const ivy::IvyRepository*>(repository.get())) {
    const auto& metadata = i->metadataPatternOpt();
    for (const std::string& p : from) {
      // A plain prefix test: an Ivy pattern's constant start need not end at a "/".
      if (!i->pattern().startsWith(p) || (metadata && !metadata->startsWith(p))) continue;
      // A copy, so the repository passed in keeps its own patterns. The main and metadata patterns
      // move together, which is why a source that fits only one of them was passed over above.
      auto fields = i->fields();
      fields.pattern = fields.pattern.stripPrefix(p).addPrefix(to);
      if (fields.metadataPatternOpt)
        fields.metadataPatternOpt = fields.metadataPatternOpt->stripPrefix(p).addPrefix(to);
      // The credentials belonged to the original address and are not carried over to the mirror.
      fields.authentication = std::nullopt;
      return ivy::IvyRepository::make(std::move(fields));
    }
  }
  return std::nullopt;
}

bool TreeMirror::equals(const Mirror& other) const {
  auto o = dynamic_cast<const TreeMirror*>(&other);
  return o && o->from == from && o->to == to;
}
std::size_t TreeMirror::hashCode() const { return hashOf("TreeMirror", from, to); }
std::string TreeMirror::toString() const { return show("TreeMirror", from, to); }

util::Either<std::string, std::pair<std::string, std::vector<std::string>>>
Mirror::parseMirrorString(const std::string& body) {
  using R = util::Either<std::string, std::pair<std::string, std::vector<std::string>>>;
  // The first "=" splits, so a source may itself contain one: "d=a?x=1" gives destination "d" and
  // source "a?x=1".
  std::size_t eq = body.find('=');
  if (eq == std::string::npos)
    return R::left("Invalid mirror definition '" + maskedList(body) +
                   "', expected 'dest=source1;source2;...'");
  std::string dest(zarn::base::trimControl(std::string_view(body).substr(0, eq)));
  std::vector<std::string> sources;
  std::size_t start = eq + 1;
  while (true) {
    std::size_t semi = body.find(';', start);
    std::string item(zarn::base::trimControl(std::string_view(body).substr(
        start, semi == std::string::npos ? std::string::npos : semi - start)));
    // Blank items vanish: "d=a; ;b;" gives the sources "a" and "b", and "d=" gives an empty list,
    // which claims nothing.
    if (!item.empty()) sources.push_back(std::move(item));
    if (semi == std::string::npos) break;
    start = semi + 1;
  }
  return R::right({std::move(dest), std::move(sources)});
}

util::Either<std::string, MirrorPtr> Mirror::parse(const std::string& text) {
  using R = util::Either<std::string, MirrorPtr>;
  bool tree = text.rfind("tree:", 0) == 0;
  // Text without either prefix is read as a Maven mirror.
  std::string body = tree ? text.substr(5) : text.rfind("maven:", 0) == 0 ? text.substr(6) : text;
  auto parsed = parseMirrorString(body);
  if (parsed.isLeft()) return R::left(parsed.leftValue());
  auto [to, from] = parsed.rightValue();
  if (tree) return R::right(std::make_shared<const TreeMirror>(std::move(from), std::move(to)));
  return R::right(std::make_shared<const MavenMirror>(std::move(from), std::move(to)));
}

std::vector<RepositoryPtr> Mirror::replace(const std::vector<RepositoryPtr>& repositories,
                                           const std::vector<MirrorPtr>& mirrors) {
  std::vector<RepositoryPtr> out;
  for (const auto& repo : repositories) {
    RepositoryPtr r = repo;
    for (const auto& m : mirrors) {
      // Asks about repo, not r, and stops at the first match, so mirrors do not chain: with A to B
      // and B to C, A ends at B.
      if (auto replacement = m->matches(repo)) {
        r = *replacement;
        break;
      }
    }
    // Several repositories may end at one mirror, and only the first is kept, in its place.
    // Repeats in the input that no mirror claims are merged too.
    bool seen = std::any_of(out.begin(), out.end(),
                            [&](const RepositoryPtr& o) { return core::sameRepository(*o, *r); });
    if (!seen) out.push_back(std::move(r));
  }
  return out;
}

}  // namespace quarry::params
