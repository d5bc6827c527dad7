/*
 * Builds absolute, relative and downward-only paths from texts, segments and file URIs, and joins,
 * compares and prints them. Text is first cut into elements by parse, then normalise resolves "."
 * and "..", and the result is kept either as one absolute text or as a list of segments with a
 * count of steps up. Joining goes through PathChunk, which carries the segments, the steps up and
 * the text of the right-hand side. The working and home folders are computed once and shared by
 * the process, while the checker belongs to each thread.
 */
#include "lib/paths/Path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "lib/base/SystemProperties.h"

namespace dupra {

namespace {

const char* const kHint =
    "If you are dealing with dynamic path-strings coming from external sources, use the "
    "Path(...)/RelPath(...)/SubPath(...) constructor calls to convert them.";
const char* const kUpHint =
    "If you want to use the `..` segment manually to represent going up "
    "one level in the path, use the `up` segment from `dupra.up` "
    "e.g. an external path foo/bar/../baz translates into 'foo/'bar/up/'baz.";

// A text parsed by the platform's rules: repeated "/" collapsed, a trailing "/" dropped (unless
// the text is "/"), nothing else interpreted.
struct Parsed {
  bool absolute = false;
  std::vector<std::string> elems;  // the empty text has one, empty, element; the root none

  // The root, absolute without elements, gives "/"; the single empty element of the empty text
  // gives "" again.
  std::string text() const {
    std::string t = absolute ? "/" : "";
    for (std::size_t i = 0; i < elems.size(); ++i) {
      if (i) t += '/';
      t += elems[i];
    }
    return t;
  }
};

// Splits without interpreting: "/a//./b/" becomes absolute with the elements a, ".", b. A NUL is
// refused up front because C calls such as stat would take the text as ending there.
Parsed parse(std::string_view text) {
  if (text.find('\0') != std::string_view::npos)
    throw InvalidPathException(std::string(text), "Nul character not allowed");
  Parsed p;
  p.absolute = !text.empty() && text[0] == '/';
  if (text.empty()) {
    p.elems.emplace_back();
    return p;
  }
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == '/') ++i;
    // Only slashes were left, so stopping here keeps a trailing "/" from adding an empty element.
    if (i >= text.size()) break;
    const std::size_t j = text.find('/', i);
    const std::size_t e = j == std::string_view::npos ? text.size() : j;
    p.elems.emplace_back(text.substr(i, e - i));
    i = e;
  }
  return p;
}

// "." removed; ".." removes the nearest preceding element that is not ".."; at the start of
// an absolute path it is dropped, at the start of a relative one it stays.
Parsed normalise(const Parsed& in) {
  Parsed out;
  out.absolute = in.absolute;
  for (const auto& e : in.elems) {
    if (e == "." || e.empty()) continue;
    if (e == "..") {
      // A ".." that was kept must not be cancelled by the next one: "a/../../b" first loses a,
      // then keeps the second "..", giving "../b", and "../.." stays whole.
      if (!out.elems.empty() && out.elems.back() != "..") {
        out.elems.pop_back();
      } else if (!out.absolute) {
        out.elems.push_back(e);
      }
      continue;
    }
    out.elems.push_back(e);
  }
  // A relative path that cancels out, such as "a/..", gets the same single empty element that
  // parse gives the empty text.
  if (!out.absolute && out.elems.empty()) out.elems.emplace_back();
  return out;
}

// Steps up come before the segments: two ups and the segment a give "../../a", and nothing at all
// gives the empty text.
std::string joinSegments(const std::vector<std::string>& segs, int ups) {
  std::string t;
  bool first = true;
  for (int i = 0; i < ups; ++i) {
    if (!first) t += '/';
    t += "..";
    first = false;
  }
  for (const auto& s : segs) {
    if (!first) t += '/';
    t += s;
    first = false;
  }
  return t;
}

// Multiplying before each addition makes the order of the segments count, not just which ones
// occur.
std::size_t hashSegments(const std::vector<std::string>& segs) {
  std::size_t h = 0x9e3779b9;
  for (const auto& s : segs) h = h * 31 + std::hash<std::string>()(s);
  return h;
}

}  // namespace

std::string PathError::errorMsg(std::string_view segment, std::string_view msg) {
  std::string m = "[";
  m += segment;
  m += "] is not a valid path segment. ";
  m += msg;
  return m;
}

// The base class is initialised before the members, so errorMsg has read both strings by the time
// they are moved from.
PathError::InvalidSegment::InvalidSegment(std::string segment, std::string msg)
    : IllegalArgument(errorMsg(segment, msg)), segment_(std::move(segment)), msg_(std::move(msg)) {}

PathError::AbsolutePathOutsideRoot::AbsolutePathOutsideRoot()
    : IllegalArgument(
          "The path created has enough ..s that it would start outside the root directory") {}

PathError::LastOnEmptyPath::LastOnEmptyPath() : IllegalArgument("empty path has no last segment") {}

// Accepts one plain name or throws. The slash is tested first, so "../a" is reported for its "/"
// and not for its "..".
void BasePath::checkSegment(std::string_view segment) {
  auto fail = [&](std::string msg) {
    throw PathError::InvalidSegment(std::string(segment), std::move(msg));
  };
  if (segment.find('/') != std::string_view::npos)
    fail(std::string("[/] is not a valid character to appear in a non-literal path segment. ") +
         kHint);
  if (segment.empty()) fail(std::string("Dupraset does not allow empty path segments. ") + kHint);
  if (segment == ".")
    fail(std::string("Dupraset does not allow [.] in a non-literal path segment. ") + kHint);
  if (segment == "..")
    fail(std::string("Dupraset does not allow [..] in a non-literal path segment. ") + kHint + " " +
         kUpHint);
}

// Drops "." and empty elements but keeps ".." for the caller. Whether the text was absolute is
// lost: "/a/./b" and "a/b" both give a, b.
std::vector<std::string> BasePath::chunkify(std::string_view text) {
  std::vector<std::string> out;
  for (auto& e : parse(text).elems) {
    if (e == "." || e.empty()) continue;
    out.push_back(std::move(e));
  }
  return out;
}

PathChunk::PathChunk(std::string_view segment) {
  BasePath::checkSegment(segment);
  segments_.emplace_back(segment);
  text_ = std::string(segment);
  // One checked segment holds no slash and is neither "." nor "..", which lets Path::operator/
  // append it without parsing.
  literal_ = true;
}

// The text spells the steps up as leading ".." elements, the form that Path::operator/ parses
// again.
PathChunk::PathChunk(const RelPath& rel)
    : segments_(rel.segments()), ups_(rel.ups()), text_(rel.toString()) {}

PathChunk::PathChunk(const SubPath& sub) : segments_(sub.segments()), text_(sub.toString()) {}

// The tag stands for a promise by the caller that the text is already absolute and normalised;
// nothing is checked here.
Path::Path(Normalised, std::string text) : wrapped_(std::move(text)) {}

Path::Path(std::string_view text) {
  Parsed p = Path::driveRelative(text) ? parse(Path::driveRoot() + std::string(text)) : parse(text);
  std::size_t ups = 0;
  for (const auto& e : p.elems) ups += e == ".." ? 1 : 0;
  // Refuses a text in which more than half of the elements are "..": "/a/../.." has 2 of 3, and 2
  // > 3 / 2 = 1 throws.
  if (ups > p.elems.size() / 2) throw PathError::AbsolutePathOutsideRoot();
  const Parsed n = normalise(p);
  std::string t = n.text();
  // Relative text fails here, after normalising, so the message shows the reduced form: "a/../b"
  // is reported as "b".
  zarn::base::require(n.absolute || driveRelative(t), t + " is not an absolute path");
  wrapped_ = std::move(t);
}

Path::Path(std::string_view text, const Path& base) : Path(resolve(FilePath::apply(text), base)) {}

Path::Path(const FilePath& p, const Path& base) : Path(resolve(p, base)) {}

// An absolute path wins over the base, which is then ignored. The other two kinds are joined to
// it, so steps up beyond the root throw AbsolutePathOutsideRoot.
Path resolve(const FilePath& p, const Path& base) {
  if (const auto* abs = std::get_if<Path>(&p.value())) return *abs;
  if (const auto* rel = std::get_if<RelPath>(&p.value())) return base / PathChunk(*rel);
  return base / PathChunk(std::get<SubPath>(p.value()));
}

const std::string& Path::driveRoot() {
  // The root of the working directory: "/" on this platform, so there is no drive prefix.
  // Kept for the life of the process: paths may still be built while it exits.
  static const std::string* root = new std::string(driveRootOf("/"));
  return *root;
}

// Any root text other than "/" is cut to its first two characters, so "C:\" would give "C:".
std::string Path::driveRootOf(std::string_view rootText) {
  return rootText == "/" ? std::string() : std::string(rootText.substr(0, 2));
}

// With no drive prefix on this platform the first test fails, so this is false for every text and
// the callers' drive branches are not taken.
bool Path::driveRelative(std::string_view text) {
  return !driveRoot().empty() && !text.empty() && (text[0] == '/' || text[0] == '\\');
}

Path Path::operator/(const PathChunk& chunk) const {
  // Must come before the join, since normalise silently drops a ".." at the root. From /a, one
  // step up gives "/", while two steps, 2 > 1, throw.
  if (chunk.ups() > segmentCount()) throw PathError::AbsolutePathOutsideRoot();
  if (chunk.toString().empty()) return *this;
  if (chunk.isLiteral()) {
    std::string t = wrapped_;
    // The root already ends in its slash; without this test "/" joined with a would become "//a",
    // which breaks the normalised form.
    if (t.size() > 1) t += '/';
    t += chunk.toString();
    return Path(Normalised{}, std::move(t));
  }
  Parsed p = parse(chunk.toString());
  if (!p.absolute) {
    Parsed base = parse(wrapped_);
    // The chunk's elements follow the base's, so its ".." can remove segments of the base: /a/b
    // with ../c becomes a, b, "..", c and then /a/c.
    for (auto& e : p.elems) base.elems.push_back(std::move(e));
    p = std::move(base);
  }
  const Parsed n = normalise(p);
  std::string t = n.text();
  zarn::base::require(n.absolute, t + " is not an absolute path");
  return Path(Normalised{}, std::move(t));
}

// Skips the common leading segments, then goes up once for each one left in base. For /a/b/c
// against /a/d one is common, leaving b, c and 2 - 1 = 1 step up: "../b/c".
RelPath Path::relativeTo(const Path& base) const {
  const auto a = segments();
  const auto b = base.segments();
  std::size_t common = 0;
  while (common < a.size() && common < b.size() && a[common] == b[common]) ++common;
  std::vector<std::string> segs(a.begin() + static_cast<std::ptrdiff_t>(common), a.end());
  return RelPath(std::move(segs), static_cast<int>(b.size() - common));
}

// Counting slashes is enough because the normalised text has exactly one before each segment; the
// root has a slash but no segment.
int Path::segmentCount() const noexcept {
  if (wrapped_ == "/") return 0;
  int n = 0;
  for (char c : wrapped_) n += c == '/' ? 1 : 0;
  return n;
}

std::vector<std::string> Path::segments() const { return parse(wrapped_).elems; }

std::optional<std::string> Path::lastOpt() const {
  if (wrapped_ == "/") return std::nullopt;
  return wrapped_.substr(wrapped_.rfind('/') + 1);
}

std::string Path::last() const {
  auto l = lastOpt();
  if (!l) throw PathError::LastOnEmptyPath();
  return *l;
}

bool Path::startsWith(const Path& base) const noexcept {
  // The root needs its own case: it ends in the slash that the last test expects after the prefix,
  // so "/a" would fail there.
  if (base.wrapped_ == "/") return true;
  if (wrapped_.size() < base.wrapped_.size()) return false;
  if (wrapped_.compare(0, base.wrapped_.size(), base.wrapped_) != 0) return false;
  // The prefix must end at a segment border: "/ab" does not start with "/a", but "/a/b" and "/a"
  // itself do.
  return wrapped_.size() == base.wrapped_.size() || wrapped_[base.wrapped_.size()] == '/';
}

std::string Path::toURI() const {
  static const char* const hex = "0123456789ABCDEF";
  std::string u = "file:///";
  for (std::size_t i = 1; i < wrapped_.size(); ++i) {
    const auto c = static_cast<unsigned char>(wrapped_[i]);
    const bool keep =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
        std::string_view("@!$&'()*+,-./:;=_~").find(static_cast<char>(c)) != std::string_view::npos;
    if (keep) {
      u += static_cast<char>(c);
    } else {
      u += '%';
      u += hex[c >> 4];
      u += hex[c & 15];
    }
  }
  // A directory gets a closing slash, so the result depends on what is on disk at the time of the
  // call. The constructor from a Uri drops that slash again.
  if (u.back() != '/') {
    struct stat st {};
    if (::stat(wrapped_.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) u += '/';
  }
  return u;
}

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isSchemeChar(char c, bool first) {
  const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return alpha;
  return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

}  // namespace

Path::Path(const Uri& uri) {
  using zarn::base::IllegalArgument;
  const std::string& s = uri.value;
  // Scheme: letters first, up to the first ":"; none when that does not match.
  std::optional<std::string> scheme;
  const std::size_t colon = s.find(':');
  // A text that starts with ":" counts as having no scheme and is reported as "null", like one
  // without a colon.
  if (colon != std::string::npos && colon > 0) {
    bool ok = true;
    for (std::size_t i = 0; i < colon; ++i) ok = ok && isSchemeChar(s[i], i == 0);
    if (ok) scheme = s.substr(0, colon);
  }
  if (!scheme || *scheme != "file") {
    throw IllegalArgument(
        std::string("dupra.Path can only be created from a \"file\" URI scheme, but found \"") +
        (scheme ? *scheme : std::string("null")) + "\"");
  }
  // Everything from here on indexes into rest, so the messages add colon + 1 to give positions in
  // the whole URI.
  std::string rest = s.substr(colon + 1);
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const auto c = static_cast<unsigned char>(rest[i]);
    // The byte is compared unsigned, so those from 0x80 up, as in raw UTF-8, pass instead of
    // looking like control characters.
    if (c <= 0x20 || c == 0x7F ||
        std::string_view("\"<>\\^`{|}").find(static_cast<char>(c)) != std::string_view::npos) {
      throw IllegalArgument("Illegal character in path at index " + std::to_string(colon + 1 + i) +
                            ": " + s);
    }
    // The length test comes first and keeps both lookups inside the text, as for a final "%4".
    // Decoding below relies on each escape being complete.
    if (c == '%' &&
        (i + 2 >= rest.size() || hexValue(rest[i + 1]) < 0 || hexValue(rest[i + 2]) < 0)) {
      throw IllegalArgument("Malformed escape pair at index " + std::to_string(colon + 1 + i) +
                            ": " + s);
    }
  }
  if (rest.empty() || rest[0] != '/') throw IllegalArgument("URI is not hierarchical");
  // This is a view into rest, so rest must stay unchanged until the decoding is done.
  std::string_view pathPart = rest;
  if (rest.compare(0, 2, "//") == 0) {
    const std::size_t end = rest.find('/', 2);
    const std::string authority =
        rest.substr(2, (end == std::string::npos ? rest.size() : end) - 2);
    if (!authority.empty()) throw IllegalArgument("URI has an authority component");
    pathPart = end == std::string::npos ? std::string_view() : std::string_view(rest).substr(end);
  }
  // This looks for raw characters before any decoding, so a name may still hold "#" or "?" when
  // written as "%23" or "%3F".
  if (rest.find('#') != std::string::npos) throw IllegalArgument("URI has a fragment component");
  const std::size_t q = pathPart.find('?');
  if (q != std::string_view::npos) throw IllegalArgument("URI has a query component");
  if (pathPart.empty()) throw IllegalArgument("URI path component is empty");
  std::size_t len = pathPart.size();
  // Drops one trailing slash, but leaves a lone "/" so that the root stays valid.
  if (len > 1 && pathPart[len - 1] == '/') --len;
  std::string decoded;
  for (std::size_t i = 0; i < len; ++i) {
    char c = pathPart[i];
    if (c == '%') {
      // "%41" gives 4 * 16 + 1 = 65, the letter A. The two digits are skipped here and the "%" by
      // the loop itself.
      c = static_cast<char>(hexValue(pathPart[i + 1]) * 16 + hexValue(pathPart[i + 2]));
      i += 2;
      if (c == '\0') throw IllegalArgument("Nul character not allowed");
    }
    decoded += c;
  }
  // The decoded text takes the ordinary route, so an escaped slash acts as a separator and an
  // escaped ".." is resolved like a plain one.
  wrapped_ = Path(std::string_view(decoded)).wrapped_;
}

// The segments are taken as given; only the count of steps up is checked.
RelPath::RelPath(std::vector<std::string> segments, int ups)
    : segments_(std::move(segments)), ups_(ups) {
  zarn::base::require(
      ups >= 0, "ups must be non-negative, but it is " + std::to_string(ups) + " in " + toString());
}

RelPath RelPath::apply(std::string_view text) {
  const Parsed p = parse(text);
  zarn::base::require(!p.absolute && !Path::driveRelative(text),
                      p.text() + " is not a relative path");
  const Parsed n = normalise(p);
  std::vector<std::string> segs;
  int ups = 0;
  // After normalise each ".." stands at the front, so counting them loses no order: "a/../../b"
  // gives one step up and the segment b.
  for (const auto& e : n.elems) {
    if (e.empty() || e == ".") continue;
    if (e == "..") {
      ++ups;
    } else {
      segs.push_back(e);
    }
  }
  return RelPath(std::move(segs), ups);
}

RelPath RelPath::fromStringSegments(const std::vector<std::string>& segments) {
  RelPath r = rel;
  for (const auto& s : segments) {
    if (s == "..") {
      // The text ".." would be refused by checkSegment, so the ready-made value is used; any other
      // text goes through that check and may throw.
      r = r / PathChunk(up);
    } else {
      r = r / PathChunk(std::string_view(s));
    }
  }
  return r;
}

// A SubPath has no place for steps up, so a path that has some fails here rather than losing them.
SubPath RelPath::asSubPath() const {
  zarn::base::require(ups_ == 0,
                      "ups must be zero, but it is " + std::to_string(ups_) + " in " + toString());
  return SubPath(segments_);
}

// Steps up in the chunk first remove segments from the end, and the surplus is added to ups_. For
// a/b with ../../../c, n is 3 and have is 2: nothing is kept, extra is 1, and the result is
// "../c".
RelPath RelPath::operator/(const PathChunk& chunk) const {
  const int n = chunk.ups();
  const int have = static_cast<int>(segments_.size());
  std::vector<std::string> segs(segments_.begin(), segments_.begin() + (n >= have ? 0 : have - n));
  segs.insert(segs.end(), chunk.segments().begin(), chunk.segments().end());
  const int extra = n - have > 0 ? n - have : 0;
  return RelPath(std::move(segs), ups_ + extra);
}

std::string RelPath::toString() const { return joinSegments(segments_, ups_ > 0 ? ups_ : 0); }

bool RelPath::operator==(const SubPath& o) const noexcept {
  return ups_ == 0 && segments_ == o.segments();
}

// With no steps up this equals the hash of a SubPath with the same segments, as the equality
// between the two types requires.
std::size_t RelPath::hash() const noexcept {
  return hashSegments(segments_) + static_cast<std::size_t>(ups_);
}

SubPath SubPath::apply(std::string_view text) { return RelPath::apply(text).asSubPath(); }

std::string SubPath::toString() const { return joinSegments(segments_, 0); }

// Works through RelPath so that a chunk may go up within the path: a/b with ../c gives a/c. Going
// up past the start leaves steps up, and asSubPath then fails.
SubPath SubPath::operator/(const PathChunk& chunk) const {
  return (RelPath(segments_, 0) / chunk).asSubPath();
}

std::size_t SubPath::hash() const noexcept { return hashSegments(segments_); }

// Picks the narrowest kind after normalising: "a/../b" becomes the SubPath b, while "../b" stays a
// RelPath.
FilePath FilePath::apply(std::string_view text) {
  if (Path::driveRelative(text)) return FilePath(Path(text));
  const Parsed p = parse(text);
  if (p.absolute) return FilePath(Path(text));
  RelPath r = RelPath::apply(text);
  if (r.ups() == 0) return FilePath(r.asSubPath());
  return FilePath(std::move(r));
}

std::string FilePath::toString() const {
  return std::visit([](const auto& v) { return std::string(v.toString()); }, value_);
}

bool FilePath::operator==(const FilePath& o) const {
  return std::visit(
      [](const auto& a, const auto& b) -> bool {
        using A = std::decay_t<decltype(a)>;
        using B = std::decay_t<decltype(b)>;
        // An absolute path equals only another absolute path. The two relative kinds may equal
        // each other, when the RelPath has no steps up and the segments match.
        if constexpr (std::is_same_v<A, Path> || std::is_same_v<B, Path>) {
          if constexpr (std::is_same_v<A, B>) return a == b;
          return false;
        } else {
          return a == b;
        }
      },
      value_, o.value_);
}

const Path& pwd() {
  // Fixed at first use and kept for the life of the process (never destroyed at exit).
  static const Path* p0 = [] {
    std::vector<char> buf(4096);
    while (::getcwd(buf.data(), buf.size()) == nullptr) {
      if (errno != ERANGE) {
        // A working directory that no longer exists: fall back to what the process was told.
        return new Path(zarn::base::SystemProperties::getOr("user.dir", "/"));
      }
      // ERANGE means the name did not fit, so the buffer doubles, 4096 to 8192 and so on, until
      // getcwd succeeds or fails otherwise.
      buf.resize(buf.size() * 2);
    }
    return new Path(std::string_view(buf.data()));
  }();
  return *p0;
}

const Path& home() {
  // Computed once on first success; a failure stores nothing, so the next use tries again.
  static std::mutex* m = new std::mutex();
  static const Path* value = nullptr;
  std::lock_guard<std::mutex> lock(*m);
  // Without the property the fallback "?" is not an absolute path, so the constructor throws
  // before value is assigned. The lock keeps two threads from both creating the object.
  if (!value) value = new Path(zarn::base::SystemProperties::getOr("user.home", "?"));
  return *value;
}

namespace {
// Each thread starts with a checker that accepts every path, and setting one affects only the
// calling thread.
thread_local Checker tlChecker = [](const Path&) {};
}  // namespace

const Checker& checker() { return tlChecker; }
void setChecker(Checker c) {
  // An empty function is replaced by one that does nothing, so the result of checker() can be
  // called without a test.
  tlChecker = c ? std::move(c) : Checker([](const Path&) {});
}

std::ostream& operator<<(std::ostream& os, const Path& p) { return os << p.toString(); }
std::ostream& operator<<(std::ostream& os, const RelPath& p) { return os << p.toString(); }
std::ostream& operator<<(std::ostream& os, const SubPath& p) { return os << p.toString(); }

}  // namespace dupra
