/*
 * Wraps the visitors of a reader and keeps in Wrapper::last the node whose path names the current
 * place. visitArray and visitObject open the inner container first, then add a node linked to its
 * parent; subVisitor hands out a tracer for the next level, and visitEnd moves last back up.
 * PathNode::path turns the chain of nodes into text on demand.
 */
#include "lib/visitor/Trace.h"

#include <vector>

namespace vostel::core::trace {

std::string PathNode::path() const {
  std::vector<const PathNode*> chain;
  // Collected leaf first and rendered in reverse: the root, an object at key "a" and an array with
  // count 2 give $['a'][2].
  for (const PathNode* p = this; p; p = p->parent) chain.push_back(p);
  std::string out = "$";
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const PathNode* p = *it;
    if (p->kind == Kind::Arr) {
      out += '[';
      out += std::to_string(p->count);
      out += ']';
    } else if (p->kind == Kind::Obj && p->key) {
      out += "['";
      for (char c : *p->key) {
        if (c == '\'')
          out += "\\'";
        else
          out.push_back(c);
      }
      out += "']";
    }
  }
  return out;
}

namespace {

// What the traced array and object share: the inner container, this level's path node, and
// the sub-visitor that traces the values one level deeper.
template <class Base, class Ptr>
class TraceContainer : public Base {
 public:
  TraceContainer(Ptr inner, PathNode& node, const PathNode* parentPath, Wrapper& w)
      : inner_(std::move(inner)), node_(node), parentPath_(parentPath), w_(w) {}
  Visitor& subVisitor() override {
    Visitor& s = inner_->subVisitor();
    sub_.reset();
    sub_.emplace(s, &node_, w_);
    return *sub_;
  }
  Box visitEnd(int index) override {
    // Moved up before the inner call, so a failure while finishing is reported at the container's
    // own place, not at an element.
    w_.last = parentPath_;
    return inner_->visitEnd(index);
  }

 protected:
  Ptr inner_;
  PathNode& node_;
  const PathNode* parentPath_;
  Wrapper& w_;
  std::optional<TraceVisitor> sub_;
};

class TraceArr final : public TraceContainer<ArrVisitor, ArrVisitorPtr> {
 public:
  using TraceContainer::TraceContainer;
  void visitValue(Box v, int index) override {
    inner_->visitValue(std::move(v), index);
    // Counted after delivery, so a failure in storing an element still names its zero-based index.
    ++node_.count;
  }
};

class TraceObj final : public TraceContainer<ObjVisitor, ObjVisitorPtr> {
 public:
  using TraceContainer::TraceContainer;
  Visitor& visitKey(int index) override {
    Visitor& k = inner_->visitKey(index);
    key_.reset();
    key_.emplace(k, node_, w_);
    return *key_;
  }
  void visitKeyValue(Box k) override {
    // A key that did not arrive through visitString has left no name to show.
    if (!node_.key) node_.key = "?";
    inner_->visitKeyValue(std::move(k));
  }
  void visitValue(Box v, int index) override {
    // Cleared first, so a failure in storing the value is reported at the object itself.
    node_.key.reset();
    inner_->visitValue(std::move(v), index);
  }

 private:
  std::optional<TraceKeyVisitor> key_;
};

}  // namespace

ArrVisitorPtr TraceVisitor::visitArray(int length, int index) {
  ArrVisitorPtr inner = delegatedReader().visitArray(length, index);
  PathNode& node = wrapper_->make(PathNode::Kind::Arr, parentPath_);
  wrapper_->last = &node;
  return std::make_unique<TraceArr>(std::move(inner), node, parentPath_, *wrapper_);
}

ObjVisitorPtr TraceVisitor::visitObject(int length, bool jsonableKeys, int index) {
  ObjVisitorPtr inner = delegatedReader().visitObject(length, jsonableKeys, index);
  PathNode& node = wrapper_->make(PathNode::Kind::Obj, parentPath_);
  return std::make_unique<TraceObj>(std::move(inner), node, parentPath_, *wrapper_);
}

}  // namespace vostel::core::trace
