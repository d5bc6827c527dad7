#pragma once
// The TCP connection to the daemon on the loopback address, and the checks that the daemon
// folder's files and the listening socket belong to the current user: the daemon is given the
// user's environment and runs commands for it, so the launcher talks only to its own user's.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/base/Exception.h"
#include "rpc/Streams.h"

namespace zarn::client {

// A connected socket; the text form names both ends.
struct ClientSocket {
  std::shared_ptr<rpc::SharedFd> fd;
  int port = 0;
  int localPort = 0;
  std::string toString() const;
};

// Connects to 127.0.0.1:port; a refused connection throws an IoException ("Connection refused").
ClientSocket connectLoopback(int port);

// The owners (user ids) of the sockets listening on the given TCP port, from the kernel's
// socket tables; absent when the tables cannot be read on this platform.
std::optional<std::vector<uint32_t>> listenerOwners(int port,
                                                    const std::string& procNet = "/proc/net");

// The owner of the daemon's end of a connection from 127.0.0.1:localPort to 127.0.0.1:port,
// asked of the kernel's socket diagnostics; absent where they cannot be asked.
std::optional<uint32_t> peerSocketOwner(int port, int localPort);

// The socket listening on the daemon's port is another user's: nothing is sent to it, and no
// later look at the same port can find it otherwise while that user holds it.
class PortOfAnotherUser : public base::IoException {
 public:
  PortOfAnotherUser(int port, uint32_t owner);
  // The port in decimal, as the daemon folder's socketPort names it.
  const std::string& portText() const noexcept { return portText_; }
  uint32_t owner() const noexcept { return owner_; }

 private:
  std::string portText_;
  uint32_t owner_;
};

// Throws unless the daemon's end of the connection (else every socket listening on the port)
// belongs to the current user: a PortOfAnotherUser when another user's is found. Does nothing
// where the platform tells neither.
void requireListenerOwnedByCurrentUser(int port, int localPort = 0);

// Something other than a regular file where a file of the daemon folder should be.
class NotARegularFile : public base::IoException {
 public:
  using IoException::IoException;
};

// Reads a small file of the daemon folder (processId, socketPort) as UTF-8 text without ever
// blocking: a symbolic link, folder, FIFO or other kind fails with NotARegularFile, a file
// that another user owns with an IoException.
std::string readOwnedFile(const std::string& path);

}  // namespace zarn::client
