/*
 * Frames each message as one line: write() joins text and newline and sends them under a lock, so
 * concurrent writers cannot mix their lines. The text itself must hold no newline.
 */
#include "rpc/Transport.h"

namespace zarn::rpc {

ZarnRpcWireTransport::ZarnRpcWireTransport(std::string name, std::unique_ptr<LineReader> reader,
                                           std::unique_ptr<PrintStream> writer)
    : name_(std::move(name)), reader_(std::move(reader)), writer_(std::move(writer)) {}

void ZarnRpcWireTransport::write(std::string_view text) {
  std::lock_guard<std::mutex> g(writeLock_);
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
  line.push_back('\n');
  writer_->print(line);
  writer_->flush();
}

void ZarnRpcWireTransport::close() {
  reader_->close();
  writer_->close();
}

}  // namespace zarn::rpc
