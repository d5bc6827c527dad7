#pragma once
// A bound on the lines of one rendered dependee tree. The trees are read upwards through a
// graph that shares its nodes, so their size grows with the number of paths to the roots: in a
// large graph a conflict's tree has millions of lines. Past the bound a rendering expands no
// further node and says so; anything smaller is rendered whole.
#include <cstddef>
#include <vector>

namespace quarry::graph::detail {

class TreeBudget {
 public:
  static constexpr std::size_t kMaxLines = 1000;
  // The line shown after a tree that was cut short.
  static constexpr const char* kMore = "...";

  void line() { ++lines_; }
  // The children of a node, or none once the bound is reached.
  template <class N, class F>
  std::vector<N> children(F&& make) {
    if (lines_ < kMaxLines) return make();
    if (!make().empty()) cut_ = true;
    return {};
  }
  bool cut() const { return cut_; }

 private:
  std::size_t lines_ = 0;
  bool cut_ = false;
};

}  // namespace quarry::graph::detail
