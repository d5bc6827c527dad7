/*
 * Converts paths, patterns, bytes, command results and stack frames to and from JSON. Each
 * converter pairs a writing and a reading lambda through bimap, over a string, a record or a raw
 * JSON value. It lives in a function-local static, so it is built once, on the first call, and the
 * returned reference stays valid afterwards. The helpers handle file URIs and the narrowing of
 * JSON numbers, and the checks made here report bad input as base::IllegalArgument.
 */
#include "rpc/formats/JsonFormatters.h"

// Must precede the include: pcre2.h uses this width to map its generic names to the 8-bit
// functions, which fit the bytes of std::string.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "lib/base/Base64.h"

namespace zarn::api {

// Compiles the pattern as UTF-8 with an explicit length, so an embedded zero byte does not cut it
// short. The index in the error text counts bytes.
Regex Regex::compile(const std::string& pattern) {
  int err = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                   PCRE2_UTF, &err, &offset, nullptr);
  if (!code) {
    PCRE2_UCHAR msg[256];
    pcre2_get_error_message(err, msg, sizeof msg);
    throw base::IllegalArgument(std::string(reinterpret_cast<char*>(msg)) + " near index " +
                                std::to_string(offset) + "\n" + pattern);
  }
  // Copies of a Regex share one compiled code, freed with the last of them. The pointer is held as
  // const void, so the deleter must restore its type.
  return Regex{pattern, std::shared_ptr<const void>(code, [](const void* c) {
                 pcre2_code_free(static_cast<pcre2_code*>(const_cast<void*>(c)));
               })};
}

namespace JsonFormatters {
namespace {

// The JSON shape of a command result. Each chunk pairs a kind, 0 for Out and 1 for Err, with its
// bytes in base64; list order preserves how the two alternated.
struct WireResult {
  std::vector<std::string> command;
  int32_t exitCode = 0;
  std::vector<std::pair<int32_t, std::string>> chunks;
};
VOSTEL_RECORD(WireResult, VOSTEL_FIELD(command), VOSTEL_FIELD(exitCode), VOSTEL_FIELD(chunks))

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Escapes byte by byte: a space, 0x20, splits into 2 and 0 and gives %20. The characters %, ? and
// # are escaped too, so fromFileUri() reads them back as part of the path. The unsigned type keeps
// c >> 4 a valid index for bytes above 127.
std::string percentEncode(const std::string& path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    bool plain =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
        std::string_view("/-_.~!$&'()*+,;=:@").find(static_cast<char>(c)) != std::string_view::npos;
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::filesystem::path fromFileUri(const std::string& uri) {
  auto colon = uri.find(':');
  if (colon == std::string::npos) throw base::IllegalArgument("URI is not absolute");
  std::string scheme = uri.substr(0, colon);
  if (scheme != "file") throw base::IllegalArgument("Provider \"" + scheme + "\" not installed");
  std::string rest = uri.substr(colon + 1);
  // For "///a%20b/" the authority is empty and rest becomes "/a%20b/"; "//localhost/a" leaves
  // "/a". Without a slash after the authority, rest becomes the root.
  if (rest.rfind("//", 0) == 0) {
    auto slash = rest.find('/', 2);
    std::string authority =
        rest.substr(2, slash == std::string::npos ? std::string::npos : slash - 2);
    if (!authority.empty() && authority != "localhost")
      throw base::IllegalArgument("URI has an authority component");
    rest = slash == std::string::npos ? "/" : rest.substr(slash);
  }
  if (rest.empty() || rest[0] != '/') throw base::IllegalArgument("URI is not hierarchical");
  std::string decoded;
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '%') {
      // An escape cut off by the end of the text yields -1, so it is refused like one with wrong
      // digits.
      int hi = i + 1 < rest.size() ? hexValue(rest[i + 1]) : -1;
      int lo = i + 2 < rest.size() ? hexValue(rest[i + 2]) : -1;
      if (hi < 0 || lo < 0)
        throw base::IllegalArgument("Malformed escape pair at index " +
                                    std::to_string(colon + 1 + i) + ": " + uri);
      // For %2F this is 2 * 16 + 15 = 47, a slash. The step below skips the two digits, and the
      // loop's own increment the percent sign.
      decoded += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else if (rest[i] == '?' || rest[i] == '#') {
      throw base::IllegalArgument("URI has a query or fragment component");
    } else {
      decoded += rest[i];
    }
  }
  // Drops the slash that platformPathRW() puts after directories; the size test keeps the root
  // intact.
  if (decoded.size() > 1 && decoded.back() == '/') decoded.pop_back();
  return std::filesystem::path(decoded);
}

// Truncates toward zero, so 12.9 gives 12, and clamps to the int32_t range. The checks come first
// because casting a NaN or an out-of-range double is undefined behaviour.
int32_t toInt32(double d) {
  if (std::isnan(d)) return 0;
  if (d >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (d <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(d);
}

}  // namespace

const vostel::ReadWriter<dupra::Path>& absolutePathRW() {
  static const auto rw = vostel::format<std::string>().bimap<dupra::Path>(
      [](const dupra::Path& p) { return p.toString(); },
      [](std::string&& s) { return dupra::Path(s); });
  return rw;
}

const vostel::ReadWriter<dupra::RelPath>& relativePathRW() {
  static const auto rw = vostel::format<std::string>().bimap<dupra::RelPath>(
      [](const dupra::RelPath& p) { return p.toString(); },
      [](std::string&& s) { return dupra::RelPath::apply(s); });
  return rw;
}

const vostel::ReadWriter<std::filesystem::path>& platformPathRW() {
  static const auto rw = vostel::format<std::string>().bimap<std::filesystem::path>(
      [](const std::filesystem::path& p) {
        std::string abs = std::filesystem::absolute(p).lexically_normal().string();
        std::error_code ec;
        if (std::filesystem::is_directory(p, ec) && (abs.empty() || abs.back() != '/')) abs += '/';
        return "file://" + percentEncode(abs);
      },
      [](std::string&& s) { return fromFileUri(s); });
  return rw;
}

const vostel::ReadWriter<Regex>& regexRW() {
  // Only the pattern text is written; reading compiles it again, so an invalid pattern fails while
  // the JSON is being read.
  static const auto rw = vostel::format<std::string>().bimap<Regex>(
      [](const Regex& r) { return r.pattern; }, [](std::string&& s) { return Regex::compile(s); });
  return rw;
}

const vostel::ReadWriter<ostrel::Bytes>& bytesRW() {
  static const auto rw = vostel::format<std::string>().bimap<ostrel::Bytes>(
      [](const ostrel::Bytes& b) { return base::base64Encode(b.array()); },
      [](std::string&& s) { return ostrel::Bytes(base::base64Decode(s)); });
  return rw;
}

const vostel::ReadWriter<std::optional<dupra::CommandResult>>& commandResultRW() {
  static const auto rw =
      vostel::format<std::optional<WireResult>>().bimap<std::optional<dupra::CommandResult>>(
          [](const std::optional<dupra::CommandResult>& r) -> std::optional<WireResult> {
            if (!r) return std::nullopt;
            WireResult w{r->command, r->exitCode, {}};
            for (const auto& c : r->chunks)
              w.chunks.emplace_back(c.isOut() ? 0 : 1, base::base64Encode(c.bytes.array()));
            return w;
          },
          [](std::optional<WireResult>&& w) -> std::optional<dupra::CommandResult> {
            if (!w) return std::nullopt;
            std::vector<dupra::CommandResult::Chunk> chunks;
            for (auto& [kind, text] : w->chunks) {
              // Without this check, the choice below would take any number other than 0 as Err.
              if (kind != 0 && kind != 1)
                throw base::IllegalArgument("invalid chunk kind: " + std::to_string(kind));
              chunks.push_back({kind == 0 ? dupra::CommandResult::ChunkKind::Out
                                          : dupra::CommandResult::ChunkKind::Err,
                                ostrel::Bytes(base::base64Decode(text))});
            }
            return dupra::CommandResult(std::move(w->command), w->exitCode, std::move(chunks));
          });
  return rw;
}

const vostel::ReadWriter<StackFrame>& stackTraceRW() {
  static const auto rw = vostel::format<tarvo::Value>().bimap<StackFrame>(
      [](const StackFrame& f) {
        tarvo::ArrBuf file;
        // The optional file name travels as an array, [] or ["B.java"]; the reader takes the first
        // element and ignores others.
        if (f.fileName) file.push_back(tarvo::Str(*f.fileName));
        return tarvo::Obj({{"declaringClass", tarvo::Str(f.declaringClass)},
                           {"methodName", tarvo::Str(f.methodName)},
                           {"fileName", tarvo::Value::ofArr(std::move(file))},
                           {"lineNumber", tarvo::Num(f.lineNumber)}});
      },
      [](tarvo::Value&& v) {
        if (!v.isObj())
          throw base::IllegalArgument("Expected tarvo.Obj (data: " + v.toString() + ")");
        StackFrame f;
        f.declaringClass = v["declaringClass"].str();
        f.methodName = v["methodName"].str();
        const auto& file = v["fileName"].arr();
        if (!file.empty()) f.fileName = file[0].str();
        const auto& line = v["lineNumber"];
        // A line number that is not a JSON number reads as 0.
        f.lineNumber = line.isNum() ? toInt32(line.num()) : 0;
        return f;
      });
  return rw;
}

}  // namespace JsonFormatters
}  // namespace zarn::api
