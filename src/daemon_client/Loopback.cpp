#include "daemon_client/Loopback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "lib/base/Exception.h"
#include "lib/base/FileIo.h"
#include "lib/base/StateFile.h"

namespace zarn::client {

std::string ClientSocket::toString() const {
  return "Socket[addr=localhost/127.0.0.1,port=" + std::to_string(port) +
         ",localport=" + std::to_string(localPort) + "]";
}

ClientSocket connectLoopback(int port) {
  // Checked before the narrowing to 16 bits below, where 65537 would silently become port 1.
  if (port < 0 || port > 65535)
    throw base::IllegalArgument("port out of range:" + std::to_string(port));
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw base::IoException(std::strerror(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    // Saved first, since close may overwrite errno.
    int err = errno;
    ::close(fd);
    throw base::IoException(err == ECONNREFUSED ? std::string("Connection refused")
                                                : std::string(std::strerror(err)));
  }
  // Each message is one line written at once; do not hold small lines back.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // Zeroed so that a failed getsockname leaves localPort at 0, which makes peerSocketOwner decline
  // and the owner check use the listener tables.
  sockaddr_in local{};
  socklen_t len = sizeof local;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len);
  ClientSocket s;
  s.fd = std::make_shared<rpc::SharedFd>(fd);
  s.fd->markSocket();
  s.port = port;
  s.localPort = ntohs(local.sin_port);
  return s;
}

// Absent means that neither table could be opened; an empty list means that a table was read and
// no listener matched. The caller passes the first and throws on the second. A uid appears once
// per matching row, so it may repeat.
std::optional<std::vector<uint32_t>> listenerOwners(int port, const std::string& procNet) {
  bool readAny = false;
  std::vector<uint32_t> owners;
  for (const char* table : {"tcp", "tcp6"}) {
    std::ifstream in(procNet + "/" + table);
    if (!in) continue;
    readAny = true;
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
      // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ...
      std::istringstream f(line);
      std::string sl, local, remote, state, queues, timer, retr;
      uint32_t uid = 0;
      if (!(f >> sl >> local >> remote >> state >> queues >> timer >> retr >> uid)) continue;
      if (state != "0A") continue;  // LISTEN
      auto colon = local.rfind(':');
      if (colon == std::string::npos) continue;
      // The port follows the last colon in hexadecimal: "0100007F:1F90" gives 8080.
      unsigned long p = std::strtoul(local.c_str() + colon + 1, nullptr, 16);
      if (static_cast<int>(p) == port) owners.push_back(uid);
    }
  }
  if (!readAny) return std::nullopt;
  return owners;
}

std::optional<uint32_t> peerSocketOwner(int port, int localPort) {
  if (port <= 0 || localPort <= 0) return std::nullopt;
  int nl = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (nl < 0) return std::nullopt;
  struct {
    nlmsghdr nlh;
    inet_diag_req_v2 req;
  } msg{};
  msg.nlh.nlmsg_len = sizeof msg;
  msg.nlh.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  // Without the dump flag this asks for one exact socket, so both addresses and both ports must be
  // filled in below.
  msg.nlh.nlmsg_flags = NLM_F_REQUEST;
  msg.req.sdiag_family = AF_INET;
  msg.req.sdiag_protocol = IPPROTO_TCP;
  msg.req.idiag_states = ~0u;
  // The daemon's end: its local side is the port we connected to, its remote side is us.
  msg.req.id.idiag_sport = htons(static_cast<uint16_t>(port));
  msg.req.id.idiag_dport = htons(static_cast<uint16_t>(localPort));
  msg.req.id.idiag_src[0] = htonl(INADDR_LOOPBACK);
  msg.req.id.idiag_dst[0] = htonl(INADDR_LOOPBACK);
  msg.req.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  msg.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  std::optional<uint32_t> owner;
  if (::sendto(nl, &msg, sizeof msg, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) ==
      sizeof msg) {
    // The answer about one socket is one message of some 130 bytes (no extensions are asked
    // for): a small buffer leaves the stack's fresh pages untouched.
    alignas(nlmsghdr) char buf[1024];
    ssize_t n;
    do {
      n = ::recv(nl, buf, sizeof buf, 0);
    } while (n < 0 && errno == EINTR);
    // Testing n > 0 first keeps a failed recv's -1 from being cast to a huge unsigned length.
    for (auto* h = reinterpret_cast<nlmsghdr*>(buf); n > 0 && NLMSG_OK(h, static_cast<unsigned>(n));
         h = NLMSG_NEXT(h, n)) {
      if (h->nlmsg_type == SOCK_DIAG_BY_FAMILY) {
        owner = reinterpret_cast<inet_diag_msg*>(NLMSG_DATA(h))->idiag_uid;
        break;
      }
      // An error reply, such as for a socket that was not found, leaves the owner absent.
      if (h->nlmsg_type == NLMSG_ERROR || h->nlmsg_type == NLMSG_DONE) break;
    }
  }
  ::close(nl);
  return owner;
}

PortOfAnotherUser::PortOfAnotherUser(int port, uint32_t owner)
    : IoException("The socket listening on port " + std::to_string(port) +
                  " belongs to another user (uid " + std::to_string(owner) + ")"),
      portText_(std::to_string(port)),
      owner_(owner) {}

void requireListenerOwnedByCurrentUser(int port, int localPort) {
  uid_t me0 = base::effectiveUid();
  // An answer about this very connection settles the matter, so the tables are not read.
  if (auto peer = peerSocketOwner(port, localPort)) {
    if (*peer != me0) throw PortOfAnotherUser(port, *peer);
    return;
  }
  auto owners = listenerOwners(port);
  if (!owners) return;
  uid_t me = base::effectiveUid();
  if (owners->empty())
    throw base::IoException("No listening socket found on port " + std::to_string(port));
  // The tables do not say which listener accepted the connection, so one foreign owner is enough
  // to refuse: owners 1000 and 1001 fail for user 1000.
  for (uint32_t uid : *owners)
    if (uid != me) throw PortOfAnotherUser(port, uid);
}

std::string readOwnedFile(const std::string& path) {
  struct stat st {};
  base::UniqueFd fd = base::openStateFile(path, O_RDONLY, 0, &st);
  if (!fd) {
    int err = errno;
    if (err == ENOENT) throw base::IoException("NoSuchFileException: " + path);
    // Kept as its own type because callers catch it to remove the entry and stop the daemon.
    if (base::isIrregularKind(err)) throw NotARegularFile(base::stateFileError(path, err));
    // The state file's open refuses a file of another user.
    if (err == EPERM) throw base::IoException(path + " is not owned by the current user");
    throw base::IoException(path + ": " + std::strerror(err));
  }
  std::string out;
  // Reads at most 4096 bytes; a longer file is reported as EFBIG.
  int err = base::readAll(fd.get(), out, 4096, st.st_size);
  if (err == EFBIG) throw base::IoException(path + " is too large");
  if (err != 0) throw base::IoException(path + ": " + std::strerror(err));
  return out;
}

}  // namespace zarn::client
