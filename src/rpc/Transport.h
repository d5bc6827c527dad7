#pragma once
// The framing of the launcher-daemon protocol: every message is one compact JSON document on
// one line. The transport knows nothing of message kinds.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "rpc/Streams.h"

namespace zarn::api::daemon::Logger {

// The logger an RPC client is created with: one operation per log kind of the daemon and one
// for the exchange's debug text. The launcher's does nothing; `keepsDebug` false tells the
// exchange not to build its debug texts at all.
class Actions {
 public:
  virtual ~Actions() = default;
  virtual void info(const std::string&) {}
  virtual void debug(const std::string&) {}
  virtual void warn(const std::string&) {}
  virtual void error(const std::string&) {}
  virtual void ticker(const std::string&) {}
  virtual void logDebug(const std::string&) {}
  virtual bool keepsDebug() const { return false; }
};

}  // namespace zarn::api::daemon::Logger

namespace zarn::rpc {

// Receives debug lines; null when nobody keeps them.
using DebugLog = std::function<void(const std::string&)>;

class ZarnRpcWireTransport {
 public:
  ZarnRpcWireTransport(std::string name, std::unique_ptr<LineReader> reader,
                       std::unique_ptr<PrintStream> writer);

  const std::string& name() const { return name_; }
  std::optional<std::string> read() { return reader_->readLine(); }
  // One whole line under the write lock; failures are recorded by the print stream.
  void write(std::string_view text);

  // Reads lines until a non-empty one and parses it; absent at the end of the stream.
  template <class T>
  std::optional<T> readAndTryToParse(const DebugLog& log, const std::string& typeName,
                                     const std::function<T(const std::string&)>& parse,
                                     const std::function<std::string(const T&)>& show) {
    bool first = true;
    while (true) {
      if (first && log) log("Trying to read " + typeName);
      auto line = read();
      if (!line) {
        if (log) log("Transport wire broken.");
        return std::nullopt;
      }
      if (line->empty()) {
        first = false;
        continue;
      }
      if (log) log("Received, will try to parse as " + typeName + ": " + *line);
      T value = parse(*line);
      if (log) log("Parsed: " + show(value));
      return value;
    }
  }

  void close();

 private:
  std::string name_;
  std::unique_ptr<LineReader> reader_;
  std::unique_ptr<PrintStream> writer_;
  std::mutex writeLock_;
};

}  // namespace zarn::rpc
