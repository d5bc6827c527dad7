/*
 * Runs throwing tasks on a named thread and compares the exact text that reaches standard error,
 * for a library failure with a cause, a standard exception and a thrown non-exception.
 */
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "lib/base/Exception.h"
#include "lib/paths/Thread.h"

namespace {

// A failure that ends a thread's task is reported as uncaught: the thread's name, the
// failure's type and message, then its causes.
TEST(Threads, AFailureThatEndsTheTaskIsReportedWithItsTypeAndCauses) {
  struct Case {
    const char* name;
    std::function<void()> task;
    std::string report;
  };
  // A thrown int carries no message, so its report stops after the type, with no colon.
  const Case cases[] = {
      {"a library failure with a cause",
       [] {
         throw zarn::base::IoException("/c/v1",
                                       std::make_exception_ptr(zarn::base::IllegalState("held")));
       },
       "Exception in thread \"pump\" java.io.IOException: /c/v1\n"
       "Caused by: java.lang.IllegalStateException: held\n"},
      {"a standard failure", [] { throw std::runtime_error("/c/v1"); },
       "Exception in thread \"pump\" java.lang.RuntimeException: /c/v1\n"},
      {"something else", [] { throw 17; }, "Exception in thread \"pump\" java.lang.Throwable\n"},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    dupra::Thread t("pump", c.task);
    t.start();
    // Joining before the capture is read matters: until then the thread may still be writing its
    // report.
    t.join();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.report) << c.name;
  }
}

}  // namespace
