#include "resolver/util/Xml.h"

#include <unicode/uchar.h>

#include "lib/base/Utf.h"

namespace quarry::util::Xml {

const std::map<std::string, std::string>& Node::attributesMap() const {
  std::call_once(mapOnce_, [&] {
    std::map<std::string, std::string> m;
    for (const auto& a : attributes()) m[a.name] = a.value;
    map_ = std::move(m);
  });
  return map_;
}

Either<std::string, std::string> Node::attribute(const std::string& name) const {
  const auto& m = attributesMap();
  auto it = m.find(name);
  if (it == m.end()) return Left("Missing attribute " + name);
  return Right(it->second);
}

std::vector<std::pair<std::string, std::string>> Node::attributesFromNamespace(const std::string& ns) const {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& a : attributes()) {
    if (a.ns == ns) out.emplace_back(a.name, a.value);
  }
  return out;
}

std::optional<std::string> Text::unapply(const Node& node) {
  if (node.isText()) return node.textContent();
  return std::nullopt;
}

Either<std::string, std::string> text(const Node& node, const std::string& label, const std::string& description) {
  for (const auto& child : node.children()) {
    if (child->label() != label) continue;
    for (const auto& grandChild : child->children()) {
      if (auto t = Text::unapply(*grandChild)) return Right(std::move(*t));
    }
    break;  // only the first child with the label counts
  }
  return Left(description + " not found");
}

std::optional<quarry::core::Versions::DateTime> parseDateTime(const std::string& s) {
  // Counted and classified per UTF-16 unit, as the descriptors' original platform does.
  std::u16string u = zarn::base::toUtf16(s);
  if (u.size() != 14) return std::nullopt;
  int digits[14];
  for (std::size_t i = 0; i < 14; ++i) {
    UChar32 c = u[i];
    if (!u_isdigit(c)) return std::nullopt;
    digits[i] = u_charDigitValue(c);
    if (digits[i] < 0 || digits[i] > 9) return std::nullopt;
  }
  auto num = [&](int from, int len) {
    int v = 0;
    for (int i = from; i < from + len; ++i) v = v * 10 + digits[i];
    return v;
  };
  quarry::core::Versions::DateTime dt;
  dt.year = num(0, 4);
  dt.month = num(4, 2);
  dt.day = num(6, 2);
  dt.hour = num(8, 2);
  dt.minute = num(10, 2);
  dt.second = num(12, 2);
  return dt;
}

}  // namespace quarry::util::Xml
