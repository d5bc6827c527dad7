#pragma once
// Source-style literals of characters and strings, the operator-name test, and lazy
// concatenation of produced iterators.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/prettyprint/Iter.h"

namespace glenth::Util {

// Appends the escaped form of c; with `unicode`, everything from U+007F up is escaped too.
std::u16string& escapeChar(char16_t c, std::u16string& out, bool unicode);
// The text between double quotes, each character escaped.
std::u16string literalize(std::u16string_view text, bool unicode);
std::string literalize(std::string_view utf8, bool unicode);
// Whether the name starts with one of + - * / % < > = ! & | ^ ~ ? : \ @ #.
bool isOperator(std::string_view name);

// Every producer's iterator in turn; a producer runs only when the reader reaches it.
template <class T>
IterPtr<T> concat(std::vector<std::function<IterPtr<T>()>> producers) {
  auto outer = mapIterator<std::function<IterPtr<T>()>, IterPtr<T>>(
      iteratorOf(std::move(producers)), [](std::function<IterPtr<T>()> p) { return p(); });
  return std::make_shared<ConcatIterator<T>>(outer, [] { return emptyIterator<T>(); });
}

}  // namespace glenth::Util
