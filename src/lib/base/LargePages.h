#pragma once
// Large pages for the heap of a process that builds big graphs of small records. A resolution
// of thousands of modules spreads a hundred megabytes of them over the heap; on 4 KiB pages
// most cold reads then also miss the processor's address-translation cache, which 2 MiB pages
// nearly remove. The C library asks the kernel for such pages when its tunable
// "glibc.malloc.hugetlb" is 1, which it reads from GLIBC_TUNABLES as a process starts: so the
// choice is made for a process about to be started, in the environment it is given.
#include <optional>
#include <string>
#include <string_view>

namespace zarn::base {

inline constexpr std::string_view kTunablesVariable = "GLIBC_TUNABLES";

// The GLIBC_TUNABLES value to start a process with so that its heap asks for large pages,
// given the one the caller has (if any): that one with the setting added. None when it already
// sets "glibc.malloc.hugetlb", so that a user's own choice holds.
std::optional<std::string> tunablesWithLargeHeapPages(std::optional<std::string_view> current);
// The same for this process's own GLIBC_TUNABLES.
std::optional<std::string> tunablesWithLargeHeapPages();

}  // namespace zarn::base
