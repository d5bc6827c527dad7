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
  if (input.empty()) items = {""};
  std::vector<CachePolicy> out;
  std::vector<std::string> errors;
  for (const std::string& item : items) {
    if (item == "default") {
      if (defaults) out.insert(out.end(), defaults->begin(), defaults->end());
    } else if (item == "pure" || item == "no-changing") {
      if (!defaults) continue;
      std::vector<CachePolicy> nc;
      for (const CachePolicy& p : *defaults) {
        CachePolicy r = p.rejectChanging();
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
    std::string first = errors.front();
    errors.erase(errors.begin());
    return V::failures(std::move(first), std::move(errors));
  }
  return V::success(std::move(out));
}

util::Either<std::string, credentials::DirectCredentials> CredentialsParser::parse(
    const std::string& line) {
  using E = util::Either<std::string, credentials::DirectCredentials>;
  // ([a-zA-Z0-9.-]*)(\(.*\))?[ ]+([^ :][^:]*):(.*), matched whole; "." excludes line ends.
  auto fail = [] { return E::left("Malformed credentials"); };
  for (char c : line)
    if (c == '\n' || c == '\r') return fail();
  std::size_t i = 0;
  auto hostChar = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-';
  };
  while (i < line.size() && hostChar(line[i])) ++i;
  std::string host = line.substr(0, i);
  // The realm group is greedy: try the last ")" first that still lets the rest match.
  auto rest =
      [&](std::size_t from,
          std::optional<std::string> realm) -> std::optional<credentials::DirectCredentials> {
    std::size_t j = from;
    if (j >= line.size() || line[j] != ' ') return std::nullopt;
    while (j < line.size() && line[j] == ' ') ++j;
    // The user group cannot start with a blank, so all blanks belong to "[ ]+"; backing off
    // would put a blank first.
    if (j >= line.size() || line[j] == ':') return std::nullopt;
    std::size_t colon = line.find(':', j);
    if (colon == std::string::npos) return std::nullopt;
    std::string user = line.substr(j, colon - j);
    std::string password = line.substr(colon + 1);
    return credentials::DirectCredentials(host, user, credentials::Password(password),
                                          std::move(realm), true, true, false, false);
  };
  if (i < line.size() && line[i] == '(') {
    for (std::size_t close = line.size(); close-- > i + 1;) {
      if (line[close] != ')') continue;
      if (auto c = rest(close + 1, line.substr(i + 1, close - i - 1))) return E::right(*c);
    }
  }
  if (auto c = rest(i, std::nullopt)) return E::right(*c);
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
