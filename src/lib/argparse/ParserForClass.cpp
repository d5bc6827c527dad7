#include "lib/argparse/ParserForClass.h"

namespace pilvane::detail {

bool helpRequested(const MainData& main, const Tokens& args, bool allowPositional,
                   const NameMapper& nameMapper) {
  bool mentioned = false;
  for (const auto& t : args)
    if (t == "--help") mentioned = true;
  if (!mentioned) return false;
  for (const auto& [sig, reader] : main.flattenedArgSigs)
    if (sig.longName(nameMapper) == "help" || sig.unMappedName() == "help") return false;

  // A stand-in default for the probe only: it is never called.
  static const DefaultFn optional = makeDefault<int>([](const std::any&) { return 0; });
  std::vector<std::pair<ArgSig, ReaderPtr>> probe;
  probe.reserve(main.flattenedArgSigs.size() + 1);
  for (const auto& [sig, reader] : main.flattenedArgSigs) {
    ArgSig s = sig;
    if (!s.default_) s.default_ = optional;
    probe.emplace_back(std::move(s), reader);
  }
  ArgSig help = ArgSig::create("help", arg{}, nullptr, flagRead());
  probe.emplace_back(help, help.reader);
  // Repeats allowed and a leftover assumed, so that only an option after the last claimed one
  // (a task name, an unknown option) or a value missing at the very end stops the walk.
  auto grouping = TokenGrouping::groupArgs(args, probe, allowPositional, true, true, nameMapper);
  return grouping.isSuccess() && grouping.value().grouped.contains(help);
}

std::string helpText(const MainData& main, const ConstructSettings& s) {
  return Renderer::formatMainMethodSignature(
      main, 0, s.helpWidth, Renderer::getLeftColWidth(main.renderedArgSigs, s.nameMapper),
      s.docOnOwnLine, s.customName, s.customDescription, s.sorted, s.nameMapper);
}

}  // namespace pilvane::detail
