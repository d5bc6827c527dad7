#pragma once
// A mirror-file setting: the path of a mirror file and whether it may be missing. Reading it
// gives the Maven and tree mirrors the file defines, in the reader's order; the file is read
// anew at every call.
#include <functional>
#include <string>
#include <vector>

#include "resolver/params/Mirror.h"

namespace quarry::params {

class MirrorConfFile {
 public:
  // One definition of a mirror file, as the mirror-file reader gives it.
  struct Record {
    std::vector<std::string> from;
    std::string to;
    std::string type;  // "maven" or "tree"
  };
  // Reads a file into its definitions; throws for a file it cannot read or interpret.
  using Reader = std::function<std::vector<Record>(const std::string& path)>;

  MirrorConfFile(std::string path, bool optional) : path(std::move(path)), optional(optional) {}
  std::string path;
  bool optional;

  MirrorConfFile withPath(std::string v) const { return MirrorConfFile(std::move(v), optional); }
  MirrorConfFile withOptional(bool v) const { return MirrorConfFile(path, v); }

  // The mirrors of the file at path, read with reader. No regular file there: none when the
  // setting is optional, else a failure naming the path. The reader's failures pass through.
  std::vector<MirrorPtr> mirrors(const Reader& reader) const;
  // The same through the mirror-file reader of the configuration ("mirror.properties" format).
  std::vector<MirrorPtr> mirrors() const;
  // That reader's records.
  static std::vector<Record> readProperties(const std::string& path);

  bool operator==(const MirrorConfFile&) const = default;
  std::size_t hashCode() const;
  // "MirrorConfFile(path, optional)"
  std::string toString() const {
    return "MirrorConfFile(" + path + ", " + (optional ? "true" : "false") + ")";
  }
};

}  // namespace quarry::params
