/*
 * Decides whether a variant's attributes satisfy a dependency's request, and translates between
 * attribute requests and configuration names. Metadata strings become matchers in fromString,
 * matchers sit in a map keyed by attribute name, and the map's matches adds up the scores of its
 * matchers. Equality and hashing go by how a matcher is built, not by which values it accepts, and
 * the configuration translation relies on that. The rest supports VariantSelector's cached hash
 * and the one shared value that stands for the empty configuration.
 */
#include "resolver/core/VariantSelector.h"

#include "lib/base/TextForms.h"
#include "lib/base/Utf.h"
#include "lib/unicode/CharClass.h"

namespace quarry::core {

using Matcher = VariantSelector::VariantMatcher;

namespace {
// The size test comes first because the subtraction would wrap around for a suffix longer than s.
// An empty suffix fits every string.
bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}
constexpr std::string_view kCategory = "org.gradle.category";
constexpr std::string_view kUsage = "org.gradle.usage";
constexpr std::string_view kJvmVersion = "org.gradle.jvm.version";
}  // namespace

// ---- matchers ----

const Matcher& Matcher::Api() {
  // Built on the first call and then shared; callers that store the matcher copy it.
  static const Matcher m(Kind::Api);
  return m;
}
const Matcher& Matcher::Runtime() {
  static const Matcher m(Kind::Runtime);
  return m;
}
Matcher Matcher::Equals(std::string value) {
  Matcher m(Kind::Equals);
  m.text_ = std::move(value);
  return m;
}
Matcher Matcher::EndsWith(std::string suffix) {
  Matcher m(Kind::EndsWith);
  m.text_ = std::move(suffix);
  return m;
}
Matcher Matcher::MinimumVersion(version::Version minimumVersion) {
  Matcher m(Kind::MinimumVersion);
  m.version_ = std::move(minimumVersion);
  return m;
}
Matcher Matcher::AnyOf(std::vector<VariantMatcher> matchers) {
  Matcher m(Kind::AnyOf);
  m.alternatives_ = std::move(matchers);
  return m;
}

std::optional<int> Matcher::matches(std::string_view value) const {
  switch (kind_) {
    case Kind::Api:
      if (value == "api" || endsWith(value, "-api")) return 0;
      return std::nullopt;
    case Kind::Runtime:
      if (value == "runtime" || endsWith(value, "-runtime")) return 0;
      return std::nullopt;
    case Kind::Equals:
      if (value == text_) return 0;
      return std::nullopt;
    case Kind::EndsWith:
      if (endsWith(value, text_)) return 0;
      return std::nullopt;
    case Kind::MinimumVersion:
      // The bound is inclusive. version_ can be dereferenced because the MinimumVersion factory,
      // which alone sets this kind, also fills it.
      if (version::Version(std::string(value)).compare(*version_) >= 0) return 0;
      return std::nullopt;
    case Kind::AnyOf: {
      // Earlier alternatives score higher: of three, the first gives 2, the second 1 and the last
      // 0. Only the position counts, so a nested alternative's own score is dropped. An empty list
      // rejects every value.
      int n = static_cast<int>(alternatives_.size());
      for (int i = 0; i < n; ++i) {
        if (alternatives_[static_cast<std::size_t>(i)].matches(value)) return n - 1 - i;
      }
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// Different matchers can share this text: Api() and Equals("api") both give "api". toString tells
// them apart.
std::string Matcher::repr() const {
  switch (kind_) {
    case Kind::Api:
      return "api";
    case Kind::Runtime:
      return "runtime";
    case Kind::Equals:
      return text_;
    case Kind::EndsWith:
      return "*" + text_;
    case Kind::MinimumVersion:
      return ">= " + version_->repr();
    case Kind::AnyOf: {
      std::string out;
      for (std::size_t i = 0; i < alternatives_.size(); ++i) {
        if (i) out += " | ";
        out += alternatives_[i].repr();
      }
      return out;
    }
  }
  return {};
}

std::string Matcher::toString() const {
  switch (kind_) {
    case Kind::Api:
      return "Api";
    case Kind::Runtime:
      return "Runtime";
    case Kind::Equals:
      return "Equals(" + text_ + ")";
    case Kind::EndsWith:
      return "EndsWith(" + text_ + ")";
    case Kind::MinimumVersion:
      return "MinimumVersion(" + version_->toString() + ")";
    case Kind::AnyOf:
      return "AnyOf(" + zarn::base::show(alternatives_) + ")";
  }
  return {};
}

// Structural comparison: Api() differs from Equals("api") although both accept "api", and two
// AnyOf with the same alternatives in another order are unequal.
bool Matcher::operator==(const VariantMatcher& o) const {
  return kind_ == o.kind_ && text_ == o.text_ && version_ == o.version_ &&
         alternatives_ == o.alternatives_;
}

// Reads the same four fields as operator==, so a field added to one must be considered in the
// other. Alternatives are mixed in order, as equality compares them.
std::size_t Matcher::hashCode() const noexcept {
  std::size_t h = static_cast<std::size_t>(kind_) + 1;
  h = h * 31 + std::hash<std::string>{}(text_);
  if (version_) h = h * 31 + version_->hash();
  for (const auto& a : alternatives_) h = h * 31 + a.hashCode();
  return h;
}

std::pair<std::string, Matcher> Matcher::fromString(const std::string& name,
                                                    const std::string& value) {
  // A trailing '!' is removed from the name and turns off all interpretation of the value: "x!"
  // with "a|b" gives x and Equals("a|b"), not two alternatives.
  if (!name.empty() && name.back() == '!') return {name.substr(0, name.size() - 1), Equals(value)};
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\') {
      ++i;  // the escaped character never separates
    } else if (value[i] == '|') {
      parts.push_back(value.substr(start, i - start));
      start = i + 1;
    }
  }
  // The text after the last separator is always added, so parts is never empty and parts.front()
  // below is valid. "a|" gives "a" and an empty part.
  parts.push_back(value.substr(std::min(start, value.size())));
  auto one = [&](const std::string& alt) -> Matcher {
    // Only the exact words widen: "api" becomes Api(), which also accepts "java-api", while
    // "java-api" itself stays an exact match.
    if (name == kUsage) {
      if (alt == "api") return Api();
      if (alt == "runtime") return Runtime();
      return Equals(alt);
    }
    if (name == kJvmVersion) {
      std::u16string u = zarn::base::toUtf16(alt);
      // Starting from false for empty text keeps it out of the version branch. "17" becomes a
      // minimum version; "1.8" has a dot and stays an exact match.
      bool digits = !u.empty();
      for (char16_t c : u) digits = digits && zarn::unicode::isDigit(c);
      if (digits) return MinimumVersion(version::Version(alt));
      return Equals(alt);
    }
    return Equals(alt);
  };
  // A single part is returned bare, not wrapped in AnyOf, so it compares equal to a directly built
  // matcher. For the JVM version, "11|17" becomes AnyOf of two minimums, and the value "17"
  // already meets the first, scoring 1.
  if (parts.size() == 1) return {name, one(parts.front())};
  std::vector<Matcher> ms;
  ms.reserve(parts.size());
  for (const auto& p : parts) ms.push_back(one(p));
  return {name, AnyOf(std::move(ms))};
}

// ---- selectors ----

const VariantSelector::AttributesBased& VariantSelector::AttributesBased::empty() {
  static const AttributesBased e{};
  return e;
}

std::string VariantSelector::AttributesBased::repr() const {
  std::string out = "{ ";
  bool first = true;
  for (const auto& [name, m] : matchers) {
    if (!first) out += ", ";
    first = false;
    out += name + "=" + m.repr();
  }
  return out + " }";
}

std::string VariantSelector::AttributesBased::toString() const {
  return "AttributesBased(" + zarn::base::showMap(matchers) + ")";
}

// Compares matchers with matchers, not with values, so an AnyOf that includes "library" has no
// equivalent. Attributes other than category and usage are ignored, and "platform" needs no usage.
std::optional<Configuration> VariantSelector::AttributesBased::equivalentConfiguration() const {
  auto cat = matchers.find(kCategory);
  if (cat == matchers.end()) return std::nullopt;
  if (cat->second == Matcher::Equals("library")) {
    auto usage = matchers.find(kUsage);
    if (usage == matchers.end()) return std::nullopt;
    const Matcher& u = usage->second;
    for (const Matcher& m :
         {Matcher::Equals("api"), Matcher::Equals("java-api"), Matcher::Equals("kotlin-api"),
          Matcher::EndsWith("-api"), Matcher::Api()})
      if (u == m) return Configuration::compile();
    for (const Matcher& m :
         {Matcher::Equals("runtime"), Matcher::Equals("java-runtime"),
          Matcher::Equals("kotlin-runtime"), Matcher::EndsWith("-runtime"), Matcher::Runtime()})
      if (u == m) return Configuration::runtime();
    return std::nullopt;
  }
  if (cat->second == Matcher::Equals("platform")) return Configuration::import_();
  return std::nullopt;
}

// An attribute the candidate lacks is skipped, not rejected; one refused value rejects the whole
// candidate. With usage=Api() and JVM version "11|17", the attributes "java-api" and "17" give (2,
// 1). An empty selector gives (0, 0), which is distinct from nullopt.
std::optional<std::pair<int, int>> VariantSelector::AttributesBased::matches(
    const std::map<std::string, std::string>& attributes) const {
  int count = 0, score = 0;
  for (const auto& [name, matcher] : matchers) {
    auto it = attributes.find(name);
    if (it == attributes.end()) continue;
    auto s = matcher.matches(it->second);
    if (!s) return std::nullopt;
    ++count;
    score += *s;
  }
  return std::make_pair(count, score);
}

// For a name on both sides the right operand's matcher wins, so the order of operands matters.
VariantSelector::AttributesBased VariantSelector::AttributesBased::operator+(
    const AttributesBased& other) const {
  if (matchers.empty()) return other;
  if (other.matchers.empty()) return *this;
  AttributesBased r = *this;
  for (const auto& [k, v] : other.matchers) r.matchers.insert_or_assign(k, v);
  return r;
}

VariantSelector::AttributesBased VariantSelector::AttributesBased::addAttributes(
    const std::vector<std::pair<std::string, VariantMatcher>>& pairs) const {
  if (pairs.empty()) return *this;
  AttributesBased r = *this;
  // Pairs are applied in order: they replace existing matchers, and the last of several pairs with
  // one name stays.
  for (const auto& [k, v] : pairs) r.matchers.insert_or_assign(k, v);
  return r;
}

std::size_t VariantSelector::AttributesBased::hashCode() const noexcept {
  std::size_t h = 0;
  for (const auto& [k, v] : matchers)
    h += std::hash<std::string>{}(k) ^ (v.hashCode() * 0x9e3779b97f4a7c15ULL);
  return h;
}

// The results use Api() and Runtime(), which equivalentConfiguration recognises, so "compile" and
// "runtime" survive the round trip. "default" comes back as runtime.
std::optional<VariantSelector::AttributesBased>
VariantSelector::ConfigurationBased::equivalentAttributesSelector() const {
  const std::string& n = configuration.value();
  if (n == "compile" || n == "default(compile)") {
    AttributesBased a;
    a.matchers.emplace(kCategory, Matcher::Equals("library"));
    a.matchers.emplace(kUsage, Matcher::Api());
    return a;
  }
  if (n == "runtime" || n == "default(runtime)" || n == "default") {
    AttributesBased a;
    a.matchers.emplace(kCategory, Matcher::Equals("library"));
    a.matchers.emplace(kUsage, Matcher::Runtime());
    return a;
  }
  return std::nullopt;
}

const VariantSelector& VariantSelector::emptyConfiguration() {
  static const VariantSelector s(ConfigurationBased{Configuration::empty()});
  return s;
}

// The constructors call this while initialising hash_, so v_ must stay declared before it. The
// different addends keep the two kinds apart when their inner hashes agree.
std::size_t VariantSelector::computeHash() const noexcept {
  if (auto c = asConfigurationBased()) return c->configuration.hashCode() * 31 + 11;
  return asAttributesBased()->hashCode() * 31 + 13;
}

const std::shared_ptr<const VariantSelector::Rep>& VariantSelector::emptyRep() noexcept {
  // Never destroyed: selectors held by other statics may still point to it at exit.
  static const Rep* rep = new Rep(std::in_place_index<0>);
  // The aliasing constructor with an empty owner gives a non-null pointer without a control block,
  // so copying it touches no reference count.
  static const auto* handle = new std::shared_ptr<const Rep>(std::shared_ptr<const Rep>(), rep);
  return *handle;
}

std::size_t VariantSelector::emptyHash() noexcept {
  // Must stay the same formula as the configuration branch of computeHash: operator== compares
  // hashes first, so a moved-from selector would otherwise differ from one built empty.
  static const std::size_t h = Configuration::empty().hashCode() * 31 + 11;
  return h;
}

}  // namespace quarry::core
