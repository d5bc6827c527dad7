#pragma once
// First stage of a parse: which argument each command-line token belongs to.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/argparse/ArgSig.h"
#include "lib/argparse/Result.h"
#include "lib/argparse/Util.h"

namespace pilvane {

struct TokenGrouping {
  // The first token the walk could not claim and every token after it.
  Tokens remaining;
  // Value tokens per argument that occurred, in command-line order; a flag adds one empty text
  // per occurrence.
  SeqMap<ArgSig, std::string> grouped;

  bool operator==(const TokenGrouping&) const = default;
  std::string toString() const;

  static Result<TokenGrouping> groupArgs(const Tokens& flatArgs0,
                                         const std::vector<std::pair<ArgSig, ReaderPtr>>& argSigs,
                                         bool allowPositional, bool allowRepeats,
                                         bool allowLeftover, const NameMapper& nameMapper);

  // Without a table: which of `flagTokens` (exact spellings of flags, at most 64) the tokens
  // give before their first positional one, which with positional arguments off and a
  // leftover argument ends the options; bit i stands for flagTokens[i]. Absent when any other
  // token comes first, whose meaning only the whole table knows.
  static std::optional<std::uint64_t> leadingFlags(const Tokens& tokens,
                                                   const std::vector<std::string_view>& flagTokens);
};

}  // namespace pilvane
