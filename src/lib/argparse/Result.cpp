/*
 * Spells out failures and field errors as nested constructor-like text that shows their structure,
 * unlike the worded messages of the Renderer. Each toString visits its variant and picks the form
 * by the alternative held; a Failure with invalid arguments delegates each entry to
 * ParamError::toString.
 */
#include "lib/argparse/Result.h"

namespace pilvane {

namespace {
std::string showTokens(const Tokens& t) { return zarn::base::show(t); }
}  // namespace

std::string ParamError::toString() const {
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        // The choice has to be made at compile time: DefaultFailed has no tokens, so the first two
        // forms would not compile for it.
        if constexpr (std::is_same_v<E, Failed>)
          return "Failed(" + e.arg.toString() + "," + showTokens(e.tokens) + "," + e.errMsg + ")";
        else if constexpr (std::is_same_v<E, Exception>)
          return "Exception(" + e.arg.toString() + "," + showTokens(e.tokens) + "," +
                 exceptionText(e.ex) + ")";
        else
          return "DefaultFailed(" + e.arg.toString() + "," + exceptionText(e.ex) + ")";
      },
      value);
}

std::string Failure::toString() const {
  return std::visit(
      [](const auto& f) -> std::string {
        using F = std::decay_t<decltype(f)>;
        if constexpr (std::is_same_v<F, Exception>) {
          return "Exception(" + exceptionText(f.t) + ")";
        } else if constexpr (std::is_same_v<F, InvalidArguments>) {
          // List entries are joined with a comma and a blank, fields with a bare comma, as in
          // InvalidArguments(List(Failed(..), DefaultFailed(..))).
          std::string out = "InvalidArguments(List(";
          for (std::size_t i = 0; i < f.values.size(); ++i)
            out += (i ? ", " : "") + f.values[i].toString();
          return out + "))";
        } else {
          // All four fields are printed even when empty: an empty list shows as List() and an
          // absent incomplete argument as None.
          std::string out = "MismatchedArguments(List(";
          for (std::size_t i = 0; i < f.missing.size(); ++i)
            out += (i ? ", " : "") + f.missing[i].toString();
          out += ")," + showTokens(f.unknown) + ",List(";
          for (std::size_t i = 0; i < f.duplicate.size(); ++i)
            out += (i ? ", " : "") + ("(" + f.duplicate[i].first.toString() + "," +
                                      showTokens(f.duplicate[i].second) + ")");
          out += "),";
          out += f.incomplete ? "Some(" + f.incomplete->toString() + ")" : std::string("None");
          return out + ")";
        }
      },
      value);
}

}  // namespace pilvane
