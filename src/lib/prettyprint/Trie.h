#pragma once
// A character trie built once from fixed keys: tells which key a text holds at an index,
// reading one character per step and never past the key.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/prettyprint/Errors.h"

namespace krovi {

template <class T>
class Trie {
 public:
  struct Match {
    int32_t length;
    const T* value;
  };

  // Keys must be unique and none may be a prefix of another; at least one pair.
  explicit Trie(std::vector<std::pair<std::u16string, T>> pairs) { build(std::move(pairs), 0); }

  std::optional<Match> query(std::u16string_view text, int32_t index) const {
    const Trie* node = this;
    int64_t pos = index;
    while (true) {
      if (node->value_) return Match{static_cast<int32_t>(pos - index), &*node->value_};
      if (pos < 0 || pos >= static_cast<int64_t>(text.size())) return std::nullopt;
      char16_t c = text[static_cast<std::size_t>(pos)];
      if (c > node->max_ || c < node->min_) return std::nullopt;
      const Trie* child = node->arr_[c - node->min_].get();
      if (!child) return std::nullopt;
      node = child;
      ++pos;
    }
  }

  char16_t min() const { return min_; }
  char16_t max() const { return max_; }
  std::size_t slotCount() const { return arr_.size(); }
  const Trie* child(std::size_t i) const { return arr_[i].get(); }
  const std::optional<T>& value() const { return value_; }

 private:
  Trie() = default;

  // Keys are consumed from character `depth` on; recursion depth is bounded by the longest key.
  void build(std::vector<std::pair<std::u16string, T>> pairs, std::size_t depth) {
    std::size_t terminals = 0;
    for (const auto& p : pairs)
      if (p.first.size() == depth) ++terminals;
    if (terminals == 0 && !pairs.empty()) {
      min_ = max_ = pairs.front().first[depth];
      for (const auto& p : pairs) {
        char16_t c = p.first[depth];
        if (c < min_) min_ = c;
        if (c > max_) max_ = c;
      }
      arr_.resize(static_cast<std::size_t>(max_ - min_) + 1);
      std::vector<std::vector<std::pair<std::u16string, T>>> groups(arr_.size());
      for (auto& p : pairs) {
        std::size_t slot = static_cast<std::size_t>(p.first[depth] - min_);
        groups[slot].push_back(std::move(p));
      }
      for (std::size_t i = 0; i < groups.size(); ++i) {
        if (groups[i].empty()) continue;
        auto child = std::unique_ptr<Trie>(new Trie());
        child->build(std::move(groups[i]), depth + 1);
        arr_[i] = std::move(child);
      }
    } else if (terminals == 1 && pairs.size() == 1) {
      value_.emplace(std::move(pairs.front().second));
    } else {
      throw zarn::base::NotImplementedError();
    }
  }

  char16_t min_ = 0;
  char16_t max_ = 0;
  std::vector<std::unique_ptr<Trie>> arr_;
  std::optional<T> value_;
};

}  // namespace krovi
