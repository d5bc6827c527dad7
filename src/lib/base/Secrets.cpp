/*
 * Recognises secret properties by the end of their name and masks their values in two settings: a
 * single JVM option, where all after the first "=" is the value, and free text, where character
 * classes delimit names and values. Both use the same suffix test, so they agree on which names
 * count.
 */
#include "lib/base/Secrets.h"

#include <cstring>

namespace zarn::base {

namespace {

constexpr std::string_view kSuffix = "password";
constexpr std::string_view kMask = "****";

// Folds ASCII capitals only, whatever the locale: "db.PassWord" matches, "passwords" does not.
bool endsWithSuffix(std::string_view name) {
  if (name.size() < kSuffix.size()) return false;
  std::string_view tail = name.substr(name.size() - kSuffix.size());
  for (std::size_t i = 0; i < kSuffix.size(); ++i) {
    char c = tail[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kSuffix[i]) return false;
  }
  return true;
}

bool isNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

bool endsValue(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '"' || c == '\'' || c == ',' ||
         c == ';' || c == ')' || c == ']' || c == '}';
}

}  // namespace

bool isSecretPropertyName(std::string_view name) { return endsWithSuffix(name); }

bool isSecretJvmOption(std::string_view option) {
  if (!option.starts_with("-D")) return false;
  // After "-D" an "=" is at index 2 or later, so the count cannot wrap; without one it stays huge
  // and substr clips it to the rest.
  return isSecretPropertyName(option.substr(2, option.find('=') - 2));
}

std::string maskedJvmOption(const std::string& option) {
  std::size_t eq = option.find('=');
  if (eq == std::string::npos || !isSecretJvmOption(option)) return option;
  return option.substr(0, eq + 1) + std::string(kMask);
}

std::string maskSecretAssignments(std::string_view text) {
  // Nearly every line holds no secret: find that out without copying.
  const char* hit = nullptr;
  for (std::size_t at = 0; at < text.size();) {
    const void* eq = std::memchr(text.data() + at, '=', text.size() - at);
    if (!eq) break;
    std::size_t pos = static_cast<const char*>(eq) - text.data();
    // Walks back to the name's start: in "x db.password=abc" from 13 to 2.
    std::size_t start = pos;
    while (start > 0 && isNameChar(text[start - 1])) --start;
    if (endsWithSuffix(text.substr(start, pos - start))) {
      hit = text.data() + pos;
      break;
    }
    at = pos + 1;
  }
  if (!hit) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    out.push_back(c);
    ++i;
    if (c != '=') continue;
    std::size_t eq = i - 1;
    std::size_t start = eq;
    while (start > 0 && isNameChar(text[start - 1])) --start;
    if (!endsWithSuffix(text.substr(start, eq - start))) continue;
    std::size_t end = i;
    while (end < text.size() && !endsValue(text[end])) ++end;
    if (end > i) out += kMask;
    // Resumes after the value, so an "=" inside it starts no new name: "password=a=b c" becomes
    // "password=**** c".
    i = end;
  }
  return out;
}

}  // namespace zarn::base
