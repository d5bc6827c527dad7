/*
 * Turns the parser's events into calls on a visitor. The sink keeps the innermost open container's
 * visitor in ctx_ and the ones around it in stack_. A scalar goes to the root when nothing is
 * open, else to the container's sub-visitor, whose result is handed straight back to the
 * container. Closing a container passes its result one level out, until the outermost one leaves
 * it in result_ for parseJson to return.
 */
#include "lib/json/Parser.h"

#include <memory>
#include <vector>

#include "lib/base/Utf.h"
#include "lib/json/detail/ParserImpl.h"

namespace tarvo {

using vostel::core::Abort;
using vostel::core::AbortException;
using vostel::core::Box;
using vostel::core::ObjArrVisitor;
using vostel::core::ObjVisitor;
using vostel::core::Visitor;

namespace {

// Drives a visitor. Calls made for values inside containers are guarded: an Abort becomes
// an AbortException at the guarded index. The top-level scalar and the opening of the
// top-level container are not.
class VisitorSink {
 public:
  explicit VisitorSink(Visitor& root) : root_(root) {}

  template <class F>
  decltype(auto) guarded(F&& f) {
    // The index reported is whatever guard() stored last, not the index of the event being
    // delivered, so it must be set before the event. Exceptions other than Abort pass through.
    try {
      return f();
    } catch (const Abort& a) {
      throw AbortException(a.msg(), guard_, -1, -1, std::current_exception());
    }
  }

  void guard(int i) { guard_ = i; }
  // Needs an open container: ctx_ is dereferenced unchecked.
  bool inObject() const { return ctx_->isObj(); }

  void string(std::string_view s, int i) {
    if (!ctx_) {
      result_ = root_.visitString(s, i);
      return;
    }
    guarded([&] {
      Visitor& sub = ctx_->subVisitor();
      ctx_->visitValue(sub.visitString(s, i), i);
    });
  }
  void key(std::string_view s, int i) {
    guarded([&] {
      // The cast is unchecked, so a key may only arrive while inObject() holds.
      auto& obj = static_cast<ObjVisitor&>(*ctx_);
      Visitor& kv = obj.visitKey(i);
      obj.visitKeyValue(kv.visitString(s, i));
    });
  }
  void number(const char* chars, int offset, int len, int decIndex, int expIndex, int i) {
    if (!ctx_) {
      result_ = root_.visitFloat64CharParts(chars, offset, len, decIndex, expIndex, i);
      return;
    }
    guarded([&] {
      Visitor& sub = ctx_->subVisitor();
      ctx_->visitValue(sub.visitFloat64CharParts(chars, offset, len, decIndex, expIndex, i), i);
    });
  }
  template <class F>
  void literal(int i, F f) {
    if (!ctx_) {
      result_ = f(root_);
      return;
    }
    guarded([&] {
      Visitor& sub = ctx_->subVisitor();
      ctx_->visitValue(f(sub), i);
    });
  }
  void trueValue(int i) {
    literal(i, [i](Visitor& v) { return v.visitTrue(i); });
  }
  void falseValue(int i) {
    literal(i, [i](Visitor& v) { return v.visitFalse(i); });
  }
  void nullValue(int i) {
    literal(i, [i](Visitor& v) { return v.visitNull(i); });
  }

  void openArray(int i) {
    if (!ctx_) {
      ctx_.reset(root_.visitArray(-1, i).release());
      return;
    }
    guarded([&] {
      // The length is passed as -1 because it is unknown until the closing bracket. The new
      // visitor is obtained before the stack changes, so if visitArray throws, ctx_ is still the
      // enclosing container.
      std::unique_ptr<ObjArrVisitor> next(ctx_->subVisitor().visitArray(-1, i).release());
      stack_.push_back(std::move(ctx_));
      ctx_ = std::move(next);
    });
  }
  void openObject(int i) {
    if (!ctx_) {
      ctx_.reset(root_.visitObject(-1, true, i).release());
      return;
    }
    guarded([&] {
      std::unique_ptr<ObjArrVisitor> next(ctx_->subVisitor().visitObject(-1, true, i).release());
      stack_.push_back(std::move(ctx_));
      ctx_ = std::move(next);
    });
  }
  // Returns true once the top-level container is closed. For [[1]] the first close finds one entry
  // in stack_, gives the inner result to the outer array and returns false; the second finds
  // stack_ empty and returns true.
  bool close(int i) {
    return guarded([&] {
      Box r = ctx_->visitEnd(i);
      if (stack_.empty()) {
        result_ = std::move(r);
        ctx_.reset();
        return true;
      }
      ctx_ = std::move(stack_.back());
      stack_.pop_back();
      ctx_->visitValue(std::move(r), i);
      return false;
    });
  }

  // Moves the result out, so it is good for one call.
  Box takeResult() { return std::move(result_); }

 private:
  Visitor& root_;
  std::unique_ptr<ObjArrVisitor> ctx_;
  std::vector<std::unique_ptr<ObjArrVisitor>> stack_;
  Box result_;
  int guard_ = 0;
};

}  // namespace

Box parseJson(std::string_view text, Visitor& visitor) {
  VisitorSink sink(visitor);
  detail::runParser(text, sink);
  return sink.takeResult();
}

const StringParser& StringParser::instance() {
  static const StringParser p;
  return p;
}

}  // namespace tarvo
