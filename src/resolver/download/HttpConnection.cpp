#include "resolver/download/HttpConnection.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <type_traits>
#include <utility>

#include "lib/base/Utf.h"
#include "lib/paths/Errors.h"
#include "resolver/download/Errors.h"
#include "resolver/download/UriResolve.h"
#include "resolver/download/detail/CurlLibrary.h"

namespace quarry::cache {

namespace {

using detail::curl;

// Receive buffer of the library, and how much of a body may wait in memory before the
// transfer pauses until the caller reads.
constexpr long kReceiveBuffer = 256 * 1024;
constexpr std::size_t kPendingLimit = 1024 * 1024;
// The slowest a server may send: over every stretch of the read time-out that a connection
// spends waiting, at least this many bytes a second must arrive. A link of 10 KiB/s moves ten
// times as much; a server that sends a byte now and then to keep a transfer alive does not.
constexpr std::int64_t kFloorBytesPerSecond = 1024;

// The multi handle of this thread: it drives the thread's transfers and keeps its idle
// connections; and the easy handle of its last finished plain-HTTP transfer, reset and used again
// by the next one (its set-up and its receive buffer are not made anew for every file).
struct ThreadMulti {
  CURLM* multi = nullptr;
  CURL* spare = nullptr;
  ~ThreadMulti() {
    if (spare) curl().easy_cleanup(spare);
    if (multi) curl().multi_cleanup(multi);
  }
  CURLM* get() {
    if (!multi) {
      multi = curl().multi_init();
      if (!multi) throw std::bad_alloc();
      curl().multi_setopt(multi, CURLMOPT_MAXCONNECTS, 8L);
    }
    return multi;
  }
  CURL* takeEasy() {
    if (CURL* e = std::exchange(spare, nullptr)) {
      curl().easy_reset(e);
      return e;
    }
    return curl().easy_init();
  }
  // A handle no longer in any transfer: kept for the next one, or cleaned up.
  void giveBack(CURL* e) {
    if (spare) {
      curl().easy_cleanup(e);
      return;
    }
    spare = e;
  }
};
thread_local ThreadMulti threadMulti;

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

std::string trimmed(std::string_view s) {
  std::size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r' || s[b - 1] == '\n'))
    --b;
  return std::string(s.substr(a, b - a));
}

// The TLS functions of the library's own TLS library; only a custom host-name check needs them.
const detail::TlsLibrary& tls() { return *curl().tls; }

int sslExIndex() {
  static const int idx =
      tls().get_ex_new_index(CRYPTO_EX_INDEX_SSL_CTX, 0, nullptr, nullptr, nullptr, nullptr);
  return idx;
}

// Makes the library ready (once per process); every connection calls it.
void initHttpLibrary() { (void)curl(); }

}  // namespace

struct HttpConnection::Impl {
  std::string url;
  std::string scheme;
  std::string host;
  std::string method = "GET";
  std::vector<std::pair<std::string, std::string>> request;
  std::shared_ptr<const SslSocketFactory> factory;
  std::shared_ptr<const HostnameVerifier> verifier;
  const TlsHostnameVerifier* tlsVerifier = nullptr;

  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  // The thread whose multi handle drives this transfer.
  ThreadMulti* owner = nullptr;
  curl_slist* headerList = nullptr;
  char errbuf[CURL_ERROR_SIZE] = {0};
  std::optional<ProxyChoice> proxy;
  std::string caFile;

  bool started = false;
  bool added = false;
  // headEnded: the blank line of a head that is not an interim one came; headersDone: that
  // head is the response's own (see onHeader).
  bool headEnded = false;
  bool headersDone = false;
  bool done = false;
  bool paused = false;
  bool cutShort = false;
  CURLcode result = CURLE_OK;
  std::exception_ptr connectFailure;
  int status = -1;
  std::vector<std::pair<std::string, std::string>> response;

  std::string pending;
  std::size_t pendingPos = 0;
  std::int64_t received = 0;
  // While a read waits for the network: the reader's buffer, which the body goes into first, so
  // that it is not copied through pending.
  char* direct = nullptr;
  std::size_t directCap = 0;
  std::size_t directLen = 0;

  // Bytes of heads and bodies the server sent, and the current stretch of waiting: how long
  // this connection has waited since the server last made the floor, and what had arrived by
  // then.
  std::int64_t arrived = 0;
  std::int64_t stretchStart = 0;
  bool responseStarted = false;  // the first bytes of the response were seen by a wait
  std::chrono::steady_clock::duration waited{};
  std::chrono::seconds readTimeout{60};

  struct Body final : internal::InputStream {
    Impl& impl;
    explicit Body(Impl& i) : impl(i) {}
    std::int64_t read(char* buf, std::size_t n) override { return impl.readBody(buf, n); }
  };
  Body body{*this};

  ~Impl() { release(); }

  void release() {
    if (easy) {
      if (added) {
        if (!done && multi) {
          // A body that already arrived completes now, so the connection can be kept.
          int running = 0;
          curl().multi_perform(multi, &running);
          collect(multi);
        }
        curl().multi_remove_handle(multi, easy);
        added = false;
      }
      // Only a handle that never spoke TLS is used again: a handle keeps the TLS sessions of its
      // transfers, and a resumed session is not verified again (by a host-name verifier above
      // all), so every TLS transfer starts from a handle of its own.
      if (owner == &threadMulti && scheme == "http")
        owner->giveBack(easy);
      else
        curl().easy_cleanup(easy);
      easy = nullptr;
    }
    if (headerList) curl().slist_free_all(headerList);
    headerList = nullptr;
  }

  static void collect(CURLM* m) {
    int left = 0;
    while (CURLMsg* msg = curl().multi_info_read(m, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      Impl* owner = nullptr;
      curl().easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &owner);
      if (owner) {
        owner->done = true;
        owner->result = msg->data.result;
        // A head that no other one followed is the response's.
        if (owner->headEnded) owner->headersDone = true;
      }
    }
  }

  // Drives the thread's transfers until cond holds; every wait is bounded by the library's
  // time-outs, which end the transfer.
  // A connection that waits for the read time-out without the server sending the floor's worth
  // of bytes in that time ends with a time-out, whether nothing came or a trickle. The time
  // counts only while this connection waits, from the moment its request could go out, and
  // adds up over the waits of successive reads: a byte now and then does not start it over.
  // The wait for the response is no trickle, though: a server may think for nearly the read
  // time-out before its first byte, and the floor is measured from that byte on (the stretch
  // starts over once, when the first bytes have come). A trickle is still cut within twice the
  // read time-out, a silence within one.
  template <class Cond>
  void driveUntil(Cond cond) {
    const std::int64_t floor = kFloorBytesPerSecond * readTimeout.count();
    auto last = std::chrono::steady_clock::now();
    while (true) {
      int running = 0;
      CURLMcode mc = curl().multi_perform(multi, &running);
      if (mc != CURLM_OK) throw zarn::base::IoException(curl().multi_strerror(mc));
      collect(multi);
      if (cond()) return;
      int events = 0;
      mc = curl().multi_poll(multi, nullptr, 0, 250, &events);
      if (mc != CURLM_OK) throw zarn::base::IoException(curl().multi_strerror(mc));
      auto now = std::chrono::steady_clock::now();
      waited += now - last;
      last = now;
      if (done) continue;
      if (!responseStarted && arrived > 0) {
        responseStarted = true;
        waited = {};
      }
      if (arrived - stretchStart >= floor) {
        stretchStart = arrived;
        waited = {};
      } else if (waited > readTimeout) {
        curl_off_t sent = 0;
        curl().easy_getinfo(easy, CURLINFO_PRETRANSFER_TIME_T, &sent);
        if (sent > 0) throw SocketTimeoutException("Read timed out");
        stretchStart = arrived;
        waited = {};
      }
    }
  }

  static size_t onHeader(char* data, size_t size, size_t n, void* user) {
    auto* self = static_cast<Impl*>(user);
    size_t len = size * n;
    self->arrived += static_cast<std::int64_t>(len);
    if (self->headersDone) return len;  // trailers
    std::string_view line(data, len);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.substr(0, 5) == "HTTP/") {
      self->response.clear();
      self->status = -1;
      self->headEnded = false;
      std::size_t sp = line.find(' ');
      if (sp != std::string_view::npos && sp + 4 <= line.size()) {
        std::string_view code = line.substr(sp + 1, 3);
        if (code.size() == 3 &&
            std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; }))
          self->status = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
      }
      return len;
    }
    if (line.empty()) {
      // The end of a head. An interim answer (1xx) is followed by another head, and so may be a
      // proxy's challenge (407), which the library answers with the proxy credentials on its
      // own: that head is the response's only when no other follows, that is once its body
      // starts or the transfer ends (the library skips the body of a challenge it answers).
      // Every other head is the response's. The heads of a CONNECT never come here.
      if (self->status < 100 || self->status >= 200) {
        self->headEnded = true;
        if (self->status != 407) self->headersDone = true;
      }
      return len;
    }
    if ((line[0] == ' ' || line[0] == '\t') && !self->response.empty()) {
      self->response.back().second += " " + trimmed(line);
      return len;
    }
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return len;
    self->response.emplace_back(std::string(line.substr(0, colon)),
                                trimmed(line.substr(colon + 1)));
    return len;
  }

  static size_t onBody(char* data, size_t size, size_t n, void* user) {
    auto* self = static_cast<Impl*>(user);
    size_t len = size * n;
    self->headersDone = true;
    if (self->pending.size() - self->pendingPos >= kPendingLimit) {
      self->paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    size_t taken = 0;
    if (self->direct && self->pendingPos == self->pending.size()) {
      taken = std::min(len, self->directCap - self->directLen);
      std::memcpy(self->direct + self->directLen, data, taken);
      self->directLen += taken;
    }
    if (taken < len) {
      if (self->pendingPos > 0 && self->pendingPos == self->pending.size()) {
        self->pending.clear();
        self->pendingPos = 0;
      }
      // A body of known length that may wait in memory whole gets its room at once.
      if (self->pending.empty() && self->received == 0) {
        std::int64_t announced = self->announcedLength();
        if (announced > 0 && static_cast<std::size_t>(announced) <= kPendingLimit)
          self->pending.reserve(static_cast<std::size_t>(announced));
      }
      self->pending.append(data + taken, len - taken);
    }
    self->received += static_cast<std::int64_t>(len);
    self->arrived += static_cast<std::int64_t>(len);
    return len;
  }

  // The Content-Length of the response, -1 when it has none that is a number.
  std::int64_t announcedLength() const {
    for (auto it = response.rbegin(); it != response.rend(); ++it) {
      if (!equalsIgnoreCase(it->first, "Content-Length")) continue;
      const std::string& v = it->second;
      if (v.empty() || v.size() > 18) return -1;
      std::int64_t n = 0;
      for (char c : v) {
        if (c < '0' || c > '9') return -1;
        n = n * 10 + (c - '0');
      }
      return n;
    }
    return -1;
  }

  static int verifyPeer(int preverified, X509_STORE_CTX* store) {
    if (!preverified) return 0;
    const auto& t = tls();
    if (t.store_error_depth(store) != 0) return 1;
    auto* ssl = static_cast<SSL*>(t.store_get_ex_data(store, t.ssl_store_ctx_index()));
    if (!ssl) return 0;
    auto* self = static_cast<Impl*>(t.ctx_get_ex_data(t.ssl_get_ctx(ssl), sslExIndex()));
    if (!self || !self->tlsVerifier) return 0;
    X509* cert = t.store_current_cert(store);
    std::string host = self->host;
    if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
    if (t.check_host(cert, host.c_str(), host.size(), 0, nullptr) == 1 ||
        t.check_ip(cert, host.c_str(), 0) == 1)
      return 1;
    std::vector<std::string> names;
    auto* sans =
        static_cast<GENERAL_NAMES*>(t.get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
    auto* stack = reinterpret_cast<const OPENSSL_STACK*>(sans);
    for (int i = 0; sans && i < t.sk_num(stack); ++i) {
      const auto* g = static_cast<const GENERAL_NAME*>(t.sk_value(stack, i));
      if (g->type == GEN_DNS) {
        const unsigned char* p = t.string_data(g->d.dNSName);
        names.emplace_back(reinterpret_cast<const char*>(p), t.string_length(g->d.dNSName));
      } else if (g->type == GEN_IPADD) {
        const unsigned char* p = t.string_data(g->d.iPAddress);
        int l = t.string_length(g->d.iPAddress);
        if (l == 4)
          names.push_back(std::to_string(p[0]) + "." + std::to_string(p[1]) + "." +
                          std::to_string(p[2]) + "." + std::to_string(p[3]));
      }
    }
    if (sans) t.general_names_free(sans);
    try {
      return self->tlsVerifier->verify(host, names) ? 1 : 0;
    } catch (...) {
      return 0;
    }
  }

  static CURLcode onSslContext(CURL*, void* ctx, void* user) {
    auto* sslCtx = static_cast<SSL_CTX*>(ctx);
    tls().ctx_set_ex_data(sslCtx, sslExIndex(), user);
    tls().ctx_set_verify(sslCtx, SSL_VERIFY_PEER, verifyPeer);
    return CURLE_OK;
  }

  std::exception_ptr failureOf(CURLcode code) const {
    std::string detail = errbuf[0] ? std::string(errbuf) : std::string(curl().easy_strerror(code));
    auto make = [&]() -> std::exception_ptr {
      switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
          return std::make_exception_ptr(UnknownHostException(host));
        case CURLE_COULDNT_RESOLVE_PROXY:
          return std::make_exception_ptr(UnknownHostException(detail));
        case CURLE_COULDNT_CONNECT:
          return std::make_exception_ptr(ConnectException(detail));
        case CURLE_OPERATION_TIMEDOUT:
          return std::make_exception_ptr(SocketTimeoutException(detail));
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_CRL_BADFILE:
          return std::make_exception_ptr(SslHandshakeException(detail));
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
          return std::make_exception_ptr(SslPeerUnverifiedException(detail));
        case CURLE_RECV_ERROR: {
          // A proxy that refused the tunnel (its credentials above all) gives the same
          // answer to every attempt.
          long tunnel = 0;
          curl().easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &tunnel);
          if (tunnel >= 400 && tunnel < 500)
            return std::make_exception_ptr(zarn::base::IoException(detail));
          return std::make_exception_ptr(SocketException(detail));
        }
        case CURLE_SEND_ERROR:
        case CURLE_GOT_NOTHING:
          return std::make_exception_ptr(SocketException(detail));
        case CURLE_PARTIAL_FILE:
          return std::make_exception_ptr(EofException("Premature EOF (" + detail + ")"));
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
        case CURLE_HTTP3:
        case CURLE_BAD_CONTENT_ENCODING:
        case CURLE_TOO_MANY_REDIRECTS:
          return std::make_exception_ptr(ProtocolException(detail));
        case CURLE_URL_MALFORMAT:
          return std::make_exception_ptr(paths::MalformedUrl(detail));
        case CURLE_OUT_OF_MEMORY:
          // What the library answers for a header line over its limit: the server's fault, a
          // failed download like any other. (It allocates little of its own; a real shortage
          // of memory shows in this process's allocations, which fail as such.)
          return std::make_exception_ptr(
              ProtocolException("A response header line is longer than " +
                                std::to_string(CURL_MAX_HTTP_HEADER) + " bytes"));
        default:
          return std::make_exception_ptr(zarn::base::IoException(detail));
      }
    };
    return make();
  }

  void check(CURLcode rc, const char* what) {
    if (rc != CURLE_OK)
      throw zarn::base::IllegalState(std::string("cannot set ") + what + ": " +
                                     curl().easy_strerror(rc));
  }

  // The transfer's handle, given its options in four steps: the transfer itself, the request,
  // the proxy, TLS.
  void setUp() {
    initHttpLibrary();
    multi = threadMulti.get();
    owner = &threadMulti;
    easy = threadMulti.takeEasy();
    if (!easy) throw std::bad_alloc();
    setUpTransfer();
    setUpRequest();
    setUpProxy();
    setUpTls();
  }

  void setUpTransfer() {
    check(curl().easy_setopt(easy, CURLOPT_URL, url.c_str()), "the URL");
    check(curl().easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https"), "the protocols");
    curl().easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl().easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl().easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    curl().easy_setopt(easy, CURLOPT_PRIVATE, this);
    curl().easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
    curl().easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Impl::onHeader);
    curl().easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl().easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Impl::onBody);
    curl().easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl().easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBuffer);
    curl().easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl().easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                       static_cast<long>(Transport::connectTimeout().count()));
    readTimeout = Transport::readTimeout();
    // The library's own check (average speed over a window) backs the read time-out up while
    // nobody waits on this connection. Over twice the time: its speed is sampled once a second
    // and would cut a first byte that came late but within the read time-out.
    curl().easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl().easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(2 * readTimeout.count()));
  }

  void setUpRequest() {
    if (method == "HEAD") {
      curl().easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (method != "GET") {
      curl().easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    for (const auto& [name, value] : request) {
      std::string line = value.empty() ? name + ";" : name + ": " + value;
      curl_slist* next = curl().slist_append(headerList, line.c_str());
      if (!next) throw std::bad_alloc();
      headerList = next;
    }
    curl().easy_setopt(easy, CURLOPT_HTTPHEADER, headerList);
  }

  void setUpProxy() {
    // The proxy is ours to choose: an explicit empty one keeps the library from reading the
    // environment's.
    proxy = Transport::proxyFor(scheme, host);
    curl().easy_setopt(easy, CURLOPT_PROXY, proxy ? proxy->url.c_str() : "");
    curl().easy_setopt(easy, CURLOPT_NOPROXY, "");
    if (proxy && proxy->user) {
      curl().easy_setopt(easy, CURLOPT_PROXYUSERNAME, proxy->user->c_str());
      curl().easy_setopt(easy, CURLOPT_PROXYPASSWORD,
                         proxy->password ? proxy->password->value.c_str() : "");
      curl().easy_setopt(easy, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_ANY));
    }
  }

  void setUpTls() {
    curl().easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl().easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (factory) {
      auto* tls = dynamic_cast<const TlsSocketFactory*>(factory.get());
      if (!tls)
        throw zarn::base::IllegalArgument("unsupported TLS socket factory: " + factory->toString());
      caFile = tls->caFile();
    } else if (auto ca = Transport::defaultCaFile()) {
      caFile = *ca;
    }
    if (!caFile.empty()) {
      curl().easy_setopt(easy, CURLOPT_CAINFO, caFile.c_str());
      curl().easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    }
    if (verifier) {
      tlsVerifier = dynamic_cast<const TlsHostnameVerifier*>(verifier.get());
      if (!tlsVerifier)
        throw zarn::base::IllegalArgument("unsupported host-name verifier: " +
                                          verifier->toString());
      if (scheme == "https") {
        if (!curl().tls)
          throw zarn::base::IllegalState(
              "the HTTP library's TLS layer offers no custom host-name verification");
        curl().easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 0L);
        curl().easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &Impl::onSslContext);
        curl().easy_setopt(easy, CURLOPT_SSL_CTX_DATA, this);
        curl().easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
        curl().easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
      }
    }
  }

  void connect() {
    if (started) {
      if (connectFailure) std::rethrow_exception(connectFailure);
      return;
    }
    started = true;
    try {
      setUp();
      CURLMcode mc = curl().multi_add_handle(multi, easy);
      if (mc != CURLM_OK) throw zarn::base::IoException(curl().multi_strerror(mc));
      added = true;
      driveUntil([&] { return headersDone || done; });
      if (!headersDone) {
        if (result != CURLE_OK) std::rethrow_exception(failureOf(result));
        throw ProtocolException("Invalid Http response");
      }
    } catch (...) {
      connectFailure = std::current_exception();
      release();
      throw;
    }
  }

  std::int64_t readBody(char* buf, std::size_t n) {
    if (n == 0) return 0;
    while (pendingPos == pending.size()) {
      pending.clear();
      pendingPos = 0;
      if (!easy) return -1;
      if (paused) {
        paused = false;
        curl().easy_pause(easy, CURLPAUSE_CONT);
        continue;
      }
      if (done) {
        if (result == CURLE_OK) return -1;
        if (result == CURLE_PARTIAL_FILE) {
          cutShort = true;
          return -1;
        }
        std::rethrow_exception(failureOf(result));
      }
      direct = buf;
      directCap = n;
      directLen = 0;
      try {
        driveUntil([&] { return directLen > 0 || pendingPos < pending.size() || done || paused; });
      } catch (...) {
        direct = nullptr;
        if (directLen > 0) return static_cast<std::int64_t>(directLen);
        throw;
      }
      direct = nullptr;
      if (directLen > 0) return static_cast<std::int64_t>(directLen);
    }
    std::size_t take = std::min(n, pending.size() - pendingPos);
    std::memcpy(buf, pending.data() + pendingPos, take);
    pendingPos += take;
    return static_cast<std::int64_t>(take);
  }
};

HttpConnection::HttpConnection(const std::string& url) : impl_(std::make_unique<Impl>()) {
  impl_->url = internal::withoutUserInfo(url);
  impl_->scheme = internal::schemeOf(impl_->url);
  impl_->host = internal::hostOf(impl_->url);
}

HttpConnection::~HttpConnection() = default;

const std::string& HttpConnection::url() const { return impl_->url; }
bool HttpConnection::isHttps() const { return impl_->scheme == "https"; }

void HttpConnection::setRequestMethod(const std::string& method) {
  if (impl_->started) throw zarn::base::IllegalState("Already connected");
  impl_->method = method;
}

const std::string& HttpConnection::requestMethod() const { return impl_->method; }

void HttpConnection::setRequestProperty(const std::string& name, const std::string& value) {
  if (impl_->started) throw zarn::base::IllegalState("Already connected");
  auto bad = [](const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; };
  if (name.empty() || bad(name) || name.find(':') != std::string::npos)
    throw zarn::base::IllegalArgument("Illegal character(s) in message header field: " + name);
  // The value is not shown: it may be a credential.
  if (bad(value))
    throw zarn::base::IllegalArgument("Illegal character(s) in message header value of " + name);
  for (auto& [n, v] : impl_->request)
    if (equalsIgnoreCase(n, name)) {
      v = value;
      return;
    }
  impl_->request.emplace_back(name, value);
}

std::optional<std::string> HttpConnection::requestProperty(std::string_view name) const {
  for (const auto& [n, v] : impl_->request)
    if (equalsIgnoreCase(n, name)) return v;
  return std::nullopt;
}

void HttpConnection::setSslSocketFactory(std::shared_ptr<const SslSocketFactory> factory) {
  impl_->factory = std::move(factory);
}

void HttpConnection::setHostnameVerifier(std::shared_ptr<const HostnameVerifier> verifier) {
  impl_->verifier = std::move(verifier);
}

void HttpConnection::connect() { impl_->connect(); }

int HttpConnection::responseCode() {
  impl_->connect();
  return impl_->status;
}

const std::vector<std::pair<std::string, std::string>>& HttpConnection::headerFields() {
  impl_->connect();
  return impl_->response;
}

std::optional<std::string> HttpConnection::headerField(std::string_view name) {
  impl_->connect();
  for (auto it = impl_->response.rbegin(); it != impl_->response.rend(); ++it)
    if (equalsIgnoreCase(it->first, name)) return it->second;
  return std::nullopt;
}

std::int64_t HttpConnection::contentLengthLong() {
  impl_->connect();
  return impl_->announcedLength();
}

std::int64_t HttpConnection::lastModified() {
  auto v = headerField("Last-Modified");
  if (!v) return 0;
  time_t t = curl().getdate(v->c_str(), nullptr);
  if (t == static_cast<time_t>(-1)) return 0;
  return static_cast<std::int64_t>(t) * 1000;
}

std::optional<std::string> HttpConnection::contentEncoding() {
  return headerField("Content-Encoding");
}

internal::InputStream& HttpConnection::inputStream() {
  int code = responseCode();
  if (code >= 400) {
    if (code == 404 || code == 410) throw dupra::FileNotFoundException(impl_->url);
    throw zarn::base::IoException("Server returned HTTP response code: " + std::to_string(code) +
                                  " for URL: " + impl_->url);
  }
  return impl_->body;
}

internal::InputStream* HttpConnection::errorStream() {
  if (!impl_->started || impl_->connectFailure || impl_->status < 400) return nullptr;
  return &impl_->body;
}

void HttpConnection::close() { impl_->release(); }

std::string HttpConnection::toString() const { return "HttpURLConnection:" + impl_->url; }

std::int64_t HttpConnection::bodyBytesReceived() const { return impl_->received; }
bool HttpConnection::bodyCutShort() const { return impl_->cutShort; }
bool HttpConnection::receiveBody(std::int64_t limit,
                                 const std::function<void(std::int64_t)>& progress) {
  Impl& i = *impl_;
  if (!i.easy || i.done) return bodyInMemory();
  std::int64_t announced = contentLengthLong();
  if (announced < 0 || announced > limit || static_cast<std::size_t>(limit) > kPendingLimit)
    return false;
  // A small body may still come slowly: its progress is told as it arrives, as for any other.
  std::int64_t told = i.received;
  i.driveUntil([&] {
    if (i.received != told) {
      told = i.received;
      progress(told);
    }
    return i.done || i.paused;
  });
  return bodyInMemory();
}

bool HttpConnection::bodyInMemory() const {
  return impl_->easy && impl_->done && impl_->result == CURLE_OK && !impl_->paused;
}

}  // namespace quarry::cache
