#include "launcher/ModeFlags.h"

#include <optional>
#include <set>

#include "lib/base/Exception.h"

namespace zarn::launcher {

namespace {
// The tool's options as far as the mode decision needs them: flags, and options that take a
// value (their value is skipped). The first token that is no option starts the task.
struct ParsedFlags {
  bool bsp = false, bspInstall = false, useFileLocks = false, interactive = false, noDaemon = false,
       noServer = false;
};

std::optional<ParsedFlags> parseFlags(const std::vector<std::string>& args) {
  static const std::set<std::string> valueOptions = {
      "--ticker", "--define", "-D", "--jobs", "-j", "--import", "--notify-watch", "--color",
      "--meta-level", "--bsp-watch", "--home", "-h", "--enable-ticker", "--metaLevel",
      "--bspWatch", "--enableTicker"};
  static const std::set<std::string> plainFlags = {
      "--version", "-v", "--bell", "-b", "--debug", "-d", "--keep-going", "--keepGoing", "-k",
      "--help", "--help-advanced", "--helpAdvanced", "--watch", "-w", "--allow-positional",
      "--allowPositional", "--no-build-lock", "--noBuildLock", "--no-wait-for-build-lock",
      "--noWaitForBuildLock", "--offline", "--no-filesystem-checker", "--noFilesystemChecker",
      "--tab-complete", "--tabComplete", "--silent", "-s", "--disable-callgraph",
      "--disable-prompt", "--disablePrompt", "--disable-ticker", "--disableTicker"};
  ParsedFlags f;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.empty() || a[0] != '-' || a == "-") break;  // the task and its arguments
    std::string name = a;
    bool attached = false;
    if (auto eq = a.find('='); a.rfind("--", 0) == 0 && eq != std::string::npos) {
      name = a.substr(0, eq);
      attached = true;
    } else if (a.size() > 2 && a[1] != '-' && (a[1] == 'D' || a[1] == 'j' || a[1] == 'h')) {
      continue;  // a short option with its value attached
    }
    if (name == "--bsp") f.bsp = true;
    else if (name == "--bsp-install" || name == "--bspInstall") f.bspInstall = true;
    else if (name == "--use-file-locks" || name == "--useFileLocks") f.useFileLocks = true;
    else if (name == "--interactive" || name == "-i") f.interactive = true;
    else if (name == "--no-daemon" || name == "--noDaemon") f.noDaemon = true;
    else if (name == "--no-server" || name == "--noServer") f.noServer = true;
    else if (valueOptions.count(name)) {
      if (!attached) {
        if (i + 1 >= args.size()) return std::nullopt;
        ++i;
      }
    } else if (plainFlags.count(name)) {
    } else {
      return std::nullopt;
    }
    if (attached && !valueOptions.count(name)) return std::nullopt;
  }
  return f;
}
}  // namespace

ModeFlags computeModeFlags(const std::vector<std::string>& args) {
  ModeFlags m;
  auto parsed = parseFlags(args);
  if (!parsed) return m;
  m.bsp = parsed->bsp || parsed->bspInstall;
  m.useFileLocks = parsed->useFileLocks;
  m.noDaemon = parsed->interactive || parsed->noDaemon || parsed->noServer || parsed->bsp || m.bsp;
  return m;
}

std::vector<std::string> parseShellArgs(const std::string& text) {
  std::vector<std::string> words;
  std::string cur;
  bool inWord = false;
  char quote = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quote) {
      if (c == quote) quote = 0;
      else if (c == '\\' && quote == '"' && i + 1 < text.size() && (text[i + 1] == '"' || text[i + 1] == '\\')) cur.push_back(text[++i]);
      else cur.push_back(c);
      continue;
    }
    if (c == ' ' || c == '\t') {
      if (inWord) words.push_back(cur);
      cur.clear();
      inWord = false;
    } else if (c == '"' || c == '\'') {
      quote = c;
      inWord = true;
    } else if (c == '\\' && i + 1 < text.size()) {
      cur.push_back(text[++i]);
      inWord = true;
    } else {
      cur.push_back(c);
      inWord = true;
    }
  }
  if (quote) throw base::IllegalArgument("Failed to parse shell args: unbalanced quote in " + text);
  if (inWord) words.push_back(cur);
  return words;
}

}  // namespace zarn::launcher
