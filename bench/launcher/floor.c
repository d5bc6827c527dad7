/* The floor of a warm daemon-mode command: the least a native client must do to run one command
 * through a daemon that already runs. It reads the daemon folder's `socketPort`, connects on the
 * loopback address, writes the initialisation line and the run-command request in one write, relays
 * console output, and exits with the command's exit code.
 *
 *   floor [-d DAEMON_DIR] [ARG...]      (DAEMON_DIR defaults to out/zarn-daemon)
 *
 * It is a yardstick, not a launcher. Of what the launcher does on a warm start it skips, on
 * purpose: the launcher lock (the daemon publishes `socketPort` by an atomic rename, so reading it
 * needs no lock when the daemon is already up), the daemon lock probe, reading and checking
 * `processId` and the daemon's process, the launch fingerprint comparison, the configuration
 * files and option parse, the JVM options from the environment, the run folder, the launcher log,
 * user-set properties, restarts on exit code 101, and serving the daemon's subprocess requests
 * (a daemon that asks for one ends the run with exit code 1). It never starts a daemon.
 *
 * It understands the daemon's lines as the test daemon writes them: the "$type" member first, and
 * in a console message the "s" member after the message's own "$type".
 */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE /* memmem */
#endif
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#ifndef FLOOR_ZARN_VERSION
#define FLOOR_ZARN_VERSION "0.1.0"
#endif

extern char** environ;

/* A line longer than this from the daemon is refused rather than buffered without end. */
#define MAX_LINE (64u << 20)

static void die(const char* fmt, ...) __attribute__((format(printf, 1, 2), noreturn));
static void die(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  fputs("floor: ", stderr);
  vfprintf(stderr, fmt, ap);
  fputc('\n', stderr);
  va_end(ap);
  exit(1);
}

struct buf {
  char* p;
  size_t len, cap;
};

static void reserve(struct buf* b, size_t more) {
  if (b->len + more <= b->cap) return;
  size_t cap = b->cap ? b->cap : 4096;
  while (cap < b->len + more) cap *= 2;
  char* p = realloc(b->p, cap);
  if (!p) die("out of memory");
  b->p = p;
  b->cap = cap;
}

static void put(struct buf* b, const char* s, size_t n) {
  reserve(b, n);
  memcpy(b->p + b->len, s, n);
  b->len += n;
}

static void puts_(struct buf* b, const char* s) { put(b, s, strlen(s)); }

/* A JSON string of the bytes s[0..n): quotes, backslashes and control characters escaped, other
 * bytes as they are (the daemon reads the line as UTF-8). */
static void put_json_string(struct buf* b, const char* s, size_t n) {
  static const char hex[] = "0123456789abcdef";
  reserve(b, n + 2);
  b->p[b->len++] = '"';
  for (size_t i = 0; i < n; i++) {
    unsigned char c = (unsigned char)s[i];
    if (c == '"' || c == '\\') {
      char e[2] = {'\\', (char)c};
      put(b, e, 2);
    } else if (c == '\n') {
      put(b, "\\n", 2);
    } else if (c == '\t') {
      put(b, "\\t", 2);
    } else if (c == '\r') {
      put(b, "\\r", 2);
    } else if (c < 0x20) {
      char e[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
      put(b, e, 6);
    } else {
      put(b, (const char*)&c, 1);
    }
  }
  put(b, "\"", 1);
}

static int read_port(const char* dir) {
  char path[4096];
  if ((size_t)snprintf(path, sizeof path, "%s/socketPort", dir) >= sizeof path)
    die("daemon folder path too long");
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) die("cannot open %s: %s (is the daemon running?)", path, strerror(errno));
  char text[16];
  ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) die("cannot read %s", path);
  text[n] = 0;
  long port = 0;
  for (ssize_t i = 0; i < n; i++) {
    if (text[i] < '0' || text[i] > '9' || port > 65535) die("%s holds no port number", path);
    port = port * 10 + (text[i] - '0');
  }
  if (port < 1 || port > 65535) die("%s holds no port number", path);
  return (int)port;
}

static void write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      die("write failed: %s", strerror(errno));
    }
    p += w;
    n -= (size_t)w;
  }
}

static int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

static int read_hex4(const char* p, const char* end) {
  if (end - p < 4) return -1;
  int v = 0;
  for (int i = 0; i < 4; i++) {
    int h = hexval(p[i]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

static void put_utf8(struct buf* b, uint32_t cp) {
  char u[4];
  size_t n;
  if (cp < 0x80) {
    u[0] = (char)cp;
    n = 1;
  } else if (cp < 0x800) {
    u[0] = (char)(0xC0 | cp >> 6);
    u[1] = (char)(0x80 | (cp & 0x3F));
    n = 2;
  } else if (cp < 0x10000) {
    u[0] = (char)(0xE0 | cp >> 12);
    u[1] = (char)(0x80 | (cp >> 6 & 0x3F));
    u[2] = (char)(0x80 | (cp & 0x3F));
    n = 3;
  } else {
    u[0] = (char)(0xF0 | cp >> 18);
    u[1] = (char)(0x80 | (cp >> 12 & 0x3F));
    u[2] = (char)(0x80 | (cp >> 6 & 0x3F));
    u[3] = (char)(0x80 | (cp & 0x3F));
    n = 4;
  }
  put(b, u, n);
}

/* Decodes the JSON string whose opening quote is at p into out; returns the position after the
 * closing quote, or NULL when the string is malformed or unterminated. */
static const char* decode_string(const char* p, const char* end, struct buf* out) {
  if (p >= end || *p != '"') return NULL;
  for (p++; p < end; p++) {
    char c = *p;
    if (c == '"') return p + 1;
    if (c != '\\') {
      put(out, p, 1);
      continue;
    }
    if (++p >= end) return NULL;
    switch (*p) {
      case '"':
        put(out, "\"", 1);
        break;
      case '\\':
        put(out, "\\", 1);
        break;
      case '/':
        put(out, "/", 1);
        break;
      case 'b':
        put(out, "\b", 1);
        break;
      case 'f':
        put(out, "\f", 1);
        break;
      case 'n':
        put(out, "\n", 1);
        break;
      case 'r':
        put(out, "\r", 1);
        break;
      case 't':
        put(out, "\t", 1);
        break;
      case 'u': {
        int hi = read_hex4(p + 1, end);
        if (hi < 0) return NULL;
        p += 4;
        uint32_t cp = (uint32_t)hi;
        if (hi >= 0xD800 && hi < 0xDC00 && end - p > 6 && p[1] == '\\' && p[2] == 'u') {
          int lo = read_hex4(p + 3, end);
          if (lo >= 0xDC00 && lo < 0xE000) {
            cp = 0x10000 + (((uint32_t)hi - 0xD800) << 10) + ((uint32_t)lo - 0xDC00);
            p += 6;
          }
        }
        if (cp >= 0xD800 && cp < 0xE000) cp = 0xFFFD; /* a lone surrogate */
        put_utf8(out, cp);
        break;
      }
      default:
        return NULL;
    }
  }
  return NULL;
}

static const char* after(const char* p, const char* end, const char* key) {
  size_t k = strlen(key);
  const char* q = memmem(p, (size_t)(end - p), key, k);
  return q ? q + k : NULL;
}

static int starts(const char* p, const char* end, const char* s) {
  size_t n = strlen(s);
  return (size_t)(end - p) >= n && memcmp(p, s, n) == 0;
}

/* Handles one non-empty line from the daemon; returns 1 and sets *code when it was the answer. */
static int handle_line(const char* p, const char* end, int* code) {
  static const char tag[] = "{\"$type\":\"";
  if (!starts(p, end, tag)) die("unexpected line from the daemon: %.*s", (int)(end - p), p);
  const char* t = p + sizeof tag - 1;
  if (starts(t, end, "Response\"")) {
    const char* d = after(t, end, "\"data\":[");
    if (d && starts(d, end, "1,")) {
      const char* e = after(d, end, "\"exitCode\":");
      if (!e) die("answer without exit code: %.*s", (int)(end - p), p);
      int neg = e < end && *e == '-';
      if (neg) e++;
      long v = 0;
      int digits = 0;
      for (; e < end && *e >= '0' && *e <= '9' && v <= INT32_MAX; e++, digits++)
        v = v * 10 + (*e - '0');
      if (!digits || v > INT32_MAX) die("malformed exit code: %.*s", (int)(end - p), p);
      *code = (int)(neg ? -v : v);
      return 1;
    }
    if (d && starts(d, end, "0,"))
      die("the daemon answered with a failure: %.*s", (int)(end - p), p);
    die("malformed answer: %.*s", (int)(end - p), p);
  }
  int fd = starts(t, end, "Stdout\"") ? 1 : starts(t, end, "Stderr\"") ? 2 : 0;
  if (fd) {
    const char* m = after(t, end, "\"msg\":");
    if (!m) die("console message without msg: %.*s", (int)(end - p), p);
    if (starts(m, end, "\"Flush\"")) return 0; /* output is written unbuffered */
    const char* s = after(m, end, "\"s\":");
    struct buf text = {0};
    if (!s || !decode_string(s, end, &text))
      die("malformed console message: %.*s", (int)(end - p), p);
    write_all(fd, text.p ? text.p : "", text.len);
    free(text.p);
    return 0;
  }
  if (starts(t, end, "Log\"")) return 0;
  if (starts(t, end, "Ask\""))
    die("the daemon asked for a subprocess, which this client does not serve");
  die("unexpected message from the daemon: %.*s", (int)(end - p), p);
}

int main(int argc, char** argv) {
  const char* dir = "out/zarn-daemon";
  int first = 1;
  if (argc > 1 && strcmp(argv[1], "-d") == 0) {
    if (argc < 3) die("usage: floor [-d DAEMON_DIR] [ARG...]");
    dir = argv[2];
    first = 3;
  }
  int port = read_port(dir);

  struct buf out = {0};
  puts_(&out, "{\"interactive\":");
  puts_(&out, isatty(0) == 1 && isatty(1) == 1 ? "true" : "false");
  puts_(&out, ",\"clientZarnVersion\":");
  put_json_string(&out, FLOOR_ZARN_VERSION, strlen(FLOOR_ZARN_VERSION));
  puts_(&out, ",\"clientJavaVersion\":\"\",\"clientJvmOpts\":[],\"args\":[");
  for (int i = first; i < argc; i++) {
    if (i > first) put(&out, ",", 1);
    put_json_string(&out, argv[i], strlen(argv[i]));
  }
  puts_(&out, "],\"env\":{");
  int n = 0;
  for (char** e = environ; *e; e++) {
    const char* eq = strchr(*e, '=');
    if (!eq) continue;
    if (n++) put(&out, ",", 1);
    put_json_string(&out, *e, (size_t)(eq - *e));
    put(&out, ":", 1);
    put_json_string(&out, eq + 1, strlen(eq + 1));
  }
  puts_(&out,
        "},\"userSpecifiedProperties\":{}}\n{\"$type\":\"Ask\",\"data\":{\"$type\":\"RunCommand\"}}"
        "\n");

  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) die("socket: %s", strerror(errno));
  struct sockaddr_in addr = {0};
  addr.sin_family = AF_INET;
  addr.sin_port = htons((uint16_t)port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int rc;
  do rc = connect(fd, (struct sockaddr*)&addr, sizeof addr);
  while (rc != 0 && errno == EINTR);
  if (rc != 0)
    die("cannot connect to 127.0.0.1:%d: %s (is the daemon running?)", port, strerror(errno));
  /* Both lines go out in one write, so there is no small second segment to hold back. */
  write_all(fd, out.p, out.len);
  free(out.p);

  struct buf in = {0};
  reserve(&in, 65536);
  size_t scanned = 0;
  for (;;) {
    char* nl = memchr(in.p + scanned, '\n', in.len - scanned);
    if (!nl) {
      scanned = in.len;
      if (in.len >= MAX_LINE) die("a line from the daemon is longer than %u bytes", MAX_LINE);
      reserve(&in, 65536);
      ssize_t r = read(fd, in.p + in.len, in.cap - in.len);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) die("read failed: %s", strerror(errno));
      if (r == 0) die("the daemon closed the connection before the command's result");
      in.len += (size_t)r;
      continue;
    }
    const char* end = nl;
    if (end > in.p && end[-1] == '\r') end--;
    int code;
    if (end > in.p && handle_line(in.p, end, &code)) {
      close(fd);
      free(in.p);
      return code;
    }
    size_t used = (size_t)(nl + 1 - in.p);
    memmove(in.p, nl + 1, in.len - used);
    in.len -= used;
    scanned = 0;
  }
}
