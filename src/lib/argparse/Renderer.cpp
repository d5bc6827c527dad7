/*
 * Builds help and error messages as strings and writes nothing out itself. renderResult picks the
 * wording by the kind of failure and, for argument failures, can append the help made by
 * formatMainMethodSignature. That function orders the entries with ArgOrd, labels them with
 * renderArgShort and wraps their docs with softWrap. The column width is measured on the same
 * labels that are padded later, so both steps need the same name mapper.
 */
#include "lib/argparse/Renderer.h"

#include <algorithm>

#include "lib/base/Utf.h"

namespace pilvane::Renderer {

namespace {
// Counts UTF-16 units instead of bytes, so "é" as a single character is 1 wide and a character
// beyond U+FFFF is 2.
std::int32_t width(const std::string& s) {
  return static_cast<std::int32_t>(zarn::base::utf16Length(s));
}

// The guard matters because callers pass differences: -1 cast to size_t would ask for an enormous
// string.
std::string blanks(std::int32_t n) {
  return n > 0 ? std::string(static_cast<std::size_t>(n), ' ') : std::string();
}

std::string quoted(const Tokens& tokens) {
  std::string out;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (i) out += ' ';
    out += Util::literalize(tokens[i], false);
  }
  return out;
}
}  // namespace

// With short name f, long name foo and a reader type called str, a flag gives "-f --foo", a simple
// argument "-f --foo <str>", a positional one "-f foo <str>" and a leftover "foo <str>...". A
// nested record yields an empty label.
std::string renderArgShort(const ArgSig& arg, const NameMapper& nameMapper) {
  std::vector<std::string> parts;
  auto longName = arg.longName(nameMapper);
  switch (arg.reader->kind()) {
    case ReaderKind::Flag:
      if (arg.shortName) parts.push_back("-" + charText(*arg.shortName));
      if (longName) parts.push_back("--" + *longName);
      break;
    case ReaderKind::Simple:
      if (arg.shortName) parts.push_back("-" + charText(*arg.shortName));
      if (longName) parts.push_back(arg.positional ? *longName : "--" + *longName);
      parts.push_back("<" + arg.reader->shortName() + ">");
      break;
    case ReaderKind::Leftover:
      // A leftover argument always has a name in this system; without one only the type shows.
      parts.push_back((longName ? *longName + " " : std::string()) + "<" + arg.reader->shortName() +
                      ">...");
      break;
    case ReaderKind::Class:
      break;
  }
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += ' ';
    out += parts[i];
  }
  return out;
}

// The two empty results differ: nullopt marks a leftover, which ArgOrd puts last, while an empty
// string marks an argument without names, which sorts first. A short name takes precedence over
// the long one.
std::optional<std::string> sortableName(const ArgSig& arg, const NameMapper& nameMapper) {
  if (arg.reader->isLeftover()) return std::nullopt;
  if (arg.shortName) return charText(*arg.shortName);
  if (auto l = arg.longName(nameMapper)) return l;
  return std::string();
}

// Takes no mapper from the caller, so the order stays the same whatever mapper the labels are
// printed with.
int ArgOrd::compare(const ArgSig& x, const ArgSig& y) {
  NameMapper none = Util::nullNameMapper();
  auto a = sortableName(x, none);
  auto b = sortableName(y, none);
  // Two leftovers count as equal, which lets the stable sort keep their given order.
  if (!a && !b) return 0;
  if (!a) return 1;
  if (!b) return -1;
  // Code unit by code unit, as the names are compared on the platform.
  std::u16string ua = zarn::base::toUtf16(*a), ub = zarn::base::toUtf16(*b);
  // UTF-16 order is not UTF-8 byte order: U+1F600 starts with the unit 0xD83D and so sorts before
  // U+FF5E, while its bytes would sort after.
  int c = ua.compare(ub);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

std::int32_t getLeftColWidth(const std::vector<ArgSig>& args, const NameMapper& nameMapper) {
  std::int32_t w = 0;
  for (const auto& a : args) w = std::max(w, width(renderArgShort(a, nameMapper)));
  return w;
}

// The maxWidth limit covers the text without the indent, and leftOffset is applied to continuation
// lines only, as the caller has already placed the first. For "aa bb cc" with offset 4 and width
// 5, "aa bb" fills 2 + 1 + 2 = 5 and stays, then 5 + 1 + 2 = 8 is too wide, so "cc" goes to a new
// line after four blanks.
std::string softWrap(const std::string& text, std::int32_t leftOffset, std::int32_t maxWidth) {
  if (text.empty()) return text;
  // Line breaks ("\r\n", "\r", "\n") become blanks; then blanks separate the words.
  std::vector<std::string> words;
  std::string cur;
  auto flush = [&]() {
    // Skipping an empty word makes runs of blanks, and "\r\n", act as one separator.
    if (!cur.empty()) words.push_back(std::move(cur));
    cur.clear();
  };
  for (char c : text) {
    if (c == ' ' || c == '\n' || c == '\r')
      flush();
    else
      cur += c;
  }
  flush();
  // Text made of blanks alone ends up empty, so an entry with such a doc is printed as if it had
  // none.
  if (words.empty()) return {};
  std::string out = words[0];
  std::int32_t curWidth = width(words[0]);
  std::optional<std::string> indent;
  for (std::size_t i = 1; i < words.size(); ++i) {
    std::int32_t w = width(words[i]);
    std::int32_t added = curWidth + 1 + w;
    // Words are never split: one wider than maxWidth overflows on its own line, and with a zero or
    // negative maxWidth every word gets a line.
    if (added > maxWidth) {
      if (!indent) indent = blanks(leftOffset);
      out += kNewLine;
      out += *indent;
      out += words[i];
      curWidth = w;
    } else {
      out += ' ';
      out += words[i];
      curWidth = added;
    }
  }
  return out;
}

std::pair<std::string, std::string> renderArg(const ArgSig& arg, std::int32_t leftOffset,
                                              std::int32_t wrappedWidth,
                                              const NameMapper& nameMapper) {
  // Here wrappedWidth is the full line width, so the offset is taken off first: offset 20 in width
  // 100 leaves 80 for the doc.
  return {renderArgShort(arg, nameMapper),
          softWrap(arg.doc.value_or(""), leftOffset, wrappedWidth - leftOffset)};
}

std::string formatMainMethodSignature(const MainData& main, std::int32_t leftIndent,
                                      std::int32_t helpWidth, std::int32_t leftColWidth,
                                      bool docOnOwnLine,
                                      const std::optional<std::string>& customName,
                                      const std::optional<std::string>& customDescription,
                                      bool sorted, const NameMapper& nameMapper) {
  std::string indent = blanks(leftIndent);
  // The 4 is the two blanks before the label plus the two after the column; the 8 matches the
  // blanks written before a doc on its own line. Changing either layout below means changing this
  // too, or continuation lines no longer align.
  std::int32_t descCol = docOnOwnLine ? leftIndent + 8 : leftColWidth + leftIndent + 4;
  // Sorting works on a copy because main is const; the stable sort keeps entries that compare
  // equal in their given order.
  std::vector<ArgSig> args = main.renderedArgSigs;
  if (sorted)
    std::stable_sort(args.begin(), args.end(),
                     [](const ArgSig& a, const ArgSig& b) { return ArgOrd::compare(a, b) < 0; });

  std::string out = indent + (customName ? *customName : main.name(nameMapper));
  const std::optional<std::string>& description = customDescription ? customDescription : main.doc;
  if (description) {
    out += kNewLine;
    out += indent;
    // The indent of the first line was just written, so softWrap adds it only to the lines that
    // follow.
    out += softWrap(*description, leftIndent, helpWidth);
  }
  out += kNewLine;
  for (const auto& a : args) {
    auto [label, doc] = renderArg(a, descCol, helpWidth, nameMapper);
    if (doc.empty()) {
      out += indent + "  " + label;
    } else if (docOnOwnLine) {
      out += indent + "  " + label + kNewLine + indent + "        " + doc;
    } else {
      // With indent 0 and a column of 12, a label 5 wide gets 7 blanks of padding, and the doc
      // starts after 2 + 12 + 2 = 16 characters, which equals descCol.
      out += indent + "  " + label + blanks(leftColWidth - width(label)) + "  " + doc;
    }
    out += kNewLine;
  }
  return out;
}

// Zero takes the plural as well.
std::string pluralize(const std::string& word, std::size_t count) {
  return count == 1 ? word : word + "s";
}

// Turns "\r\n" into "\n"; a lone "\r" disappears without leaving a break.
std::string normalizeNewlines(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (c != '\r') out += c;
  return out;
}

std::string renderResult(const MainData& main, const Failure& failure, std::int32_t helpWidth,
                         bool helpOnError, bool docOnOwnLine,
                         const std::optional<std::string>& customName,
                         const std::optional<std::string>& customDescription, bool sorted,
                         const NameMapper& nameMapper) {
  // A lambda, so that the help is laid out only for the failures that show it; without helpOnError
  // it adds nothing.
  auto expectedMsg = [&]() -> std::string {
    if (!helpOnError) return {};
    return "Expected Signature: " +
           formatMainMethodSignature(
               main, 0, helpWidth, getLeftColWidth(main.renderedArgSigs, nameMapper), docOnOwnLine,
               customName, customDescription, sorted, nameMapper);
  };
  auto label = [&](const ArgSig& a) { return renderArgShort(a, nameMapper); };

  if (const auto* m = std::get_if<Failure::MismatchedArguments>(&failure.value)) {
    std::string out;
    // The four checks are independent, so one message can report missing, unknown, duplicate and
    // incomplete arguments together, in that order and each on its own line.
    if (!m->missing.empty()) {
      out += "Missing " + pluralize("argument", m->missing.size()) + ": ";
      for (std::size_t i = 0; i < m->missing.size(); ++i)
        out += (i ? " " : "") + label(m->missing[i]);
      out += kNewLine;
    }
    if (!m->unknown.empty())
      out += "Unknown " + pluralize("argument", m->unknown.size()) + ": " + quoted(m->unknown) +
             kNewLine;
    for (const auto& [sig, toks] : m->duplicate)
      out += "Duplicate arguments for " + label(sig) + ": " + quoted(toks) + kNewLine;
    if (m->incomplete)
      out += "Incomplete argument " + label(*m->incomplete) + " is missing a corresponding value" +
             kNewLine;
    out += expectedMsg();
    out += kNewLine;
    return normalizeNewlines(out);
  }
  if (const auto* inv = std::get_if<Failure::InvalidArguments>(&failure.value)) {
    std::string out;
    for (std::size_t i = 0; i < inv->values.size(); ++i) {
      // Breaks go between errors only; the one that ends the last error is added after the loop.
      if (i) out += kNewLine;
      std::visit(
          [&](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            // Selected at compile time because a failed default carries no tokens, so the branches
            // that quote them must not be compiled for it.
            if constexpr (std::is_same_v<E, ParamError::Failed>)
              out += "Invalid argument " + label(e.arg) + " failed to parse " + quoted(e.tokens) +
                     " due to " + e.errMsg;
            else if constexpr (std::is_same_v<E, ParamError::Exception>)
              out += "Invalid argument " + label(e.arg) + " failed to parse " + quoted(e.tokens) +
                     " due to " + exceptionText(e.ex);
            else
              out += "Invalid argument " + label(e.arg) +
                     "'s default value failed to evaluate with " + exceptionText(e.ex);
          },
          inv->values[i].value);
    }
    out += kNewLine;
    out += expectedMsg();
    out += kNewLine;
    return normalizeNewlines(out);
  }
  // The remaining kind is an exception; its trace is returned as it is, without help text or
  // newline clean-up.
  const auto& ex = std::get<Failure::Exception>(failure.value);
  return exceptionTrace(ex.t);
}

}  // namespace pilvane::Renderer
