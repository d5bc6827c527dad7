/*
 * Hashes a colour set's three texts in order and supplies two shared sets, each built on first use
 * and kept afterwards.
 */
#include "resolver/util/Print.h"

#include <functional>

namespace quarry::util::Print {

std::size_t Colors::hashCode() const {
  std::hash<std::string> h;
  return (h(red) * 31 + h(yellow)) * 31 + h(reset);
}

const Colors& Colors::colored() {
  static const Colors c{"\x1b[31m", "\x1b[33m", "\x1b[0m"};
  return c;
}

const Colors& Colors::plain() {
  static const Colors c{"", "", ""};
  return c;
}

}  // namespace quarry::util::Print
