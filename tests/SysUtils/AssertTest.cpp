/*
 * Checks that a failed assertion throws the expression as a std::runtime_error and also leaves
 * exactly one log record.
 */
#include "SysUtils/Assert.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "../common/CapturingLogSink.h"

namespace {

TEST(Assert, LogsAndThrowsTheExpression) {
  CapturingLogSink sink;
  try {
    Assert(u"count > 0", u"/src/SysUtils/Queue.cpp", 42);
    FAIL() << "Assert returned";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Expression: count > 0");
  }
  const auto records = sink.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, 2);
  EXPECT_EQ(records[0].tag, u"Assert ");
  // The log shortens the path to its last part, whereas the exception names no file.
  EXPECT_EQ(records[0].text, u"Queue.cpp:42 Expression: count > 0");
}

}  // namespace
