#include "resolver/core/Coordinates.h"

#include <algorithm>

#include "lib/base/Utf.h"

namespace quarry::core {

int compareUtf16(std::string_view a, std::string_view b) noexcept {
  // Most texts compared are ASCII, or first differ at an ASCII character: the common prefix of
  // equal bytes is skipped at once. Equal bytes are equal characters, and a byte below 0x80 starts
  // a character, so two such bytes at the first difference order the texts as their code
  // units do; a proper prefix of bytes is a proper prefix of characters.
  const std::size_t n = std::min(a.size(), b.size());
  std::size_t k = 0;
  while (k < n && a[k] == b[k]) ++k;
  if (k == n) return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
  const auto x = static_cast<unsigned char>(a[k]), y = static_cast<unsigned char>(b[k]);
  if (x < 0x80 && y < 0x80) return x < y ? -1 : 1;
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (static_cast<unsigned char>(a[i]) < 0x80 && static_cast<unsigned char>(b[j]) < 0x80) {
      if (a[i] != b[j])
        return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]) ? -1 : 1;
      ++i;
      ++j;
      continue;
    }
    char32_t x = zarn::base::decodeUtf8(a, i), y = zarn::base::decodeUtf8(b, j);
    if (x == y) continue;
    // A character past the basic plane starts with a high surrogate (U+D800..U+DBFF).
    char32_t kx = x > 0xFFFF ? 0xD800 : x, ky = y > 0xFFFF ? 0xD800 : y;
    if (kx != ky) return kx < ky ? -1 : 1;
    return x < y ? -1 : 1;  // both past the basic plane: code point order is code unit order
  }
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

#define CONSTANT(T, NAME, TEXT)          \
  const T& T::NAME() {                   \
    static const T v{std::string(TEXT)}; \
    return v;                            \
  }

CONSTANT(Type, jar, "jar")
CONSTANT(Type, testJar, "test-jar")
CONSTANT(Type, bundle, "bundle")
CONSTANT(Type, doc, "doc")
CONSTANT(Type, source, "src")
CONSTANT(Type, javadoc, "javadoc")
CONSTANT(Type, javaSource, "java-source")
CONSTANT(Type, ivy, "ivy")
CONSTANT(Type, pom, "pom")
CONSTANT(Type, empty, "")
CONSTANT(Type, all, "*")

CONSTANT(Classifier, empty, "")
CONSTANT(Classifier, tests, "tests")
CONSTANT(Classifier, javadoc, "javadoc")
CONSTANT(Classifier, sources, "sources")

CONSTANT(Extension, jar, "jar")
CONSTANT(Extension, pom, "pom")
CONSTANT(Extension, empty, "")

CONSTANT(Configuration, empty, "")
CONSTANT(Configuration, compile, "compile")
CONSTANT(Configuration, runtime, "runtime")
CONSTANT(Configuration, test, "test")
CONSTANT(Configuration, default_, "default")
CONSTANT(Configuration, defaultCompile, "default(compile)")
CONSTANT(Configuration, defaultRuntime, "default(runtime)")
CONSTANT(Configuration, provided, "provided")
CONSTANT(Configuration, import_, "import")
CONSTANT(Configuration, optional, "optional")
CONSTANT(Configuration, all, "*")

#undef CONSTANT

}  // namespace quarry::core
