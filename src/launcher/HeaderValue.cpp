/*
 * Edits, searches and prints the JSON tree of a build header. Objects are vectors of pairs, so put
 * and find scan them in order and rendering gives the keys in that same order. The renderer walks
 * the tree with its own stack of frames, each holding a node and the index of its next child.
 */
#include "launcher/HeaderValue.h"

#include <cstdio>

namespace zarn::launcher {

void HeaderValue::put(const std::string& key, HeaderValue value) {
  for (auto& [k, v] : obj) {
    if (k == key) {
      // Overwriting in place keeps the key's first position and keeps keys unique.
      v = std::move(value);
      return;
    }
  }
  obj.emplace_back(key, std::move(value));
}

const HeaderValue* HeaderValue::find(const std::string& key) const {
  for (const auto& [k, v] : obj)
    if (k == key) return &v;
  return nullptr;
}

namespace {
void renderString(std::string& out, const std::string& s) {
  out.push_back('"');
  // Unsigned matters: with a signed char, UTF-8 bytes from 0x80 up would be negative and fall into
  // the control character branch below.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

// Iterative, so that deeply nested values cannot exhaust the stack.
void renderValue(std::string& out, const HeaderValue& root) {
  struct Frame {
    const HeaderValue* v;
    std::size_t next;
  };
  std::vector<Frame> stack;
  auto open = [&](const HeaderValue& v) {
    switch (v.kind) {
      case HeaderValue::Kind::Null: out += "null"; return;
      case HeaderValue::Kind::Str: renderString(out, v.str); return;
      case HeaderValue::Kind::Arr: out.push_back('['); break;
      case HeaderValue::Kind::Obj: out.push_back('{'); break;
    }
    // Only arrays and objects get here; null and strings are already written in full.
    stack.push_back({&v, 0});
  };
  open(root);
  while (!stack.empty()) {
    Frame& f = stack.back();
    const HeaderValue& v = *f.v;
    std::size_t size = v.kind == HeaderValue::Kind::Arr ? v.arr.size() : v.obj.size();
    if (f.next == size) {
      out.push_back(v.kind == HeaderValue::Kind::Arr ? ']' : '}');
      stack.pop_back();
      continue;
    }
    // The index must move on before open() is called, because its push_back may reallocate the
    // stack and leave f dangling. The reference v stays good, since it points into the tree.
    std::size_t i = f.next++;
    if (i > 0) out.push_back(',');
    if (v.kind == HeaderValue::Kind::Arr) {
      open(v.arr[i]);
    } else {
      renderString(out, v.obj[i].first);
      out.push_back(':');
      open(v.obj[i].second);
    }
  }
}
}  // namespace

std::string HeaderValue::render() const {
  std::string out;
  renderValue(out, *this);
  return out;
}

const std::string& HeaderValue::strOrThrow() const {
  // The message carries the whole value as JSON, so a null shows up as "(data: null)".
  if (kind != Kind::Str) throw InvalidData("Expected tarvo.Str (data: " + render() + ")");
  return str;
}

}  // namespace zarn::launcher
