#pragma once
// Repository mirrors. A Maven mirror claims Maven repositories by their exact root (or all of
// them with "*"); a tree mirror claims Maven and Ivy repositories under a URL prefix and keeps
// the rest of their URLs. A claimed repository is replaced by a copy that points at the
// mirror, without the original's credentials. Written as "dest=src1;src2", "maven:dest=..." or
// "tree:dest=...".
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "resolver/params/RepositoryParser.h"
#include "resolver/util/Either.h"

namespace quarry::params {

class Mirror;
using MirrorPtr = std::shared_ptr<const Mirror>;

class Mirror {
 public:
  virtual ~Mirror() = default;
  // The replacement of repository when this mirror claims it.
  virtual std::optional<RepositoryPtr> matches(const RepositoryPtr& repository) const = 0;
  virtual bool equals(const Mirror& other) const = 0;
  virtual std::size_t hashCode() const = 0;
  virtual std::string toString() const = 0;
  bool operator==(const Mirror& o) const { return equals(o); }

  // A mirror string, or its error text.
  static util::Either<std::string, MirrorPtr> parse(const std::string& text);
  // "dest=source1;source2;...": the trimmed destination and the non-empty trimmed sources.
  static util::Either<std::string, std::pair<std::string, std::vector<std::string>>>
  parseMirrorString(const std::string& body);
  // Each repository offered to the mirrors in order, the first claim deciding; repositories
  // equal to an earlier one dropped.
  static std::vector<RepositoryPtr> replace(const std::vector<RepositoryPtr>& repositories,
                                            const std::vector<MirrorPtr>& mirrors);
};

class MavenMirror final : public Mirror {
 public:
  MavenMirror(std::vector<std::string> from, std::string to)
      : from(std::move(from)), to(std::move(to)) {}
  std::vector<std::string> from;
  std::string to;

  MavenMirror withFrom(std::vector<std::string> v) const { return MavenMirror(std::move(v), to); }
  MavenMirror withTo(std::string v) const { return MavenMirror(from, std::move(v)); }

  std::optional<RepositoryPtr> matches(const RepositoryPtr& repository) const override;
  bool equals(const Mirror& other) const override;
  std::size_t hashCode() const override;
  // "MavenMirror(List(a, b), to)"
  std::string toString() const override;
};

class TreeMirror final : public Mirror {
 public:
  TreeMirror(std::vector<std::string> from, std::string to)
      : from(std::move(from)), to(std::move(to)) {}
  std::vector<std::string> from;
  std::string to;

  TreeMirror withFrom(std::vector<std::string> v) const { return TreeMirror(std::move(v), to); }
  TreeMirror withTo(std::string v) const { return TreeMirror(from, std::move(v)); }

  std::optional<RepositoryPtr> matches(const RepositoryPtr& repository) const override;
  bool equals(const Mirror& other) const override;
  std::size_t hashCode() const override;
  // "TreeMirror(List(a, b), to)"
  std::string toString() const override;
};

}  // namespace quarry::params
