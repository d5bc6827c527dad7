#pragma once
// The Java home finder: a JVM id gives the directory of a Java installation and whether it is
// the machine's own (the system JVM) or a JDK of the managed store. "system" is the system JVM
// only; "system|<id>" is the system JVM when there is one, else <id>; any other id goes to the
// store. The system JVM is JAVA_HOME (taken as it is), /usr/libexec/java_home on macOS, or what
// the java on the PATH reports as java.home.
//
//   auto finder = JavaHome::apply().withCache(store).withUpdate(true);
//   std::string home = finder.get("system|temurin:21").unsafeRun(ec);
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "jvm/JvmCache.h"
#include "resolver/util/Either.h"
#include "resolver/util/Task.h"

namespace quarry::jvm {

// Runs external programs for the system probe.
class CommandOutput {
 public:
  using Env = std::vector<std::pair<std::string, std::string>>;
  virtual ~CommandOutput() = default;
  // The exit code when it is not 0 (left), else the whole output (right). A program that cannot
  // start throws the I/O error.
  virtual util::Either<int, std::string> run(const std::vector<std::string>& command,
                                             const Env& extraEnv) const = 0;
};

// The launcher's environment plus extraEnv, its directory and standard input; standard output
// and error captured together.
class DefaultCommandOutput final : public CommandOutput {
 public:
  util::Either<int, std::string> run(const std::vector<std::string>& command,
                                     const Env& extraEnv) const override;
};

class JavaHome {
 public:
  using GetEnv = std::function<std::optional<std::string>(const std::string&)>;
  using Home = std::string;
  using WithIsSystem = std::pair<bool, Home>;

  std::optional<JvmCache> cache;
  // Environment lookup for JAVA_HOME; a set variable gives its value unchanged.
  std::shared_ptr<const GetEnv> getEnv;
  std::string os;
  std::shared_ptr<const CommandOutput> commandOutput;
  // Carried with the record; no lookup consults it (programs are found by the system's search).
  std::optional<std::vector<std::string>> pathExtensions;
  bool allowSystem = true;
  // true: managed ids go to the store's full lookup at once; false: installed JDKs first.
  bool update = false;
  // Asked instead of cache by the installed-only lookup.
  std::optional<JvmCache> noUpdateCache;

  // No store, the process environment, the detected operating system (fails on an unrecognised
  // one), DefaultCommandOutput, the platform's path extensions.
  static JavaHome apply();
  JavaHome withCache(JvmCache c) const;
  JavaHome withUpdate(bool u) const;
  JavaHome withAllowSystem(bool a) const;
  JavaHome withNoUpdateCache(std::optional<JvmCache> c) const;
  JavaHome withGetEnv(std::shared_ptr<const GetEnv> e) const;
  JavaHome withOs(std::string o) const;
  JavaHome withCommandOutput(std::shared_ptr<const CommandOutput> c) const;

  // "temurin:21" (the default JDK name and 21), and "system|" before it.
  static std::string defaultJvm();
  static std::string defaultId();
  // On Windows (by "os.name") the entries of the "pathext" variable, else nothing.
  static std::optional<std::vector<std::string>> defaultPathExtensions();
  static std::optional<std::vector<std::string>> pathExtensionsFor(
      const std::optional<std::string>& osName, const std::optional<std::string>& pathext);

  util::Task<Home> get(const std::string& id) const;
  util::Task<WithIsSystem> getWithIsSystem(const std::string& id) const;
  // Never downloads or unpacks a JDK archive.
  util::Task<std::optional<WithIsSystem>> getWithIsSystemIfInstalled(const std::string& id) const;
  util::Task<WithIsSystem> getWithIsSystem0(const std::string& id) const;
  util::Task<std::optional<Home>> system() const;

  bool operator==(const JavaHome& o) const;
  std::string toString() const;
};

}  // namespace quarry::jvm
