/*
 * Offers the text builders as free functions that return strings and keep no state, leaving output
 * to the caller. renderResult serves failures and formatMainMethodSignature serves help; the
 * others are mostly their building blocks. Measure leftColWidth with getLeftColWidth over the same
 * signatures and mapper before asking for help text, or the doc column will not line up.
 */
#pragma once
// Plain-text help and failure messages: labels, soft-wrapped help of an entry, and the words
// for missing, unknown, duplicate, incomplete and invalid arguments. Widths count UTF-16 units.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/argparse/ArgSig.h"
#include "lib/argparse/Result.h"
#include "lib/argparse/Util.h"

namespace pilvane::Renderer {

inline constexpr const char* kNewLine = "\n";

std::string renderArgShort(const ArgSig& arg, const NameMapper& nameMapper);

std::optional<std::string> sortableName(const ArgSig& arg, const NameMapper& nameMapper);

namespace ArgOrd {
// Returns -1, 0 or 1, with leftover arguments after all others.
int compare(const ArgSig& x, const ArgSig& y);
}

// An empty list gives 0.
std::int32_t getLeftColWidth(const std::vector<ArgSig>& args, const NameMapper& nameMapper);

// Here maxWidth excludes leftOffset, whereas the wrappedWidth of renderArg includes it.
std::string softWrap(const std::string& text, std::int32_t leftOffset, std::int32_t maxWidth);

std::pair<std::string, std::string> renderArg(const ArgSig& arg, std::int32_t leftOffset,
                                              std::int32_t wrappedWidth,
                                              const NameMapper& nameMapper);

std::string formatMainMethodSignature(const MainData& main, std::int32_t leftIndent,
                                      std::int32_t helpWidth, std::int32_t leftColWidth,
                                      bool docOnOwnLine,
                                      const std::optional<std::string>& customName,
                                      const std::optional<std::string>& customDescription,
                                      bool sorted, const NameMapper& nameMapper);

// The layout settings have no effect when the failure is an exception, or when helpOnError is
// false.
std::string renderResult(const MainData& main, const Failure& failure, std::int32_t helpWidth,
                         bool helpOnError, bool docOnOwnLine,
                         const std::optional<std::string>& customName,
                         const std::optional<std::string>& customDescription, bool sorted,
                         const NameMapper& nameMapper);

std::string pluralize(const std::string& word, std::size_t count);

std::string normalizeNewlines(const std::string& text);

}  // namespace pilvane::Renderer
