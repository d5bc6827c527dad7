#pragma once
// What the front end's request and result records share for their equality, hash and text
// form: repositories of any kind as values, hooks (functions) by identity, the effect instance,
// and the hashes of optional values and sequences in the resolver's 32-bit arithmetic.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "resolver/core/Records.h"
#include "resolver/core/Repository.h"
#include "resolver/util/Sync.h"

namespace quarry::detail {

using core::RecordHash;

// Maven and Ivy repositories by their fields (their text forms mask credentials); any other
// repository is equal only to itself.
bool sameRepository(const core::Repository& a, const core::Repository& b);
std::uint32_t repositoryHash(const core::Repository& r);
std::string repositoryText(const core::Repository& r);

// A hook prints as the platform printed a function value; two hooks are the same hook only
// when they are one object.
inline std::string hookText(bool present) { return present ? "Some(<function1>)" : "None"; }
template <class F>
std::string hooksText(const std::vector<std::shared_ptr<const F>>& hooks) {
  std::string out = "List(";
  for (std::size_t i = 0; i < hooks.size(); ++i) out += i ? ", <function1>" : "<function1>";
  return out + ")";
}
inline std::uint32_t identityHash(const void* p) {
  return RecordHash::fold(std::hash<const void*>()(p));
}

// The task effect: one instance in the process.
inline std::string syncText(const util::TaskSync*) { return "TaskSync"; }
inline std::uint32_t syncHash(const util::TaskSync*) { return core::textHash("TaskSync"); }

// "None" hashes as its name; "Some" as a one-field record.
template <class T, class H>
std::uint32_t optionHash(const std::optional<T>& v, H&& hash) {
  if (!v) return core::textHash("None");
  return RecordHash("Some").add(hash(*v)).result();
}
inline std::uint32_t boolOptionHash(const std::optional<bool>& v) {
  return optionHash(v, [](bool b) { return RecordHash::of(b); });
}

// Order matters: h = 31·h + the element's hash, from 1.
template <class Range, class H>
std::uint32_t seqHash(const Range& r, H&& hash) {
  std::uint32_t h = 1;
  for (const auto& e : r) h = 31u * h + hash(e);
  return h;
}

template <class A, class B, class Eq>
bool sameSeq(const std::vector<A>& a, const std::vector<B>& b, Eq&& eq) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!eq(a[i], b[i])) return false;
  return true;
}

// Shared records compared by value.
template <class T>
bool sameValue(const std::shared_ptr<const T>& a, const std::shared_ptr<const T>& b) {
  return a == b || (a && b && *a == *b);
}

}  // namespace quarry::detail
