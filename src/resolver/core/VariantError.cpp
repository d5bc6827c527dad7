/*
 * Writes the messages of the variant errors: compose makes a heading and then, in the given order,
 * adds describe's block for each candidate.
 */
#include "resolver/core/VariantError.h"

#include <algorithm>

namespace quarry::error {

std::string VariantError::describe(const Candidate& c) {
  std::vector<std::pair<std::string, std::string>> plain, dollar;
  // Only a "$" at position 0 counts: "$a" goes to dollar, "a$" to plain.
  for (const auto& [k, v] : c.second) (k.rfind('$', 0) == 0 ? dollar : plain).emplace_back(k, v);
  // The map's own order is by std::string's comparison, so each group is sorted again by
  // compareUtf16, with the value as tie-break.
  auto byText = [](const auto& a, const auto& b) {
    int k = core::compareUtf16(a.first, b.first);
    if (k != 0) return k < 0;
    return core::compareUtf16(a.second, b.second) < 0;
  };
  std::sort(plain.begin(), plain.end(), byText);
  std::sort(dollar.begin(), dollar.end(), byText);
  std::string out = c.first.variantName + ": {\n";
  for (const auto* group : {&plain, &dollar})
    for (const auto& [k, v] : *group) out += "  " + k + ": " + v + "\n";
  return out + "}";
}

std::string VariantError::compose(std::string_view head, const core::ModulePtr& module,
                                  const version::Version& version,
                                  const core::VariantSelector::AttributesBased& selector,
                                  std::string_view tail, const std::vector<Candidate>& candidates) {
  std::string out(head);
  out += (module ? module->repr() : std::string("null")) + ":" + version.repr() + " for " +
         selector.repr();
  out += tail;
  out += "\n";
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    // Separates the blocks without a newline after the last; with no candidates the text ends in
    // the newline after tail.
    if (i) out += "\n";
    out += describe(candidates[i]);
  }
  return out;
}

}  // namespace quarry::error
