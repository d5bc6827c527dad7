#pragma once
// Printable type names: prepared once with every type name in green and plain punctuation,
// rendered in whatever colour a setting gives type names.
#include <string>

#include "lib/prettyprint/Attrs.h"
#include "lib/prettyprint/Str.h"

namespace glenth {

struct TPrintColors {
  krovi::AttrsPtr typeColor;

  bool operator==(const TPrintColors& o) const;
  std::string toString() const;
  // Index 0 is typeColor; any other index fails with the index as message.
  const krovi::AttrsPtr& productElement(int32_t index) const;
  // Type names in green.
  static const TPrintColors& Colors();
};

class TPrint {
 public:
  static TPrint recolor(krovi::Str prepared) { return TPrint(std::move(prepared)); }
  // Characters that are green and nothing else take the setting's colour; all others go plain.
  krovi::Str render(const TPrintColors& colors) const;
  const krovi::Str& prepared() const { return prepared_; }

 private:
  explicit TPrint(krovi::Str prepared) : prepared_(std::move(prepared)) {}
  krovi::Str prepared_;
};

}  // namespace glenth
