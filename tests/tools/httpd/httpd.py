#!/usr/bin/env python3
"""The HTTP(S) test server of zarn's tests: serves a directory on loopback addresses, with
faults scripted per path, request counters and a request log. README.md beside this file
describes the options, the rules format and the control endpoints.

Only the Python standard library and the `openssl` command (for the HTTPS certificate) are
used. The server picks its own ports and reports them as one JSON line on standard output; it
ends when standard input reaches end of file (its parent died or let go), when its parent
process goes away, on SIGTERM/SIGINT, or on POST /_httpd/stop.
"""

import argparse
import base64
import binascii
import email.utils
import fnmatch
import gzip
import hmac
import html
import json
import mimetypes
import os
import shlex
import shutil
import signal
import socket
import socketserver
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
from http import HTTPStatus
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

CONTROL = "/_httpd/"
CHUNK = 256 * 1024
LISTENERS = ("http", "https", "other", "other-https")


class RuleError(ValueError):
    pass


# ---------------------------------------------------------------------------------------------
# Rules


def _int(key, value, low=0, high=None):
    try:
        n = int(value, 10)
    except ValueError:
        raise RuleError(f"{key} needs a whole number, got {value!r}") from None
    if n < low or (high is not None and n > high):
        raise RuleError(f"{key}={value} is out of range")
    return n


def _seconds(key, value):
    try:
        s = float(value)
    except ValueError:
        raise RuleError(f"{key} needs a number of seconds, got {value!r}") from None
    if not s >= 0 or s == float("inf"):
        raise RuleError(f"{key}={value} is out of range")
    return s


class Rule:
    """One line of the rules: a path pattern and what to do with the requests it matches."""

    FLAGS = {"gzip", "no-range", "no-etag", "no-last-modified", "no-length"}
    KEYS = {"status", "times", "auth", "realm", "redirect", "code", "truncate", "stall",
            "after", "rate", "delay", "header", "on", "method", "long-header", "proxy-auth"}

    def __init__(self, line_no, pattern, tokens):
        self.line_no = line_no
        self.pattern = pattern
        self.flags = set()
        self.headers = []
        self.times = None
        self.used = 0
        self.status = self.auth = self.proxy_auth = self.redirect = self.truncate = None
        self.stall = self.rate = None
        self.delay = 0.0
        self.after = 0
        self.code = 302
        self.realm = "zarn test"
        self.on = None
        self.methods = None
        seen = set()
        for tok in tokens:
            key, eq, value = tok.partition("=")
            if not eq:
                if key not in self.FLAGS:
                    raise RuleError(f"unknown flag {key!r}")
                self.flags.add(key)
                continue
            if key not in self.KEYS:
                raise RuleError(f"unknown option {key!r}")
            if key in seen and key != "header":
                raise RuleError(f"{key} is given twice")
            seen.add(key)
            if key == "status":
                self.status = _int(key, value, 100, 599)
            elif key == "times":
                self.times = _int(key, value, 1)
            elif key == "auth":
                user, colon, password = value.partition(":")
                if not colon or not user:
                    raise RuleError("auth needs user:password")
                self.auth = (user, password)
            elif key == "proxy-auth":
                user, colon, password = value.partition(":")
                if not colon or not user:
                    raise RuleError("proxy-auth needs user:password")
                self.proxy_auth = (user, password)
            elif key == "long-header":
                # One header line of that many bytes, name and ": " included, for heads over
                # a client's limit.
                n = _int(key, value, 16, 64 * 1024 * 1024)
                self.headers.append(("X-Long-Header", "a" * (n - len("X-Long-Header: "))))
            elif key == "realm":
                if '"' in value or "\\" in value:
                    raise RuleError("realm may not hold quotes or backslashes")
                self.realm = value
            elif key == "redirect":
                if not value:
                    raise RuleError("redirect needs a location")
                self.redirect = value
            elif key == "code":
                self.code = _int(key, value, 300, 399)
            elif key == "truncate":
                self.truncate = _int(key, value)
            elif key == "stall":
                self.stall = _seconds(key, value)
            elif key == "after":
                self.after = _int(key, value)
            elif key == "rate":
                self.rate = _int(key, value, 1)
            elif key == "delay":
                self.delay = _seconds(key, value)
            elif key == "header":
                name, colon, hvalue = value.partition(":")
                name = name.strip()
                if not colon or not name or any(c in value for c in "\r\n"):
                    raise RuleError("header needs Name: value on one line")
                self.headers.append((name, hvalue.strip()))
            elif key == "on":
                names = value.split(",")
                bad = [n for n in names if n not in LISTENERS]
                if bad:
                    raise RuleError(f"on= knows {', '.join(LISTENERS)}, not {bad[0]!r}")
                self.on = set(names)
            elif key == "method":
                self.methods = {m.upper() for m in value.split(",") if m}
        if "realm" in seen and self.auth is None and self.proxy_auth is None:
            raise RuleError("realm needs auth or proxy-auth")
        if "code" in seen and self.redirect is None:
            raise RuleError("code needs redirect")
        if "after" in seen and self.stall is None:
            raise RuleError("after needs stall")
        if self.status is not None and self.redirect is not None:
            raise RuleError("a rule has either status or redirect")

    def matches(self, listener, method, path):
        if self.on is not None and listener not in self.on:
            return False
        if self.methods is not None and method not in self.methods:
            return False
        return fnmatch.fnmatchcase(path, self.pattern)


def parse_rules(text):
    rules = []
    for no, line in enumerate(text.splitlines(), 1):
        try:
            tokens = shlex.split(line, comments=True)
        except ValueError as e:
            raise RuleError(f"rules line {no}: {e}") from None
        if not tokens:
            continue
        pattern = tokens[0]
        if not (pattern.startswith("/") or pattern.startswith("*")):
            raise RuleError(f"rules line {no}: a pattern starts with / or *, got {pattern!r}")
        try:
            rules.append(Rule(no, pattern, tokens[1:]))
        except RuleError as e:
            raise RuleError(f"rules line {no}: {e}") from None
    return rules


# ---------------------------------------------------------------------------------------------
# Shared state: rules, counters, the request log


class State:
    def __init__(self, root, ranges):
        self.root = root
        self.ranges = ranges
        self.lock = threading.Lock()
        self.changed = threading.Condition(self.lock)
        self.rules_text = ""
        self.rules = []
        self.counts = {}
        self.total = 0
        self.log = []
        self.urls = {}
        self.info = {}
        self.stopping = threading.Event()

    def set_rules(self, text):
        rules = parse_rules(text)
        with self.lock:
            self.rules_text = text
            self.rules = rules

    def arrive(self, listener, method, path, entry):
        """Counts and logs a request and takes the rule that applies to it, if any."""
        with self.lock:
            self.counts[path] = self.counts.get(path, 0) + 1
            self.total += 1
            self.log.append(entry)
            self.changed.notify_all()
            for rule in self.rules:
                if rule.matches(listener, method, path) and (
                        rule.times is None or rule.used < rule.times):
                    rule.used += 1
                    return rule
        return None

    def reset(self):
        with self.lock:
            self.counts = {}
            self.total = 0
            self.log = []

    def wait(self, path, count, timeout):
        def reached():
            return (self.counts.get(path, 0) if path is not None else self.total) >= count

        with self.lock:
            self.changed.wait_for(lambda: reached() or self.stopping.is_set(), timeout)
            return reached(), (self.counts.get(path, 0) if path is not None else self.total)


# ---------------------------------------------------------------------------------------------
# Bodies and ranges


def http_date(ts):
    return email.utils.formatdate(ts, usegmt=True)


def parse_http_date(text):
    try:
        d = email.utils.parsedate_to_datetime(text)
    except (TypeError, ValueError, IndexError):
        return None
    if d is None or d.tzinfo is None:
        return None
    return int(d.timestamp())


def parse_range(header, size):
    """The (first, last) bytes of a single-range request, "unsatisfiable", or None when the
    header is to be ignored (malformed, several ranges, another unit)."""
    unit, eq, spec = header.partition("=")
    if not eq or unit.strip().lower() != "bytes" or "," in spec:
        return None
    first, dash, last = spec.strip().partition("-")
    if not dash:
        return None
    try:
        if first == "":
            n = int(last, 10)
            if n < 0 or last.startswith(("+", "-")):
                return None
            if n == 0 or size == 0:
                return "unsatisfiable"
            return (max(0, size - n), size - 1)
        a = int(first, 10)
        b = int(last, 10) if last != "" else None
    except ValueError:
        return None
    if a < 0 or first.startswith(("+", "-")) or last.startswith(("+", "-")) or (b is not None and b < a):
        return None
    if a >= size:
        return "unsatisfiable"
    return (a, size - 1 if b is None else min(b, size - 1))


class Body:
    """What a file or listing response sends: the bytes of a file or of a built text."""

    def __init__(self, data=None, file=None, size=0):
        self.data = data
        self.file = file
        self.size = len(data) if data is not None else size

    def close(self):
        if self.file is not None:
            self.file.close()


# The built-in table only, so that the types do not depend on the machine's mime.types.
MIME = mimetypes.MimeTypes()
MIME.add_type("text/xml", ".pom")
MIME.add_type("application/java-archive", ".jar")


def content_type(name):
    kind, encoding = MIME.guess_type(name, strict=False)
    if encoding == "gzip":
        return "application/gzip"
    if encoding is not None or kind is None:
        return "application/octet-stream"
    if kind.startswith("text/") or kind in ("application/xml", "application/json"):
        return kind + "; charset=utf-8"
    return kind


def listing_page(url_path, directory):
    entries = []
    with os.scandir(directory) as it:
        for e in it:
            try:
                is_dir = e.is_dir()
                st = e.stat()
            except OSError:
                continue
            entries.append((e.name, is_dir, st))
    entries.sort(key=lambda t: t[0])
    title = html.escape(urllib.parse.unquote(url_path))
    rows = []
    if url_path != "/":
        rows.append('<a href="../">../</a>')
    for name, is_dir, st in entries:
        shown = name + "/" if is_dir else name
        href = urllib.parse.quote(name) + ("/" if is_dir else "")
        stamp = time.strftime("%Y-%m-%d %H:%M", time.gmtime(st.st_mtime))
        size = "-" if is_dir else str(st.st_size)
        rows.append(f'<a href="{html.escape(href, quote=True)}">{html.escape(shown)}</a>'
                    f'{" " * max(1, 50 - len(shown))}{stamp}  {size:>12}')
    page = ("<!DOCTYPE html>\n<html>\n<head><meta charset=\"utf-8\"><title>Index of " + title +
            "</title></head>\n<body>\n<h1>Index of " + title + "</h1>\n<hr>\n<pre>\n" +
            "\n".join(rows) + "\n</pre>\n<hr>\n</body>\n</html>\n")
    return page.encode("utf-8")


# ---------------------------------------------------------------------------------------------
# The request handler


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "zarn-test-httpd"
    sys_version = ""
    # An idle keep-alive connection is closed after this many seconds.
    timeout = 60
    # Headers and body go out in separate writes; Nagle would hold the second one back until
    # the client's delayed acknowledgement, some 40 ms per request.
    disable_nagle_algorithm = True

    def version_string(self):
        return self.server_version

    def log_message(self, format, *args):  # the request log replaces the console log
        pass

    def do_GET(self):
        self.respond(head=False)

    def do_HEAD(self):
        self.respond(head=True)

    def do_PUT(self):
        self.respond(head=False)

    def do_POST(self):
        self.respond(head=False)

    def do_DELETE(self):
        self.respond(head=False)

    # -- helpers --

    def send_simple(self, code, text=None, headers=(), close=False):
        body = b""
        if code >= 200 and code not in (204, 304):
            if text is None:
                try:
                    text = f"{code} {HTTPStatus(code).phrase}\n"
                except ValueError:
                    text = f"{code}\n"
            body = text.encode("utf-8")
        self.send_response(code)
        for name, value in headers:
            self.send_header(name, value)
        if code >= 200 and code not in (204, 304):
            self.send_header("Content-Type", "text/plain; charset=utf-8")
            self.send_header("Content-Length", str(len(body)))
        if close:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        if body and self.command != "HEAD":
            self.wfile.write(body)

    def request_path(self):
        """The path of the request target: without scheme and authority (absolute form, as
        sent to a proxy), query and fragment."""
        target = self.path
        if not target.startswith("/"):
            parts = urllib.parse.urlsplit(target)
            if parts.scheme and parts.netloc:
                target = parts.path or "/"
        path = target.split("?", 1)[0].split("#", 1)[0]
        return path or "/"

    def local_file(self, path):
        """The file system path under the root for a URL path, or None when a segment is not
        a plain name (".", "..", or one holding an encoded slash or a NUL)."""
        out = self.server.state.root
        for part in path.split("/"):
            seg = urllib.parse.unquote_to_bytes(part)
            if seg in (b".", b"..") or b"/" in seg or b"\0" in seg:
                return None
            if seg:
                out = os.path.join(out, os.fsdecode(seg))
        return out

    def wait(self, seconds):
        if seconds > 0:
            self.server.state.stopping.wait(seconds)

    # -- the main road --

    def respond(self, head):
        state = self.server.state
        path = self.request_path()
        if path.startswith(CONTROL):
            self.control(path)
            return
        listener = self.server.listener
        entry = {
            "listener": listener,
            "method": self.command,
            "target": self.path,
            "path": path,
            "headers": [[k, v] for k, v in self.headers.items()],
            "status": 0,
        }
        rule = state.arrive(listener, self.command, path, entry)
        self.entry = entry
        self.discard_body()
        if rule is not None and rule.delay:
            self.wait(rule.delay)
        extra = rule.headers if rule is not None else []
        if rule is not None and rule.proxy_auth is not None and not self.authorised(rule.proxy_auth, "Proxy-Authorization"):
            self.answer(407, headers=extra + [("Proxy-Authenticate", f'Basic realm="{rule.realm}"')])
            return
        if rule is not None and rule.auth is not None and not self.authorised(rule.auth):
            self.answer(401, headers=extra + [("WWW-Authenticate", f'Basic realm="{rule.realm}"')])
            return
        if rule is not None and rule.status is not None:
            self.answer(rule.status, headers=extra)
            return
        if rule is not None and rule.redirect is not None:
            location = self.expand(rule.redirect, path)
            if location is None:
                self.answer(500, text=f"rules line {rule.line_no}: the redirect names a listener that is off\n")
                return
            self.answer(rule.code, text=f"see {location}\n", headers=extra + [("Location", location)])
            return
        if self.command not in ("GET", "HEAD"):
            self.answer(405, headers=extra + [("Allow", "GET, HEAD")])
            return
        self.serve(path, rule, extra, head)

    def note(self, status):
        with self.server.state.lock:
            self.entry["status"] = status

    def answer(self, code, text=None, headers=()):
        """A short answer of a logged request: notes its status, then sends it."""
        self.note(code)
        self.send_simple(code, text, headers)

    def discard_body(self):
        """Reads a request body nobody uses, so that the next request on the connection
        starts where it should; a body of unknown length ends the connection instead."""
        if self.headers.get("Transfer-Encoding"):
            self.close_connection = True
            return
        try:
            n = int(self.headers.get("Content-Length", "0"))
        except ValueError:
            n = -1
        if n < 0 or n > 64 * 1024 * 1024:
            self.close_connection = True
            return
        while n > 0:
            chunk = self.rfile.read(min(n, CHUNK))
            if not chunk:
                break
            n -= len(chunk)

    def authorised(self, auth, name="Authorization"):
        header = self.headers.get(name, "")
        scheme, _, token = header.partition(" ")
        if scheme.lower() != "basic":
            return False
        try:
            given = base64.b64decode(token.strip(), validate=True)
        except (binascii.Error, ValueError):
            return False
        expected = f"{auth[0]}:{auth[1]}".encode("utf-8")
        return hmac.compare_digest(given, expected)

    def expand(self, location, path):
        """The location with {path} and the listener placeholders filled in; None when it
        names a listener that is off."""
        urls = self.server.state.urls
        out = location.replace("{path}", path)
        for name in LISTENERS:
            key = "{" + name + "}"
            if key in out:
                if name not in urls:
                    return None
                out = out.replace(key, urls[name])
        return out

    def serve(self, path, rule, extra, head):
        flags = rule.flags if rule is not None else set()
        local = self.local_file(path)
        if local is None:
            self.answer(404, headers=extra)
            return
        try:
            st = os.stat(local)
        except OSError:
            self.answer(404, headers=extra)
            return
        validators = True
        if os.path.isdir(local):
            if not path.endswith("/"):
                query = self.path.partition("?")[2]
                location = path + "/" + ("?" + query if query else "")
                self.answer(301, text=f"see {location}\n", headers=extra + [("Location", location)])
                return
            try:
                body = Body(data=listing_page(path, local))
            except OSError:
                self.answer(403, headers=extra)
                return
            ctype = "text/html; charset=utf-8"
            validators = False
        elif os.path.isfile(local):
            try:
                f = open(local, "rb")
            except OSError:
                self.answer(403, headers=extra)
                return
            st = os.fstat(f.fileno())
            body = Body(file=f, size=st.st_size)
            ctype = content_type(local)
        else:
            self.answer(404, headers=extra)
            return
        try:
            self.send_body(body, st, ctype, validators, rule, flags, extra, head)
        finally:
            body.close()

    def send_body(self, body, st, ctype, validators, rule, flags, extra, head):
        state = self.server.state
        etag = f'"{st.st_mtime_ns:x}-{st.st_size:x}"'
        mtime = int(st.st_mtime)
        encoding = None
        if "gzip" in flags:
            raw = body.data if body.data is not None else body.file.read()
            # A fixed time stamp in the gzip header keeps the encoded bytes, and with them
            # ranges over them, the same from one request to the next.
            body = Body(data=gzip.compress(raw, mtime=0))
            etag = etag[:-1] + '-gzip"'
            encoding = "gzip"
        send_etag = validators and "no-etag" not in flags
        send_lm = validators and "no-last-modified" not in flags
        ranges = state.ranges and "no-range" not in flags
        headers = [("Content-Type", ctype)]
        if send_lm:
            headers.append(("Last-Modified", http_date(mtime)))
        if send_etag:
            headers.append(("ETag", etag))
        headers.append(("Accept-Ranges", "bytes" if ranges else "none"))
        if encoding:
            headers.append(("Content-Encoding", encoding))
        headers += extra

        if self.not_modified(send_etag and etag, send_lm and mtime):
            self.answer(304, headers=headers)
            return

        status, first, length = 200, 0, body.size
        range_header = self.headers.get("Range")
        if ranges and range_header is not None and self.if_range_holds(send_etag and etag, send_lm and mtime):
            r = parse_range(range_header, body.size)
            if r == "unsatisfiable":
                self.answer(416, headers=headers + [("Content-Range", f"bytes */{body.size}")])
                return
            if r is not None:
                status, first, length = 206, r[0], r[1] - r[0] + 1
                headers.append(("Content-Range", f"bytes {r[0]}-{r[1]}/{body.size}"))

        no_length = "no-length" in flags
        truncate = rule.truncate if rule is not None else None
        self.note(status)
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        if no_length:
            self.send_header("Connection", "close")
            self.close_connection = True
        else:
            self.send_header("Content-Length", str(length))
        self.end_headers()
        if head:
            return
        count = length if truncate is None else min(length, truncate)
        if self.copy(body, first, count, rule) < length:
            # The client must see the connection end where the body does.
            self.close_connection = True
            try:
                self.connection.shutdown(socket.SHUT_WR)
            except OSError:
                pass

    def not_modified(self, etag, mtime):
        inm = self.headers.get("If-None-Match")
        if inm is not None:
            if not etag:
                return False
            tags = [t.strip() for t in inm.split(",")]
            return "*" in tags or etag in tags or ("W/" + etag) in tags
        ims = self.headers.get("If-Modified-Since")
        if ims is not None and mtime:
            since = parse_http_date(ims)
            return since is not None and mtime <= since
        return False

    def if_range_holds(self, etag, mtime):
        value = self.headers.get("If-Range")
        if value is None:
            return True
        value = value.strip()
        if value.startswith('"') or value.startswith("W/"):
            return bool(etag) and value == etag
        when = parse_http_date(value)
        return bool(mtime) and when is not None and when == mtime

    def copy(self, body, first, count, rule):
        """Sends count bytes of the body from first on, with the rule's stall and rate, and
        returns how many went out: fewer when the file shrank while it was sent."""
        stall = rule.stall if rule is not None else None
        after = rule.after if rule is not None else 0
        rate = rule.rate if rule is not None else None
        sent = 0
        started = time.monotonic()
        while sent < count:
            if stall is not None and sent == min(after, count):
                self.wait(stall)
                stall = None
            n = count - sent
            if stall is not None and sent < after:
                n = min(n, after - sent)
            if rate is not None:
                n = min(n, max(1, rate // 20))
            if body.data is not None:
                self.wfile.write(body.data[first + sent:first + sent + n])
            elif rate is None:
                got = self.connection.sendfile(body.file, first + sent, n)
                if got < n:
                    return sent + got
            else:
                body.file.seek(first + sent)
                data = body.file.read(n)
                self.wfile.write(data)
                if len(data) < n:
                    return sent + len(data)
            sent += n
            if rate is not None:
                ahead = started + sent / rate - time.monotonic()
                if ahead > 0:
                    self.wait(ahead)
            if self.server.state.stopping.is_set():
                raise ConnectionAbortedError("server stopping")
        if stall is not None:
            self.wait(stall)
        return sent

    # -- control endpoints --

    def control(self, path):
        state = self.server.state
        name = path[len(CONTROL):]
        query = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)
        method = self.command
        if name == "info" and method == "GET":
            self.send_json(state.info)
        elif name == "counts" and method == "GET":
            with state.lock:
                self.send_json({"total": state.total, "paths": dict(state.counts)})
        elif name == "log" and method == "GET":
            with state.lock:
                text = json.dumps(state.log)
            self.send_text(200, text, "application/json")
        elif name == "rules" and method == "GET":
            with state.lock:
                text = state.rules_text
            self.send_text(200, text)
        elif name == "rules" and method == "PUT":
            text = self.read_body()
            if text is None:
                return
            try:
                state.set_rules(text)
            except RuleError as e:
                self.send_text(400, f"{e}\n")
                return
            self.send_simple(204)
        elif name == "reset" and method == "POST":
            state.reset()
            self.send_simple(204)
        elif name == "wait" and method == "GET":
            try:
                count = int(query.get("count", ["1"])[0])
                timeout = float(query.get("timeout", ["30"])[0])
            except ValueError:
                self.send_text(400, "count and timeout are numbers\n")
                return
            reached, now = state.wait(query.get("path", [None])[0], count, max(0.0, min(timeout, 600.0)))
            self.send_text(200 if reached else 504, json.dumps({"count": now}), "application/json")
        elif name == "stop" and method == "POST":
            self.send_simple(204, close=True)
            state.stopping.set()
        elif name in ("info", "counts", "log", "rules", "reset", "wait", "stop"):
            self.send_simple(405)
        else:
            self.send_simple(404)

    def read_body(self):
        try:
            n = int(self.headers.get("Content-Length", "0"))
        except ValueError:
            n = -1
        if n < 0 or n > 16 * 1024 * 1024:
            self.send_text(400, "a body needs a Content-Length\n")
            return None
        data = self.rfile.read(n)
        try:
            return data.decode("utf-8")
        except UnicodeDecodeError:
            self.send_text(400, "the body is not UTF-8\n")
            return None

    def send_text(self, code, text, ctype="text/plain; charset=utf-8"):
        data = text.encode("utf-8")
        self.send_response(code)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(data)

    def send_json(self, value):
        self.send_text(200, json.dumps(value), "application/json")


# ---------------------------------------------------------------------------------------------
# Listeners


class Server(ThreadingHTTPServer):
    daemon_threads = True
    block_on_close = False
    request_queue_size = 1024
    allow_reuse_address = True

    def __init__(self, address, state, listener, tls=None):
        self.state = state
        self.listener = listener
        self.tls = tls
        super().__init__(address, Handler)

    def server_bind(self):
        # Skips the host name look-up of the base class: it may wait on a resolver.
        socketserver.TCPServer.server_bind(self)
        self.server_name, self.server_port = self.server_address[:2]

    def finish_request(self, request, client_address):
        # The TLS handshake runs on the connection's own thread, so a client that stalls in
        # it cannot hold up the accept loop.
        if self.tls is not None:
            request.settimeout(Handler.timeout)
            try:
                request = self.tls.wrap_socket(request, server_side=True)
            except (ssl.SSLError, OSError):
                return
        super().finish_request(request, client_address)

    def shutdown_request(self, request):
        try:
            super().shutdown_request(request)
        except OSError:
            pass

    def handle_error(self, request, client_address):
        kind = sys.exc_info()[0]
        if kind is not None and issubclass(kind, (ConnectionError, TimeoutError, ssl.SSLError)):
            return  # a client that went away or gave up: part of many tests
        super().handle_error(request, client_address)


def make_certificates(directory, hosts):
    """A throw-away CA and a server certificate signed by it, for the given loopback hosts."""
    ca, server = os.path.join(directory, "ca.pem"), os.path.join(directory, "server.pem")
    key = os.path.join(directory, "server.key")
    if all(os.path.exists(p) for p in (ca, server, key)):
        return ca, server, key
    os.makedirs(directory, exist_ok=True)
    ca_key = os.path.join(directory, "ca.key")
    csr = os.path.join(directory, "server.csr")
    ext = os.path.join(directory, "server.ext")
    names = ["DNS:localhost"] + [f"IP:{h}" for h in hosts]
    with open(ext, "w") as f:
        f.write("basicConstraints=critical,CA:FALSE\n"
                "keyUsage=critical,digitalSignature,keyEncipherment\n"
                "extendedKeyUsage=serverAuth\n"
                f"subjectAltName={','.join(names)}\n")
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    run = lambda *a: subprocess.run(["openssl", *a], check=True, stdin=subprocess.DEVNULL,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    run("req", "-x509", *ec, "-keyout", ca_key, "-out", ca, "-days", "7", "-subj", "/CN=zarn test CA",
        "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    run("req", *ec, "-keyout", key, "-out", csr, "-subj", "/CN=localhost")
    run("x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-set_serial",
        str(int.from_bytes(os.urandom(8), "big")), "-days", "7", "-extfile", ext, "-out", server)
    return ca, server, key


def main():
    p = argparse.ArgumentParser(description="zarn's HTTP(S) test server (see README.md)")
    p.add_argument("--root", required=True, help="the directory served")
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--other-host", default="127.0.0.2",
                   help='the second loopback address for cross-host redirects; "" for none')
    p.add_argument("--https", action="store_true", help="also listen for HTTPS")
    p.add_argument("--tls-dir", help="where the CA and certificate are made (or reused)")
    p.add_argument("--rules", help="a rules file to start with")
    p.add_argument("--no-range", action="store_true", help="ignore Range headers everywhere")
    for name in LISTENERS:
        p.add_argument(f"--{name}-port", type=int, default=0, help="a fixed port (for restarts)")
    p.add_argument("--ready-file", help="also write the JSON line of addresses to this file")
    p.add_argument("--ignore-stdin", action="store_true", help="keep running at end of standard input")
    args = p.parse_args()

    root = os.path.abspath(args.root)
    if not os.path.isdir(root):
        sys.exit(f"httpd: no directory {root}")
    state = State(root, not args.no_range)
    if args.rules:
        try:
            with open(args.rules, encoding="utf-8") as f:
                state.set_rules(f.read())
        except (OSError, RuleError) as e:
            sys.exit(f"httpd: {e}")

    own_tls_dir = None
    tls = None
    hosts = [args.host] + ([args.other_host] if args.other_host else [])
    if args.https:
        tls_dir = args.tls_dir
        if not tls_dir:
            tls_dir = own_tls_dir = tempfile.mkdtemp(prefix="zarn-httpd-tls-")
        try:
            ca, cert, key = make_certificates(tls_dir, hosts)
        except (OSError, subprocess.CalledProcessError) as e:
            detail = getattr(e, "stderr", b"") or b""
            sys.exit(f"httpd: cannot make the certificate: {e} {detail.decode(errors='replace')}")
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(cert, key)
        state.info["ca"] = ca

    wanted = [("http", args.host, None)]
    if args.https:
        wanted.append(("https", args.host, tls))
    if args.other_host:
        wanted.append(("other", args.other_host, None))
        if args.https:
            wanted.append(("other-https", args.other_host, tls))
    servers = []
    try:
        for name, host, ctx in wanted:
            port = getattr(args, f"{name.replace('-', '_')}_port")
            servers.append(Server((host, port), state, name, ctx))
    except OSError as e:
        sys.exit(f"httpd: cannot listen on {host}:{port}: {e}")
    for s in servers:
        scheme = "https" if s.tls is not None else "http"
        state.urls[s.listener] = f"{scheme}://{s.server_address[0]}:{s.server_address[1]}"
    state.info.update(state.urls)
    state.info["pid"] = os.getpid()
    for s in servers:
        threading.Thread(target=s.serve_forever, kwargs={"poll_interval": 0.2}, daemon=True).start()

    line = json.dumps(state.info)
    if args.ready_file:
        tmp = args.ready_file + ".tmp"
        with open(tmp, "w") as f:
            f.write(line + "\n")
        os.replace(tmp, args.ready_file)
    sys.stdout.write(line + "\n")
    sys.stdout.flush()
    # Nothing else goes to standard output: the parent may have stopped reading it.
    devnull = os.open(os.devnull, os.O_WRONLY)
    os.dup2(devnull, 1)
    os.close(devnull)

    def stop(*_):
        state.stopping.set()

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    if not args.ignore_stdin:
        def watch_stdin():
            try:
                while os.read(0, 4096):
                    pass
            except OSError:
                pass
            stop()

        threading.Thread(target=watch_stdin, daemon=True).start()
    parent = os.getppid()
    while not state.stopping.wait(0.5):
        if os.getppid() != parent:
            break  # the parent is gone: no orphaned servers
    state.stopping.set()
    with state.lock:
        state.changed.notify_all()
    if own_tls_dir:
        shutil.rmtree(own_tls_dir, ignore_errors=True)
    sys.stderr.flush()
    os._exit(0)


if __name__ == "__main__":
    main()
