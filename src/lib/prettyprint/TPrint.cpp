/*
 * Recolours prepared type text by rewriting a copy of its per-character colour states, so one
 * TPrint can be rendered with many settings, and compares and prints those settings.
 */
#include "lib/prettyprint/TPrint.h"

#include "lib/prettyprint/Errors.h"

namespace glenth {

bool TPrintColors::operator==(const TPrintColors& o) const {
  // The pointer comparison is true only when both sides are null; past this line both can be
  // dereferenced.
  if (!typeColor || !o.typeColor) return typeColor == o.typeColor;
  return *typeColor == *o.typeColor;
}

std::string TPrintColors::toString() const {
  return "TPrintColors(" + (typeColor ? typeColor->toString() : std::string("null")) + ")";
}

const krovi::AttrsPtr& TPrintColors::productElement(int32_t index) const {
  if (index != 0) throw zarn::base::IndexOutOfBounds(index);
  return typeColor;
}

const TPrintColors& TPrintColors::Colors() {
  static const TPrintColors colors{krovi::Color().Green};
  return colors;
}

krovi::Str TPrint::render(const TPrintColors& colors) const {
  const krovi::State green = krovi::Color().Green->applyMask();
  // A null colour maps to state 0, so type names come out as plain as the rest.
  const krovi::State target = colors.typeColor ? colors.typeColor->applyMask() : 0;
  std::vector<krovi::State> states = prepared_.colors();
  for (krovi::State& s : states) s = s == green ? target : 0;
  return krovi::Str::fromArrays(prepared_.chars(), states);
}

}  // namespace glenth
