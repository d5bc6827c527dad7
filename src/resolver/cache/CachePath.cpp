#include "resolver/cache/CachePath.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <set>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lib/base/FileIo.h"
#include "lib/base/FileLock.h"
#include "lib/base/ScopeGuard.h"
#include "lib/base/SystemProperties.h"
#include "lib/base/Utf.h"
#include "lib/paths/Errors.h"
#include "resolver/cache/CacheFileOpen.h"
#include "resolver/cache/LockWait.h"
#include "resolver/config/Credentials.h"
#include "resolver/config/QuarryPaths.h"
#include "resolver/util/Artifact.h"

namespace quarry::paths {

namespace {

// Integer literal as the platform decodes it: sign, then "0x", "0X" or "#" for hexadecimal, a
// leading "0" for octal, else decimal; 32-bit.
std::optional<std::int32_t> decodeInt(const std::string& s) {
  if (s.empty()) return std::nullopt;
  std::size_t i = 0;
  bool neg = false;
  if (s[i] == '+' || s[i] == '-') neg = s[i++] == '-';
  int base = 10;
  if (s.compare(i, 2, "0x") == 0 || s.compare(i, 2, "0X") == 0) {
    base = 16;
    i += 2;
  } else if (s.compare(i, 1, "#") == 0) {
    base = 16;
    i += 1;
  } else if (s.compare(i, 1, "0") == 0 && s.size() > i + 1) {
    base = 8;
    i += 1;
  }
  if (i >= s.size() || s[i] == '+' || s[i] == '-') return std::nullopt;
  std::int64_t v = 0;
  for (; i < s.size(); ++i) {
    char c = s[i];
    int d = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : 99;
    if (d >= base) return std::nullopt;
    v = v * base + d;
    if (v > 2147483648LL) return std::nullopt;
  }
  if (neg) v = -v;
  if (v > INT_MAX || v < INT_MIN) return std::nullopt;
  return static_cast<std::int32_t>(v);
}

std::optional<double> parseDouble(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  std::string t = s.substr(b, e - b);
  if (t.empty()) return std::nullopt;
  // Decimal notation only: no hexadecimal floats, no "inf"/"nan" words other than the platform's.
  if (t == "NaN" || t == "+NaN" || t == "-NaN") return std::nan("");
  if (t == "Infinity" || t == "+Infinity") return HUGE_VAL;
  if (t == "-Infinity") return -HUGE_VAL;
  for (char c : t)
    if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-' ||
          c == 'd' || c == 'D' || c == 'f' || c == 'F'))
      return std::nullopt;
  if (t.back() == 'd' || t.back() == 'D' || t.back() == 'f' || t.back() == 'F') t.pop_back();
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(t.c_str(), &end);
  if (end != t.c_str() + t.size() || t.empty()) return std::nullopt;
  return v;
}

std::string masked(const std::string& url) { return util::maskUserInfo(url); }

std::string decodePercent(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto hex = [](char c) {
      return c >= '0' && c <= '9'   ? c - '0'
             : c >= 'a' && c <= 'f' ? c - 'a' + 10
             : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                    : -1;
    };
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// A "file:" URL read as a file URI; a text that is no valid URI is taken literally.
File localFileOfFileUrl(const std::string& url) {
  credentials::UriParts parts = credentials::UriParts::parse(url);
  bool validPercent = true;
  for (std::size_t i = 0; i < url.size(); ++i)
    if (url[i] == '%' &&
        (i + 2 >= url.size() || !std::isxdigit(static_cast<unsigned char>(url[i + 1])) ||
         !std::isxdigit(static_cast<unsigned char>(url[i + 2]))))
      validPercent = false;
  if (!parts.parsed || !validPercent) {
    if (url.rfind("file:///", 0) == 0) return File(url.substr(7));
    return File(url.substr(5));
  }
  std::string_view rest = std::string_view(url).substr(5);
  if (rest.substr(0, 2) == "//") {
    std::string_view after = rest.substr(2);
    std::size_t slash = after.find('/');
    if (slash != 0) throw zarn::base::IllegalArgument("URI has an authority component");
    rest = after;
  }
  if (rest.find('?') != std::string_view::npos)
    throw zarn::base::IllegalArgument("URI has a query component");
  if (rest.find('#') != std::string_view::npos)
    throw zarn::base::IllegalArgument("URI has a fragment component");
  return File(decodePercent(rest));
}

// The root as the text the layout starts with: the root's own text when it is plain (the usual
// case, taken without a copy), else its normal form without a final "/".
std::string_view normalisedRoot(const File& root, std::string& scratch) {
  const std::string& r = root.native();
  if (r.empty()) return r;
  auto plain = [&] {
    if (r == "/") return true;
    if (r.back() == '/' || r == "." || r == "..") return false;
    if (r.find("//") != std::string::npos || r.find("/./") != std::string::npos ||
        r.find("/../") != std::string::npos)
      return false;
    if (r.rfind("./", 0) == 0 || r.rfind("../", 0) == 0) return false;
    auto ends = [&](const char* s) {
      std::size_t n = std::strlen(s);
      return r.size() >= n && r.compare(r.size() - n, n, s) == 0;
    };
    return !ends("/.") && !ends("/..");
  };
  if (plain()) return r;
  scratch = root.lexically_normal().string();
  while (scratch.size() > 1 && scratch.back() == '/') scratch.pop_back();
  if (scratch == ".") scratch.clear();
  return scratch;
}

void sleepMs(std::int64_t ms) {
  if (ms < 0) throw zarn::base::IllegalArgument("timeout value is negative");
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

CachePath::StructureLockException::StructureLockException(std::exception_ptr cause)
    : Exception(zarn::base::failureText(cause), cause) {}

CachePath::Settings CachePath::settingsFrom(const std::optional<std::string>& count,
                                            const std::optional<std::string>& delay,
                                            const std::optional<std::string>& multiplier,
                                            const std::optional<std::string>& throwExceptions) {
  Settings s;
  if (count)
    if (auto v = decodeInt(*count)) s.maxStructureLockAttemptCount = *v;
  if (delay)
    if (auto v = decodeInt(*delay)) s.structureLockInitialRetryDelay = *v;
  if (multiplier)
    if (auto v = parseDouble(*multiplier)) s.structureLockRetryDelayMultiplier = *v;
  s.throwExceptions = throwExceptions && zarn::base::asciiLower(*throwExceptions) == "true";
  return s;
}

const CachePath::Settings& CachePath::settings() {
  using zarn::base::SystemProperties;
  static const Settings s =
      settingsFrom(SystemProperties::get("quarry.structure-lock-retry-count"),
                   SystemProperties::get("quarry.structure-lock-retry-initial-delay-ms"),
                   SystemProperties::get("quarry.structure-lock-retry-multiplier"),
                   SystemProperties::get("quarry.cache.throw-exceptions"));
  return s;
}

void modificationTimes(std::int64_t millis, struct timespec (&times)[2]) {
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(millis / 1000);
  times[1].tv_nsec = static_cast<long>((millis % 1000) * 1000000);
  if (millis < 0 && times[1].tv_nsec != 0) {
    times[1].tv_sec -= 1;
    times[1].tv_nsec += 1000000000L;
  }
}

std::optional<std::string> urlUserName(const std::string& url) {
  std::size_t colon = url.find(':');
  if (colon == std::string::npos) return std::nullopt;
  std::size_t start = colon + 1;
  while (start < url.size() && url[start] == '/') ++start;
  std::size_t end = url.find('/', start);
  std::string_view first = std::string_view(url).substr(
      start, end == std::string::npos ? std::string::npos : end - start);
  std::size_t at = first.rfind('@');
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view info = first.substr(0, at);
  return std::string(info.substr(0, info.find(':')));
}

File CachePath::localFile(const std::string& url, const File& root,
                          const std::optional<std::string>& user,
                          bool localArtifactsShouldBeCached) {
  (void)settings();
  if (url.rfind("file:/", 0) == 0 && !localArtifactsShouldBeCached) return localFileOfFileUrl(url);
  std::size_t colon = url.find(':');
  if (colon == std::string::npos) throw MalformedUrl("No protocol found in URL " + masked(url));
  std::string protocol = url.substr(0, colon);
  std::string_view rest = std::string_view(url).substr(colon + 1);
  if (rest.substr(0, 3) == "///") {
    rest.remove_prefix(3);
  } else if (rest.substr(0, 1) == "/") {
    rest.remove_prefix(1);
  } else {
    throw MalformedUrl("URL " + masked(url) + " doesn't contain an absolute path");
  }
  std::string remainder(rest);
  if (!remainder.empty() && remainder.back() == '/') remainder += ".directory";
  std::size_t lead = 0;
  while (lead < remainder.size() && remainder[lead] == '/') ++lead;
  remainder.erase(0, lead);
  // User information of the URL: dropped from the path; its user name keeps per-user caches apart.
  std::optional<std::string> urlUser;
  {
    std::size_t end = remainder.find('/');
    std::size_t at = remainder.rfind('@', end == std::string::npos ? std::string::npos : end);
    if (at != std::string::npos && (end == std::string::npos || at < end)) {
      std::string info = remainder.substr(0, at);
      urlUser = info.substr(0, info.find(':'));
      remainder.erase(0, at + 1);
    }
  }
  std::string userPart;
  if (user)
    userPart = *user + "@";
  else if (urlUser && !urlUser->empty())
    userPart = *urlUser + "@";
  if (protocol.empty() || protocol[0] == '/')
    throw MalformedUrl("No protocol found in URL " + masked(url));
  std::string escaped = escape(protocol + "/" + userPart + remainder);
  std::string scratch;
  std::string out(normalisedRoot(root, scratch));
  out.reserve(out.size() + escaped.size() + 1);
  std::string_view tail(escaped);
  std::size_t i = 0;
  while (i <= tail.size()) {
    std::size_t slash = tail.find('/', i);
    std::string_view seg =
        tail.substr(i, slash == std::string_view::npos ? std::string_view::npos : slash - i);
    if (seg == "." || seg == "..")
      throw zarn::base::IllegalArgument(masked(url) +
                                        " contains at least one redundant path element");
    if (!seg.empty()) {
      if (!out.empty() && out.back() != '/') out += '/';
      out.append(seg);
    }
    if (slash == std::string_view::npos) break;
    i = slash + 1;
  }
  return File(std::move(out));
}

std::string CachePath::escape(std::string_view text) {
  static const std::string_view special = " %$&+,:;=?@<>#";
  std::string out;
  out.reserve(text.size());
  bool ascii = true;
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
  auto digit = [](unsigned v) { return static_cast<char>(v < 10 ? '0' + v : 55 + v); };
  if (ascii) {
    for (char c : text) {
      if (special.find(c) != std::string_view::npos) {
        out += '%';
        out += digit(static_cast<unsigned char>(c) / 16);
        out += digit(static_cast<unsigned char>(c) % 16);
      } else {
        out += c;
      }
    }
    return out;
  }
  std::u16string units = zarn::base::toUtf16(text);
  std::u16string plain;
  for (char16_t c : units) {
    if (c > 0x80 || (c < 0x80 && special.find(static_cast<char>(c)) != std::string_view::npos)) {
      out += zarn::base::toUtf8(plain);
      plain.clear();
      out += '%';
      // 16-bit units above 0xFF give a first "digit" beyond "F", on purpose: the names must stay
      // the ones other processes compute.
      std::string esc;
      zarn::base::appendUtf8(esc, static_cast<char32_t>(c / 16 < 10 ? '0' + c / 16 : 55 + c / 16));
      out += esc;
      out += digit(c % 16);
    } else {
      plain += c;
    }
  }
  out += zarn::base::toUtf8(plain);
  return out;
}

File CachePath::lockFile(const File& file) { return File(file.string() + ".lock"); }

File CachePath::temporaryFile(const File& file) {
  return file.parent_path() / ("." + file.filename().string() + ".part");
}

namespace {

// The structure lock file as this process holds it (entered in the process's registry of
// locks): the lock goes before the descriptor.
struct HeldStructure {
  zarn::base::UniqueFd fd;
  zarn::base::FileLock lock;
};

// The monitor of one root text, the operating-system lock on its ".structure.lock" that a
// holder may pass to the next holder of this process, and the actions that other threads hand
// to the holder.
//
// The steps under the structure lock are short (one open or one move), so what they cost is
// mostly the lock's own: making and deleting the file, and waking the next thread, which under
// load takes longer than the step. So a holder runs the actions that other threads of the process
// hand it meanwhile, one after the other, before it lets go (each thread still waits for its own
// action, and the actions still run one at a time under the lock); and when it lets go while
// threads wait for the monitor, it passes the operating-system lock on instead of deleting its
// file. Both are bounded, so that other processes get their turn.
struct RootLock {
  std::recursive_mutex monitor;
  // Threads of withStructureLock waiting for the monitor.
  std::atomic<int> waiting{0};
  // Guarded by the monitor: the lock kept for the next holder, and the holders served and the
  // time since it was taken.
  std::optional<HeldStructure> kept;
  int passes = 0;
  std::chrono::steady_clock::time_point since{};

  // An action handed to the holder; done when it ran (error: what it threw), returned when the
  // holder gave it back unrun.
  struct Request {
    const std::function<void()>* action;
    std::exception_ptr error;
    bool done = false;
    bool returned = false;
    std::condition_variable cv;
  };
  // Guarded by queueMutex: whether a holder takes requests now, and those waiting.
  std::mutex queueMutex;
  bool serving = false;
  std::deque<Request*> queue;
};

// How long one attempt waits for the lock while another process holds it.
constexpr auto kAttemptWait = cache::kLockWaitNotice;
constexpr int kMaxPasses = 16;
constexpr int kMaxServed = 32;
constexpr auto kMaxKeep = std::chrono::milliseconds(2);

std::shared_ptr<RootLock> rootLock(const File& path) {
  static std::mutex tableMutex;
  static std::unordered_map<std::string, std::shared_ptr<RootLock>> table;
  std::string key = "quarry-jvm-lock-" + path.string();
  std::lock_guard lock(tableMutex);
  auto& slot = table[key];
  if (!slot) slot = std::make_shared<RootLock>();
  return slot;
}

// The roots whose structure lock this thread holds through withStructureLock: a nested call
// takes the lock anew (and meets its own lock as an overlapping one), never the kept one, and
// never hands its action to itself.
thread_local std::vector<const RootLock*> heldHere;

bool heldByThisThread(const RootLock* r) {
  return std::find(heldHere.begin(), heldHere.end(), r) != heldHere.end();
}

// Hands action to the holder of r when one takes requests: true when it ran there (its error
// rethrown here), false when this thread is to take the lock itself.
bool handToHolder(RootLock& r, const std::function<void()>& action) {
  std::unique_lock q(r.queueMutex);
  if (!r.serving) return false;
  RootLock::Request req;
  req.action = &action;
  r.queue.push_back(&req);
  req.cv.wait(q, [&] { return req.done || req.returned; });
  if (!req.done) return false;
  q.unlock();
  if (req.error) std::rethrow_exception(req.error);
  return true;
}

// Run by the holder before it lets go: the actions handed to it, within the bounds; the rest are
// given back to their threads.
void serveRequests(RootLock& r) {
  int served = 0;
  std::unique_lock q(r.queueMutex);
  while (!r.queue.empty()) {
    RootLock::Request* req = r.queue.front();
    r.queue.pop_front();
    if (served >= kMaxServed || std::chrono::steady_clock::now() - r.since >= kMaxKeep) {
      req->returned = true;
      req->cv.notify_one();
      continue;
    }
    q.unlock();
    try {
      (*req->action)();
    } catch (...) {
      req->error = std::current_exception();
    }
    ++served;
    q.lock();
    req->done = true;
    req->cv.notify_one();
  }
  r.serving = false;
}

}  // namespace

std::shared_ptr<std::recursive_mutex> CachePath::lockFor(const File& path) {
  auto r = rootLock(path);
  return std::shared_ptr<std::recursive_mutex>(r, &r->monitor);
}

namespace {

// Why one attempt did not get the lock file; each is a failed attempt, which the retry settings
// may repeat.
enum class Refusal { Missing, Overlapping, HeldElsewhere };

// What taking the lock file gave: the held lock, or why not (with the failure of the open when
// the file could not be made).
struct Taken {
  std::optional<HeldStructure> held;
  Refusal refusal = Refusal::Missing;
  std::exception_ptr missing;
};

// The one place a refusal becomes the call's failure: the cause itself while
// "quarry.cache.throw-exceptions" is on, else a StructureLockException around it.
[[noreturn]] void refuse(const Taken& t, const File& lockPath, bool throwExceptions) {
  std::exception_ptr cause = t.missing;
  if (t.refusal == Refusal::Overlapping)
    cause = std::make_exception_ptr(zarn::base::OverlappingFileLock());
  else if (t.refusal == Refusal::HeldElsewhere)
    cause = std::make_exception_ptr(cache::LockHeldElsewhere(lockPath.string()));
  if (throwExceptions) std::rethrow_exception(cause);
  throw CachePath::StructureLockException(cause);
}

// Emptied, never through a link planted at the lock's name (it would empty what it points to).
int openStructureFile(const File& lockPath) {
  return cache::openCacheFile(lockPath.c_str(), cache::CacheOpen::Emptied);
}

// Enters the monitor, counted as waiting until inside, also when taking it fails: a holder
// passes the kept lock only to a thread that will take it.
std::unique_lock<std::recursive_mutex> enterMonitor(RootLock& r) {
  r.waiting.fetch_add(1, std::memory_order_relaxed);
  zarn::base::ScopeGuard inside([&] { r.waiting.fetch_sub(1, std::memory_order_relaxed); });
  return std::unique_lock(r.monitor);
}

// Whether a holder that lets go while threads wait for the monitor keeps the lock file for them.
bool passesOn(const RootLock& r) {
  return r.waiting.load(std::memory_order_relaxed) > 0 && r.passes < kMaxPasses &&
         std::chrono::steady_clock::now() - r.since < kMaxKeep;
}

std::int64_t nextDelay(std::int64_t sleep, double multiplier) {
  double next = static_cast<double>(sleep) * multiplier;
  if (std::isnan(next)) return 0;
  if (next >= 9.2233720368547758e18) return LLONG_MAX;
  if (next <= -9.2233720368547758e18) return LLONG_MIN;
  return static_cast<std::int64_t>(next);
}

// One call of withStructureLock: its attempts, and what they tell the user.
class StructureLockCall {
 public:
  StructureLockCall(const File& root, const std::function<void()>& action,
                    const CachePath::Settings& s)
      : root_(root),
        lockPath_(root / ".structure.lock"),
        action_(action),
        settings_(s),
        // The waits one holder of the lock file gets from this process, whichever calls and
        // threads make them: a run that gave up on it does not wait for it again.
        allowed_(std::max<std::int32_t>(1, s.maxStructureLockAttemptCount)) {}
  ~StructureLockCall() { endWait(); }
  StructureLockCall(const StructureLockCall&) = delete;
  StructureLockCall& operator=(const StructureLockCall&) = delete;

  // The attempts, with the back-off of the settings between them.
  void run() {
    std::int64_t sleep = settings_.structureLockInitialRetryDelay;
    for (std::int32_t n = 1; n < settings_.maxStructureLockAttemptCount; ++n) {
      try {
        attempt();
        return;
      } catch (const CachePath::StructureLockException&) {
        if (givenUp_) throw;
        sleepMs(sleep);
        sleep = nextDelay(sleep, settings_.structureLockRetryDelayMultiplier);
      }
    }
    attempt();
  }

 private:
  void attempt();
  Taken take();
  std::optional<Refusal> waitForHolder(HeldStructure& h);
  void runHolding(RootLock& r, bool nested, std::optional<HeldStructure> held);
  // This call told the user of its wait, which is over now.
  void endWait() {
    if (std::exchange(noted_, false)) cache::lockWaitEnded();
  }

  const File& root_;
  File lockPath_;
  const std::function<void()>& action_;
  const CachePath::Settings& settings_;
  const int allowed_;
  // Whether the last attempt found the lock held by another process that has had all its
  // waits; whether this call told the user of its wait.
  bool givenUp_ = false;
  bool noted_ = false;
};

void StructureLockCall::attempt() {
  givenUp_ = false;
  std::shared_ptr<RootLock> r = rootLock(root_);
  bool nested = heldByThisThread(r.get());
  // A thread that holds another root's lock runs its action itself: handed to this root's
  // holder, an action that takes that other root again would wait for this thread.
  if (!nested && heldHere.empty() && handToHolder(*r, action_)) return;
  heldHere.reserve(heldHere.size() + 1);
  std::unique_lock guard = enterMonitor(*r);
  std::optional<HeldStructure> held;
  if (!nested && r->kept) {
    // Passed on by the previous holder of this process: held already.
    held.swap(r->kept);
    ++r->passes;
  } else {
    Taken t = take();
    if (!t.held) refuse(t, lockPath_, settings_.throwExceptions);
    held.swap(t.held);
    if (!nested) {
      r->passes = 0;
      r->since = std::chrono::steady_clock::now();
    }
  }
  endWait();
  runHolding(*r, nested, std::move(held));
}

Taken StructureLockCall::take() {
  // The root is there after its first use: open at once, and create the root (which also
  // reports what stands in its way) only when that open fails.
  int opened = openStructureFile(lockPath_);
  if (opened < 0) Util::createDirectories(root_.string());
  while (true) {
    Taken t;
    HeldStructure h;
    h.fd.reset(opened >= 0 ? opened : openStructureFile(lockPath_));
    opened = -1;
    if (!h.fd) {
      try {
        dupra::throwErrno(errno, lockPath_.string());
      } catch (const dupra::NoSuchFileException&) {
        t.missing = std::current_exception();
        return t;
      }
    }
    int err = h.lock.tryLock(h.fd.get(), zarn::base::LockKind::Flock);
    if (err == EWOULDBLOCK) {
      if (auto refusal = waitForHolder(h)) {
        t.refusal = *refusal;
        return t;
      }
    } else if (err != 0) {
      dupra::throwErrno(err, lockPath_.string());
    }
    // The holder before us may have deleted the file while we waited: then this lock guards a
    // name nobody else sees, and we start over on the current file. Nobody renames the file,
    // so a file still linked is the one at the name.
    struct stat mine {};
    ::fstat(h.fd.get(), &mine);
    if (mine.st_nlink == 0) continue;
    h.lock.enterHeld();
    t.held.emplace(std::move(h));
    return t;
  }
}

// The lock file is busy: held by another process, or by this one through another channel
// (another spelling of the root, or a nested call), which waiting would never end. Held by
// another process, it is waited for a while, then given up as one failed attempt, so that the
// retry settings bound the wait; a holder that has had its waits is only tried. Nothing when
// the wait got the lock.
std::optional<Refusal> StructureLockCall::waitForHolder(HeldStructure& h) {
  if (zarn::base::FileLock::heldByProcess(h.fd.get())) return Refusal::Overlapping;
  struct stat st {};
  ::fstat(h.fd.get(), &st);
  cache::LockFileId lid{lockPath_.string(), st.st_dev, st.st_ino};
  bool spent = cache::waitsOut(lid) >= allowed_;
  auto bound = spent ? std::chrono::milliseconds(0) : kAttemptWait;
  int err = h.lock.lockWithin(h.fd.get(), zarn::base::LockKind::Flock, bound);
  if (err == 0) return std::nullopt;
  if (err != EWOULDBLOCK) dupra::throwErrno(err, lockPath_.string());
  if (!spent) {
    // A second of waiting: said whether or not another attempt follows.
    cache::noteLockWait(lockPath_.string());
    noted_ = true;
    spent = cache::waitedOut(lid) >= allowed_;
  }
  givenUp_ = spent;
  return Refusal::HeldElsewhere;
}

// Runs the action (and those handed to this holder) holding the lock file, then keeps the file
// for the next holder of this process or lets it go.
void StructureLockCall::runHolding(RootLock& r, bool nested, std::optional<HeldStructure> held) {
  if (!nested) {
    heldHere.push_back(&r);
    std::lock_guard q(r.queueMutex);
    r.serving = true;
  }
  std::exception_ptr failure;
  try {
    action_();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!nested) {
    serveRequests(r);
    heldHere.pop_back();
  }
  if (!nested && passesOn(r)) {
    r.kept.swap(held);
  } else {
    // Unlink while still holding the lock, so that nobody can lock a name we are about to
    // remove.
    ::unlink(lockPath_.c_str());
    held.reset();
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace

void CachePath::withStructureLockImpl(const File& root, const std::function<void()>& action) {
  StructureLockCall(root, action, settings()).run();
}

}  // namespace quarry::paths
