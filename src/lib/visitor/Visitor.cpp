#include "lib/visitor/Visitor.h"

#include <cmath>
#include <limits>

#include "lib/numbers/DoubleToDecimal.h"
#include "lib/numbers/Saturating.h"
#include "lib/visitor/CharUtils.h"

namespace vostel::core {

namespace {

bool sameFields(const AbortException& a, const AbortException& b) {
  return a.clue() == b.clue() && a.index() == b.index() && a.line() == b.line() &&
         a.col() == b.col();
}

}  // namespace

// Causes compare by their own equality: Aborts by message, positioned failures by their
// fields and causes in turn (walked as a chain, not by recursion), any other failure by
// identity. Each failure is looked at only inside its handler.
bool AbortException::operator==(const AbortException& o) const {
  if (!sameFields(*this, o)) return false;
  std::exception_ptr ca = cause(), cb = o.cause();
  for (;;) {
    if (ca == cb) return true;
    if (!ca || !cb) return false;
    try {
      std::rethrow_exception(ca);
    } catch (const Abort& x) {
      try {
        std::rethrow_exception(cb);
      } catch (const Abort& y) {
        return x == y;
      } catch (...) {
        return false;
      }
    } catch (const AbortException& x) {
      try {
        std::rethrow_exception(cb);
      } catch (const AbortException& y) {
        if (!sameFields(x, y)) return false;
        ca = x.cause();
        cb = y.cause();
      } catch (...) {
        return false;
      }
    } catch (...) {
      return false;
    }
  }
}

StringVisitor& StringVisitor::instance() {
  static StringVisitor v;
  return v;
}

Box StringVisitor::visitChar(char16_t c, int) {
  std::string s;
  appendWtf8(s, c);
  return Box(std::move(s));
}

Box StringVisitor::visitFloat32(float d, int) { return Box(numberText(d)); }
Box StringVisitor::visitFloat64(double d, int) { return Box(numberText(d)); }

namespace {

class NoOpArr final : public ArrVisitor {
 public:
  Visitor& subVisitor() override { return NoOpVisitor::instance(); }
  void visitValue(Box, int) override {}
  Box visitEnd(int) override { return Box(); }
};

class NoOpObj final : public ObjVisitor {
 public:
  Visitor& subVisitor() override { return NoOpVisitor::instance(); }
  void visitValue(Box, int) override {}
  Box visitEnd(int) override { return Box(); }
  Visitor& visitKey(int) override { return NoOpVisitor::instance(); }
  void visitKeyValue(Box) override {}
};

}  // namespace

NoOpVisitor& NoOpVisitor::instance() {
  static NoOpVisitor v;
  return v;
}
ArrVisitorPtr NoOpVisitor::visitArray(int, int) { return std::make_unique<NoOpArr>(); }
ObjVisitorPtr NoOpVisitor::visitObject(int, bool, int) { return std::make_unique<NoOpObj>(); }

std::string floatText(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
  if (d == 0) return std::signbit(d) ? "-0.0" : "0.0";
  char buf[tarvo::kDoubleTextRoom];
  return std::string(buf, static_cast<std::size_t>(tarvo::doubleToDecimal(d, buf)));
}

std::string floatText(float f) {
  if (std::isnan(f)) return "NaN";
  if (std::isinf(f)) return f > 0 ? "Infinity" : "-Infinity";
  if (f == 0) return std::signbit(f) ? "-0.0" : "0.0";
  char buf[tarvo::kFloatTextRoom];
  return std::string(buf, static_cast<std::size_t>(tarvo::floatToDecimal(f, buf)));
}

// A number equal, in its own precision, to its value narrowed to 32 bits is shown as that
// integer: whole numbers of the 32-bit range, and also the float 2^31 (the float nearest
// 2147483647), which shows as 2147483647. The double 2^31 keeps its float text.
std::string numberText(double d) {
  std::int32_t i = tarvo::saturatingToInt32(d);
  if (static_cast<double>(i) == d) return std::to_string(i);
  return floatText(d);
}

std::string numberText(float f) {
  std::int32_t i = tarvo::saturatingToInt32(f);
  if (static_cast<float>(i) == f) return std::to_string(i);
  return floatText(f);
}

}  // namespace vostel::core
