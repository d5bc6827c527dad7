#pragma once
// Room for work of one kind that dies with it, kept per thread and reused, so that the work
// writes into memory it wrote before instead of into fresh pages.
#include <optional>

namespace quarry::core::detail {

// The tables of one kind of work, per thread. Nothing in them may reach a state, which other
// threads read. A lease taken while the thread's tables are leased already (work nested in work
// of the same kind) gets tables of its own.
template <class Tables>
class ScratchLease {
 public:
  ScratchLease() {
    Slot& s = slot();
    if (s.busy) {
      own_.emplace();
      tables_ = &*own_;
    } else {
      s.busy = true;
      tables_ = &s.tables;
    }
  }
  ~ScratchLease() {
    if (!own_) slot().busy = false;
  }
  ScratchLease(const ScratchLease&) = delete;
  ScratchLease& operator=(const ScratchLease&) = delete;
  Tables& operator*() const noexcept { return *tables_; }
  Tables* operator->() const noexcept { return tables_; }

 private:
  struct Slot {
    Tables tables;
    bool busy = false;
  };
  static Slot& slot() {
    thread_local Slot s;
    return s;
  }
  std::optional<Tables> own_;
  Tables* tables_;
};

}  // namespace quarry::core::detail
