/*
 * Decides whether a profile applies to a build environment, and gives profiles equality, hashing
 * and a text form. Raw system properties become a lower-cased Os with derived families, and that
 * Os serves as the system side of the match. A required Os is compared with it through normalized
 * copies that are computed on first use. Activation then joins the property, OS and JDK
 * conditions, and the first one that fails makes the result false.
 */
#include "resolver/core/Profile.h"

#include "lib/base/TextForms.h"
#include "lib/unicode/CaseMapping.h"
#include "resolver/core/Dependency.h"

namespace quarry::core {

using zarn::base::show;
using zarn::unicode::englishLower;

namespace {
bool contains(const std::string& s, std::string_view part) {
  return s.find(part) != std::string::npos;
}
bool endsWith(const std::string& s, std::string_view suffix) {
  // The size test comes first because the unsigned subtraction would wrap for a suffix longer than
  // s.
  return s.size() >= suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}
std::optional<std::string> lowerOpt(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  return englishLower(*s);
}
}  // namespace

// ---- Os ----

const Activation::Os& Activation::Os::empty() {
  static const Os e;
  return e;
}

const std::set<std::string>& Activation::Os::standardFamilies() {
  static const std::set<std::string> s = {"windows", "os/2", "netware", "mac", "os/400", "openvms"};
  return s;
}

// Holds each family that families() can produce. A family added there must be added here too, or
// isActive would look for it as text in the OS name: "unix" would then fail on "linux".
const std::set<std::string>& Activation::Os::knownFamilies() {
  static const std::set<std::string> s = {"windows", "os/2",    "netware", "mac",
                                          "os/400",  "openvms", "dos",     "tandem",
                                          "unix",    "win9x",   "z/os"};
  return s;
}

// Expects a lower-case name, since the searches are case-sensitive. "windows 98" with ";" gives
// windows, dos and win9x; "linux" with ":" gives just unix.
std::set<std::string> Activation::Os::families(const std::string& name,
                                               const std::string& pathSeparator) {
  std::set<std::string> out;
  for (const auto& f : standardFamilies()) {
    if (contains(name, f)) out.insert(f);
  }
  if (pathSeparator == ";" && !contains(name, "netware")) out.insert("dos");
  if (contains(name, "nonstop_kernel")) out.insert("tandem");
  // A name containing "mac" counts as unix only if it ends in "x": "mac os x" gives mac and unix,
  // "mac os" gives mac alone.
  if (pathSeparator == ":" && !contains(name, "openvms") &&
      (!contains(name, "mac") || endsWith(name, "x")))
    out.insert("unix");
  if (contains(name, "windows") && (contains(name, "95") || contains(name, "98") ||
                                    contains(name, "me") || contains(name, "ce")))
    out.insert("win9x");
  if (contains(name, "z/os") || contains(name, "os/390")) out.insert("z/os");
  return out;
}

Activation::Os Activation::Os::fromProperties(
    const std::map<std::string, std::string>& properties) {
  auto get = [&](const char* k) -> std::optional<std::string> {
    auto it = properties.find(k);
    if (it == properties.end()) return std::nullopt;
    return it->second;
  };
  auto name = lowerOpt(get("os.name"));
  auto arch = lowerOpt(get("os.arch"));
  auto sep = get("path.separator");
  std::set<std::string> fams;
  // Without both the name and the separator the set stays empty, so a required known family cannot
  // match. This must run before name is moved into the result.
  if (name && sep) fams = families(*name, *sep);
  return Os(std::move(arch), std::move(fams), std::move(name), lowerOpt(get("os.version")));
}

const Activation::Os::Normalized& Activation::Os::normalized() const {
  // The values are written through norm_, which lets a const method fill them in on first use.
  norm_->once.call([this] {
    Normalized& n = norm_->value;
    n.arch = lowerOpt(arch_);
    // Both sides of a match pass through here, so a required "X86-64" equals a system "x86_64".
    if (n.arch && *n.arch == "x86-64") n.arch = "x86_64";
    for (const auto& f : families_) n.families.insert(englishLower(f));
    n.name = lowerOpt(name_);
    n.version = lowerOpt(version_);
  });
  return norm_->value;
}

// No required arch accepts any system, even one whose arch is unknown. The argument must already
// be normalized, as only the required side is normalized here.
bool Activation::Os::archMatch(const std::optional<std::string>& systemArch) const {
  if (!arch_) return true;
  return systemArch && *systemArch == *archNormalized();
}

bool Activation::Os::isActive(const Os& system) const {
  if (!archMatch(system.archNormalized())) return false;
  for (const auto& f : familiesNormalized()) {
    // Known families must be in the system's derived set. Any other value is searched for in the
    // system name, so "linux" matches a system named "linux" although it is not a known family.
    if (knownFamilies().count(f)) {
      if (!system.familiesNormalized().count(f)) return false;
    } else if (!system.nameNormalized() || !contains(*system.nameNormalized(), f)) {
      return false;
    }
  }
  if (name_ && (!system.nameNormalized() || *system.nameNormalized() != *nameNormalized()))
    return false;
  if (version_ &&
      (!system.versionNormalized() || *system.versionNormalized() != *versionNormalized()))
    return false;
  return true;
}

std::size_t Activation::Os::hashCode() const noexcept {
  std::hash<std::string> hs;
  std::size_t h = arch_ ? hs(*arch_) : 1;
  for (const auto& f : families_) h += hs(f);
  h = h * 31 + (name_ ? hs(*name_) : 2);
  return h * 31 + (version_ ? hs(*version_) : 3);
}

std::string Activation::Os::toString() const {
  return "Os(" + show(arch_) + ", " + show(families_) + ", " + show(name_) + ", " + show(version_) +
         ")";
}

// ---- Activation ----

const Activation& Activation::empty() {
  static const Activation e{};
  return e;
}

bool Activation::isActive(const std::map<std::string, std::string>& currentProperties,
                          const Os& system,
                          const std::optional<version::Version>& jdkVersion) const {
  // An activation without conditions would pass all the checks below and return true.
  if (isEmpty()) return false;
  for (const auto& [name, value] : properties) {
    // "!foo" requires that foo is not set; the value given with it is ignored.
    if (!name.empty() && name[0] == '!') {
      if (currentProperties.count(name.substr(1))) return false;
      continue;
    }
    auto it = currentProperties.find(name);
    // No value means that the property only has to exist. A value "!x" fails only when the
    // property equals "x", so a property that is not set passes.
    if (!value) {
      if (it == currentProperties.end()) return false;
    } else if (!value->empty() && (*value)[0] == '!') {
      if (it != currentProperties.end() && it->second == value->substr(1)) return false;
    } else if (it == currentProperties.end() || it->second != *value) {
      return false;
    }
  }
  if (!os.isActive(system)) return false;
  if (jdk) {
    // A JDK condition cannot hold when the JDK version is unknown.
    if (!jdkVersion) return false;
    if (auto interval = std::get_if<version::VersionInterval>(&*jdk)) {
      if (!interval->contains(*jdkVersion)) return false;
    } else {
      const auto& prefixes = std::get<std::vector<version::Version>>(*jdk);
      const std::string& v = jdkVersion->repr();
      bool any = false;
      for (const auto& p : prefixes) {
        const std::string& t = p.repr();
        // A prefix must end at a dot: "1.8" accepts "1.8" and "1.8.0" but not "1.80". The size
        // comparison also keeps v[t.size()] within the string. One matching prefix is enough, and
        // an empty list matches nothing.
        if (v == t ||
            (v.size() > t.size() && v.compare(0, t.size(), t) == 0 && v[t.size()] == '.')) {
          any = true;
          break;
        }
      }
      if (!any) return false;
    }
  }
  return true;
}

std::size_t Activation::hashCode() const noexcept {
  std::hash<std::string> hs;
  std::size_t h = 7;
  for (const auto& [k, v] : properties) h = h * 31 + hs(k) + (v ? hs(*v) * 3 : 5);
  h = h * 31 + os.hashCode();
  if (jdk) {
    if (auto i = std::get_if<version::VersionInterval>(&*jdk)) {
      h = h * 31 + i->hash();
    } else {
      for (const auto& p : std::get<1>(*jdk)) h = h * 31 + p.hash();
    }
  }
  return h;
}

std::string Activation::toString() const {
  std::string j = "None";
  if (jdk) {
    if (auto i = std::get_if<version::VersionInterval>(&*jdk)) {
      j = "Some(Left(" + i->toString() + "))";
    } else {
      j = "Some(Right(" + show(std::get<1>(*jdk)) + "))";
    }
  }
  return "Activation(" + show(properties) + ", " + os.toString() + ", " + j + ")";
}

// ---- Profile ----

namespace {
// Order matters: the same dependencies in another sequence compare as different.
bool sameDeps(const std::vector<std::pair<Configuration, std::shared_ptr<const Dependency>>>& a,
              const std::vector<std::pair<Configuration, std::shared_ptr<const Dependency>>>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!(a[i].first == b[i].first)) return false;
    // Identical pointers, including two nulls, are equal without a deep comparison. A null against
    // a non-null differs, and neither is dereferenced.
    if (a[i].second != b[i].second && !(a[i].second && b[i].second && *a[i].second == *b[i].second))
      return false;
  }
  return true;
}
}  // namespace

bool Profile::operator==(const Profile& o) const {
  return id == o.id && activeByDefault == o.activeByDefault && activation == o.activation &&
         sameDeps(dependencies, o.dependencies) &&
         sameDeps(dependencyManagement, o.dependencyManagement) && properties == o.properties;
}

std::size_t Profile::hashCode() const noexcept {
  std::hash<std::string> hs;
  // The three states stay distinct: unset adds 0, true 1231 and false 1237.
  std::size_t h = hs(id) * 31 + (activeByDefault ? (*activeByDefault ? 1231 : 1237) : 0);
  h = h * 31 + activation.hashCode();
  // Multiplying at each step makes the hash depend on order, in line with sameDeps, and a null
  // dependency adds 0.
  for (const auto& [c, d] : dependencies) h = h * 31 + c.hashCode() + (d ? d->hashCode() : 0);
  for (const auto& [c, d] : dependencyManagement)
    h = h * 31 + c.hashCode() + (d ? d->hashCode() : 0);
  for (const auto& [k, v] : properties) h += hs(k) ^ hs(v);
  return h;
}

std::string Profile::toString() const {
  return "Profile(" + id + ", " + show(activeByDefault) + ", " + activation.toString() + ", " +
         show(dependencies) + ", " + show(dependencyManagement) + ", " + show(properties) + ")";
}

}  // namespace quarry::core
