/*
 * Walks the command line once, assigning tokens to arguments, then checks the outcome. formOf
 * classifies a token by its dashes, Tables finds the argument that a name or letter means, and
 * groupArgs adds the value to a growing table. The walk stops at the first token it cannot claim;
 * complete then turns the table and the tokens left into a success or a mismatch. An argument
 * whose value is cut off by the end of the line bypasses complete and fails at once.
 */
#include "lib/argparse/TokenGrouping.h"

#include <map>
#include <optional>

#include "lib/base/Utf.h"

namespace pilvane {

namespace {

using Table = SeqMap<ArgSig, std::string>;
using Sigs = std::vector<std::pair<ArgSig, ReaderPtr>>;

enum class Form { CombinedShort, Positional, LongWithValue, Long };

// The order of the tests matters: texts made only of dashes, such as "-" and "--", are positional
// and must be caught before the long-name test, which "--" would pass. An empty text is positional
// too. A negative number such as "-5" counts as combined short letters.
Form formOf(const std::string& t) {
  if (t.size() >= 2 && t[0] == '-' && t[1] != '-') return Form::CombinedShort;
  if (!t.empty() && t.find_first_not_of('-') == std::string::npos) return Form::Positional;
  if (t.size() >= 2 && t[0] == '-' && t[1] == '-')
    return t.find('=') != std::string::npos ? Form::LongWithValue : Form::Long;
  return Form::Positional;
}

// The lookup tables of one call, each built on first use. Later arguments win on equal keys.
class Tables {
 public:
  Tables(const Sigs& sigs, const NameMapper& mapper) : sigs_(sigs), mapper_(mapper) {}

  const std::pair<ArgSig, ReaderPtr>* longKeyword(const std::string& key) {
    if (!long_) {
      long_.emplace();
      NameMapper none = Util::nullNameMapper();
      for (std::size_t i = 0; i < sigs_.size(); ++i) {
        const auto& [sig, reader] = sigs_[i];
        ReaderKind k = reader->kind();
        // Leftover and nested-record arguments have no long spelling here, nor do positional
        // simple ones; a flag is kept even if marked positional.
        if (!(k == ReaderKind::Flag || (k == ReaderKind::Simple && !sig.positional))) continue;
        if (auto m = sig.mappedName(mapper_)) (*long_)["--" + *m] = i;
        if (auto l = sig.longName(none)) (*long_)["--" + *l] = i;
      }
    }
    auto it = long_->find(key);
    return it == long_->end() ? nullptr : &sigs_[it->second];
  }

  const std::pair<ArgSig, ReaderPtr>* shortFlag(char16_t c) {
    if (!shortFlag_) {
      shortFlag_.emplace();
      for (std::size_t i = 0; i < sigs_.size(); ++i) {
        const auto& [sig, reader] = sigs_[i];
        if (!sig.positional && reader->kind() == ReaderKind::Flag && sig.shortName)
          (*shortFlag_)[*sig.shortName] = i;
      }
    }
    auto it = shortFlag_->find(c);
    return it == shortFlag_->end() ? nullptr : &sigs_[it->second];
  }

  // Unlike shortFlag this does not look at the kind, so it must be asked second: a flag's letter
  // would otherwise take the rest of the token as its value.
  const std::pair<ArgSig, ReaderPtr>* shortArg(char16_t c) {
    if (!short_) {
      short_.emplace();
      for (std::size_t i = 0; i < sigs_.size(); ++i) {
        const auto& sig = sigs_[i].first;
        if (!sig.positional && sig.shortName) (*short_)[*sig.shortName] = i;
      }
    }
    auto it = short_->find(c);
    return it == short_->end() ? nullptr : &sigs_[it->second];
  }

 private:
  // Both are references, so the caller's list and mapper must outlive this object; the pointers
  // the lookups return lead into that same list.
  const Sigs& sigs_;
  const NameMapper& mapper_;
  std::optional<std::map<std::string, std::size_t>> long_;
  std::optional<std::map<char16_t, std::size_t>> shortFlag_;
  std::optional<std::map<char16_t, std::size_t>> short_;
};

// When ok is false, incomplete tells the two failures apart: set, an argument lacked its value;
// empty, a letter was unknown.
struct CombinedOutcome {
  bool ok = false;
  std::optional<ArgSig> incomplete;
  std::size_t consumedFromTail = 0;
  Table table;
};

// Reads letters from the left until one takes a value. With v a flag and n a valued argument,
// "-vn5" adds an empty text to v and "5" to n; "-vn" followed by "5" gives the same and reports
// one token consumed from the tail. It works on a copy of the table, so letters accepted before an
// unknown one leave no trace in the caller's.
CombinedOutcome parseCombinedShortTokens(Tables& tables, const Table& current,
                                         const std::string& head, const Tokens& tokens,
                                         std::size_t tailStart) {
  std::u16string chars = zarn::base::toUtf16(head).substr(1);
  CombinedOutcome out;
  out.table = current;
  bool failed = false;
  std::size_t i = 0;
  while (i < chars.size()) {
    char16_t c = chars[i];
    if (const auto* flag = tables.shortFlag(c)) {
      out.table = Util::appendMap(out.table, flag->first, std::string());
      ++i;
      continue;
    }
    if (const auto* a = tables.shortArg(c)) {
      // chars lacks the leading dash, so index i + 1 here is index i + 2 in head.
      if (i + 1 < chars.size()) {
        // The value is cut from the token's own bytes, so that it arrives exactly as typed.
        std::string value = head.substr(zarn::base::utf8OffsetOfUtf16Index(head, i + 2));
        // One equals sign is dropped, so "-n=5" and "-n5" both give "5", while "-n==5" gives "=5".
        if (!value.empty() && value[0] == '=') value.erase(0, 1);
        out.table = Util::appendMap(out.table, a->first, std::move(value));
      } else if (tailStart >= tokens.size()) {
        out.incomplete = a->first;
        failed = true;
      } else {
        out.table = Util::appendMap(out.table, a->first, tokens[tailStart]);
        out.consumedFromTail = 1;
      }
      break;
    }
    failed = true;
    break;
  }
  out.ok = !failed;
  return out;
}

// Judges the walk, with from as the index of the first unclaimed token. Missing, unknown and
// duplicate entries are gathered before deciding, so one failure can report all of them. A
// required argument given only after the stopping point still counts as missing, because the walk
// did not reach it.
Result<TokenGrouping> complete(const Tokens& tokens, std::size_t from, const Table& table,
                               const Sigs& sigs, bool allowRepeats, bool allowLeftover) {
  Tokens remaining(tokens.begin() + static_cast<std::ptrdiff_t>(from), tokens.end());
  std::vector<std::pair<ArgSig, Tokens>> duplicate;
  for (const auto& [sig, toks] : table.entries) {
    if (toks.size() < 2 || allowRepeats) continue;
    ReaderKind k = sig.reader->kind();
    if (k == ReaderKind::Flag || (k == ReaderKind::Simple && !sig.reader->alwaysRepeatable()))
      duplicate.emplace_back(sig, toks);
  }
  std::vector<ArgSig> missing;
  for (const auto& [sig, reader] : sigs)
    if (reader->kind() == ReaderKind::Simple && !reader->allowEmpty() && !sig.default_ &&
        !table.contains(sig))
      missing.push_back(sig);
  Tokens unknown = allowLeftover ? Tokens{} : remaining;
  if (missing.empty() && unknown.empty() && duplicate.empty())
    return Result<TokenGrouping>::success(TokenGrouping{std::move(remaining), table});
  return Failure{Failure::MismatchedArguments{std::move(missing), std::move(unknown),
                                              std::move(duplicate), std::nullopt}};
}

Result<TokenGrouping> incompleteResult(const ArgSig& a) {
  return Failure{Failure::MismatchedArguments{{}, {}, {}, a}};
}

}  // namespace

std::string TokenGrouping::toString() const {
  std::string out = "TokenGrouping(" + zarn::base::show(remaining) + ",Map(";
  for (std::size_t i = 0; i < grouped.entries.size(); ++i) {
    if (i) out += ", ";
    out +=
        grouped.entries[i].first.toString() + " -> " + zarn::base::show(grouped.entries[i].second);
  }
  return out + "))";
}

std::optional<std::uint64_t> TokenGrouping::leadingFlags(
    const Tokens& tokens, const std::vector<std::string_view>& flagTokens) {
  std::uint64_t seen = 0;
  for (const std::string& t : tokens) {
    if (formOf(t) == Form::Positional) break;
    std::size_t i = 0;
    while (i < flagTokens.size() && flagTokens[i] != t) ++i;
    // The mask has 64 bits, so a match at index 64 or beyond gives up instead of shifting out of
    // range. With flags "-a" and "--bb", the tokens "--bb x -a" yield 2, since the walk ends at x.
    if (i == flagTokens.size() || i >= 64) return std::nullopt;
    seen |= std::uint64_t{1} << i;
  }
  return seen;
}

Result<TokenGrouping> TokenGrouping::groupArgs(const Tokens& flatArgs0, const Sigs& argSigs,
                                               bool allowPositional, bool allowRepeats,
                                               bool allowLeftover, const NameMapper& nameMapper) {
  Tables tables(argSigs, nameMapper);
  std::vector<const ArgSig*> positionalCandidates;
  for (const auto& [sig, reader] : argSigs)
    if (reader->kind() == ReaderKind::Simple && (sig.positional || allowPositional))
      positionalCandidates.push_back(&sig);

  Table table;
  std::size_t pos = 0;
  // One pass, left to right, with at most one token of look-ahead.
  while (pos < flatArgs0.size()) {
    const std::string& head = flatArgs0[pos];
    switch (formOf(head)) {
      case Form::CombinedShort: {
        auto r = parseCombinedShortTokens(tables, table, head, flatArgs0, pos + 1);
        if (r.ok) {
          table = std::move(r.table);
          pos += 1 + r.consumedFromTail;
          continue;
        }
        if (r.incomplete) return incompleteResult(*r.incomplete);
        return complete(flatArgs0, pos, table, argSigs, allowRepeats, allowLeftover);
      }
      case Form::LongWithValue: {
        // Only the first equals sign splits: "--k=a=b" gives k the value "a=b".
        auto eq = head.find('=');
        const auto* a = tables.longKeyword(head.substr(0, eq));
        if (a && a->second->kind() == ReaderKind::Simple) {
          table = Util::appendMap(table, a->first, head.substr(eq + 1));
          ++pos;
          continue;
        }
        return complete(flatArgs0, pos, table, argSigs, allowRepeats, allowLeftover);
      }
      case Form::Long: {
        const auto* a = tables.longKeyword(head);
        if (a && a->second->kind() == ReaderKind::Flag) {
          table = Util::appendMap(table, a->first, std::string());
          ++pos;
          continue;
        }
        if (a && a->second->kind() == ReaderKind::Simple) {
          if (pos + 1 >= flatArgs0.size()) return incompleteResult(a->first);
          // The next token is taken whatever its form, so "--n --v" gives n the value "--v".
          table = Util::appendMap(table, a->first, flatArgs0[pos + 1]);
          pos += 2;
          continue;
        }
        return complete(flatArgs0, pos, table, argSigs, allowRepeats, allowLeftover);
      }
      case Form::Positional: {
        const ArgSig* target = nullptr;
        // A candidate takes one bare token, in declaration order, and one already given by name is
        // passed over: with a and b eligible, "--a 1 2" puts 2 in b.
        for (const ArgSig* c : positionalCandidates)
          if (!table.contains(*c)) {
            target = c;
            break;
          }
        if (!target) return complete(flatArgs0, pos, table, argSigs, allowRepeats, allowLeftover);
        table = Util::appendMap(table, *target, head);
        ++pos;
        continue;
      }
    }
  }
  return complete(flatArgs0, pos, table, argSigs, allowRepeats, allowLeftover);
}

}  // namespace pilvane
