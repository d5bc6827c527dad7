/*
 * Turns two settings texts into values: a comma-separated list of cache policies, and lines of
 * inline credentials. Both list parsers hand items to a single-item parser and gather the errors
 * instead of stopping at the first, so a caller gets either the values in input order or the
 * errors, not a mix. A credentials line is matched by hand, trying the possible realm ends from
 * the right and sharing what earlier tries learned.
 */
#include "resolver/cache/Parsers.h"

#include <algorithm>
#include <string_view>

#include "lib/base/Utf.h"

namespace quarry::parse {

using cache::CachePolicy;

namespace {

struct Named {
  const char* name;
  CachePolicy policy;
};
constexpr Named kNames[] = {
    {"offline", CachePolicy::LocalOnly},
    {"local", CachePolicy::LocalOnlyIfValid},
    {"update-local-changing", CachePolicy::LocalUpdateChanging},
    {"update-local", CachePolicy::LocalUpdate},
    {"update-changing", CachePolicy::UpdateChanging},
    {"update", CachePolicy::Update},
    {"missing", CachePolicy::FetchMissing},
    {"force", CachePolicy::ForceDownload},
    {"offline-no-changing", CachePolicy::NoChanging::LocalOnly},
    {"update-local-no-changing", CachePolicy::NoChanging::LocalUpdate},
    {"missing-no-changing", CachePolicy::NoChanging::FetchMissing},
    {"force-no-changing", CachePolicy::NoChanging::ForceDownload},
};

// Space separators, line and paragraph separators (Zs, Zl, Zp).
bool isUnicodeSpace(char32_t c) {
  return c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
         c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Lines end at LF, CR or CR LF, the pair counting as one end. "a\r\nb\n" gives "a" and "b", with
// no empty line after the last end. The views point into text, which must outlive them.
std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t end = i;
    while (end < text.size() && text[end] != '\n' && text[end] != '\r') ++end;
    out.push_back(text.substr(i, end - i));
    if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n')
      ++end;
    i = end + 1;
  }
  return out;
}

}  // namespace

util::Either<std::string, CachePolicy> CachePolicyParser::cachePolicy(const std::string& input) {
  for (const auto& n : kNames)
    if (input == n.name) return util::Either<std::string, CachePolicy>::right(n.policy);
  return util::Either<std::string, CachePolicy>::left("Unrecognized cache policy: " + input);
}

util::ValidationNel<std::string, std::vector<CachePolicy>> CachePolicyParser::cachePolicies0(
    const std::string& input, const std::optional<std::vector<CachePolicy>>& defaults) {
  using V = util::ValidationNel<std::string, std::vector<CachePolicy>>;
  std::vector<std::string> items;
  std::size_t start = 0;
  while (true) {
    std::size_t comma = input.find(',', start);
    items.push_back(
        input.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  while (!items.empty() && items.back().empty()) items.pop_back();
  // An empty input keeps one empty item, which is then reported as unrecognized. A lone "," loses
  // both its empty items and succeeds with no policies, while the empty item in ",update" stays
  // and is an error.
  if (input.empty()) items = {""};
  std::vector<CachePolicy> out;
  std::vector<std::string> errors;
  for (const std::string& item : items) {
    if (item == "default") {
      if (defaults) out.insert(out.end(), defaults->begin(), defaults->end());
    } else if (item == "pure" || item == "no-changing") {
      // Without defaults, these names and "default" add nothing and are no error.
      if (!defaults) continue;
      std::vector<CachePolicy> nc;
      for (const CachePolicy& p : *defaults) {
        CachePolicy r = p.rejectChanging();
        // Different defaults can become equal once changing is rejected. Repeats are dropped
        // within this expansion only; a policy named elsewhere in the list may still occur twice.
        if (std::find(nc.begin(), nc.end(), r) == nc.end()) nc.push_back(r);
      }
      out.insert(out.end(), nc.begin(), nc.end());
    } else {
      auto p = cachePolicy(item);
      if (p.isLeft())
        errors.push_back(p.leftValue());
      else
        out.push_back(p.rightValue());
    }
  }
  if (!errors.empty()) {
    // The first error is passed apart from the rest, so failures always has at least one.
    std::string first = errors.front();
    errors.erase(errors.begin());
    return V::failures(std::move(first), std::move(errors));
  }
  return V::success(std::move(out));
}

util::Either<std::string, credentials::DirectCredentials> CredentialsParser::parse(
    const std::string& line) {
  using E = util::Either<std::string, credentials::DirectCredentials>;
  // ([a-zA-Z0-9.-]*)(\(.*\))?[ ]+([^ :][^:]*):(.*), matched whole; "." excludes the line
  // terminators (LF, CR, U+0085, U+2028, U+2029). Every realm candidate is judged in constant
  // time from facts gathered in one pass, so a long hostile line costs linear time.
  auto fail = [] { return E::left("Malformed credentials"); };
  for (char c : line)
    if (c == '\n' || c == '\r') return fail();
  constexpr std::size_t npos = std::string::npos;
  std::size_t firstTerminator = npos, lastTerminator = npos;
  // Looks for the UTF-8 forms: C2 85 for U+0085, E2 80 A8 and E2 80 A9 for the other two. Two
  // offsets are enough: the first tells whether a realm ending at some ")" contains one, the last
  // whether a password does.
  for (std::size_t k = 0; k + 1 < line.size(); ++k) {
    auto b = [&](std::size_t n) { return static_cast<unsigned char>(line[n]); };
    bool nel = b(k) == 0xC2 && b(k + 1) == 0x85;
    bool lsps = k + 2 < line.size() && b(k) == 0xE2 && b(k + 1) == 0x80 &&
                (b(k + 2) == 0xA8 || b(k + 2) == 0xA9);
    if (!nel && !lsps) continue;
    if (firstTerminator == npos) firstTerminator = k;
    lastTerminator = k;
  }
  std::size_t i = 0;
  auto hostChar = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-';
  };
  while (i < line.size() && hostChar(line[i])) ++i;
  const std::size_t lastColon = line.rfind(':');
  // The first ":" at or after j. Candidates come with j never increasing, so each part of the
  // line is searched once.
  std::size_t knownFrom = npos, knownColon = npos;
  auto firstColonFrom = [&](std::size_t j) {
    // The text from knownFrom on is already searched, so only the stretch from j up to it is read,
    // and if that has no colon the known one stands. After a search from 10 found a colon at 11,
    // one from 5 reads just 5 to 9. A j beyond knownFrom would make the known colon unusable, so
    // it starts afresh.
    if (knownFrom != npos && j > knownFrom) knownFrom = npos;
    std::size_t limit = knownFrom == npos ? line.size() : knownFrom;
    if (knownFrom == npos) knownColon = npos;
    std::size_t found = std::string_view(line).substr(j, limit - j).find(':');
    knownColon = found == npos ? knownColon : j + found;
    knownFrom = j;
    return knownColon;
  };
  // Where the user name starts and the ":" after it, when the text from "from" on matches
  // "[ ]+([^ :][^:]*):(.*)".
  auto rest = [&](std::size_t from) -> std::optional<std::pair<std::size_t, std::size_t>> {
    std::size_t j = from;
    if (j >= line.size() || line[j] != ' ') return std::nullopt;
    while (j < line.size() && line[j] == ' ') ++j;
    // The user group cannot start with a blank, so all blanks belong to "[ ]+"; backing off
    // would put a blank first.
    if (j >= line.size() || line[j] == ':') return std::nullopt;
    // Ensures a colon at or after j, so firstColonFrom returns a real offset below.
    if (lastColon == npos || lastColon < j) return std::nullopt;
    std::size_t colon = firstColonFrom(j);
    // Only the password is barred from containing a terminator here; one inside the user name
    // passes, as "[^:]*" takes it.
    if (lastTerminator != npos && lastTerminator > colon) return std::nullopt;
    return std::make_pair(j, colon);
  };
  // The password is all that follows the first colon after the user's start, later colons
  // included: "h u:p:q" gives host "h", user "u" and password "p:q". The host may be empty.
  auto make = [&](std::pair<std::size_t, std::size_t> user, std::optional<std::string> realm) {
    return E::right(credentials::DirectCredentials(
        line.substr(0, i), line.substr(user.first, user.second - user.first),
        credentials::Password(line.substr(user.second + 1)), std::move(realm), true, true, false,
        false));
  };
  // The realm group is greedy: the last ")" first that still lets the rest match.
  if (i < line.size() && line[i] == '(') {
    // For "a(b) c:d) e:f" the ")" at 8 is tried first and matches, giving realm "b) c:d", user "e"
    // and password "f". The loop stops at i + 1, so "()" is an empty realm.
    for (std::size_t close = line.size(); close-- > i + 1;) {
      if (line[close] != ')') continue;
      // Goes on rather than stopping, since a ")" further left may come before the terminator.
      if (firstTerminator != npos && firstTerminator < close) continue;
      if (auto user = rest(close + 1)) return make(*user, line.substr(i + 1, close - i - 1));
    }
  }
  // Matches a line without a realm. When "(" follows the host this fails at once, because rest
  // needs a blank there, so a broken realm is not read as something else.
  if (auto user = rest(i)) return make(*user, std::nullopt);
  return fail();
}

util::ValidationNel<std::string, std::vector<credentials::DirectCredentials>>
CredentialsParser::parseSeq(const std::string& input) {
  using V = util::ValidationNel<std::string, std::vector<credentials::DirectCredentials>>;
  std::vector<credentials::DirectCredentials> out;
  std::vector<std::string> errors;
  for (std::string_view raw : splitLines(input)) {
    std::size_t i = 0;
    while (i < raw.size()) {
      std::size_t j = i;
      char32_t c = zarn::base::decodeUtf8(raw, j);
      // A tab is not among these spaces, so a line that starts with one reaches parse and is
      // reported as malformed. Trailing spaces are kept, as they may belong to the password.
      if (!isUnicodeSpace(c)) break;
      i = j;
    }
    std::string line(raw.substr(i));
    if (line.empty()) continue;
    auto r = parse(line);
    if (r.isLeft())
      errors.push_back(r.leftValue());
    else
      out.push_back(r.rightValue());
  }
  if (!errors.empty()) {
    std::string first = errors.front();
    errors.erase(errors.begin());
    return V::failures(std::move(first), std::move(errors));
  }
  return V::success(std::move(out));
}

}  // namespace quarry::parse
