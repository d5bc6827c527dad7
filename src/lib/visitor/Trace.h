#pragma once
// JSON-path tracing of read failures: a layer between the producer of events and the reader
// that remembers where in the document the read is ($, [n], ['key']). Nothing of the path is
// built while the read runs; a failure is replaced by a TraceException whose message is the
// path of the element being read and whose cause is the failure.
#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "lib/visitor/Visitor.h"

namespace vostel::core {

class TraceException : public zarn::base::Exception {
 public:
  TraceException(const std::string& jsonPath, std::exception_ptr cause)
      : Exception(jsonPath, std::move(cause)), jsonPath_(jsonPath) {}
  const std::string& jsonPath() const noexcept { return jsonPath_; }
  std::string_view typeName() const noexcept override {
    return "vostel.core.TraceVisitor.TraceException";
  }

 private:
  std::string jsonPath_;
};

namespace trace {

// One holder per open container plus the root; owned by the read's Wrapper so that the path
// can still be named after a failure has unwound the visitors.
struct PathNode {
  enum class Kind { Root, Arr, Obj } kind = Kind::Root;
  const PathNode* parent = nullptr;
  int count = 0;                   // Arr: element values delivered so far
  std::optional<std::string> key;  // Obj: key of the member being read
  std::string path() const;
};

struct Wrapper {
  const PathNode* last = nullptr;
  std::deque<PathNode> nodes;
  PathNode& make(PathNode::Kind kind, const PathNode* parent) {
    nodes.push_back(PathNode{kind, parent, 0, std::nullopt});
    return nodes.back();
  }
};

class TraceVisitor : public DelegateVisitor {
 public:
  TraceVisitor(Visitor& inner, const PathNode* parentPath, Wrapper& w)
      : DelegateVisitor(inner), parentPath_(parentPath), wrapper_(&w) {
    w.last = parentPath;
  }
  ArrVisitorPtr visitArray(int length, int index) override;
  ObjVisitorPtr visitObject(int length, bool jsonableKeys, int index) override;
  std::string toString() const override { return parentPath_->path(); }

 protected:
  const PathNode* parentPath_;
  Wrapper* wrapper_;
};

class TraceKeyVisitor final : public TraceVisitor {
 public:
  TraceKeyVisitor(Visitor& inner, PathNode& obj, Wrapper& w)
      : TraceVisitor(inner, &obj, w), obj_(&obj) {}
  Box visitString(std::string_view s, int index) override {
    obj_->key = std::string(s);
    return delegatedReader().visitString(*obj_->key, index);
  }

 private:
  PathNode* obj_;
};

}  // namespace trace

// Runs run(visitor) with tracing when `traceOn`; see TraceException. Exhaustion of memory
// passes through unchanged.
template <class R>
R withTrace(bool traceOn, Visitor& visitor, const std::function<R(Visitor&)>& run) {
  if (!traceOn) return run(visitor);
  trace::Wrapper w;
  w.nodes.push_back(trace::PathNode{});
  trace::TraceVisitor tv(visitor, &w.nodes.front(), w);
  try {
    return run(tv);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
    throw TraceException(w.last->path(), std::current_exception());
  }
}

}  // namespace vostel::core
