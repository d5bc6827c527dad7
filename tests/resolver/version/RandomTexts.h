#pragma once
// Texts for the tests that feed arbitrary input: each text joins fewer than `pieceBound` pieces
// drawn from `pieces`. A fixed linear congruential sequence draws them, so every run checks the
// same texts and a failure can be seen again.
#include <cstdint>
#include <string>
#include <vector>

namespace quarry_test {

inline std::vector<std::string> randomTexts(const std::vector<std::string>& pieces,
                                            std::uint32_t seed, int count, int pieceBound) {
  auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  std::vector<std::string> texts;
  texts.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    std::string t;
    const int n = static_cast<int>(next() % static_cast<std::uint32_t>(pieceBound));
    for (int k = 0; k < n; ++k) t += pieces[next() % pieces.size()];
    texts.push_back(std::move(t));
  }
  return texts;
}

}  // namespace quarry_test
