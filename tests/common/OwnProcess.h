// For a test that ends what lives as long as its process (a process-wide service it shuts down for
// good): its body runs inside
//   GTEST_FLAG_SET(death_test_style, "threadsafe");
//   EXPECT_EXIT({ Body(); ExitWithOutcome(); }, ::testing::ExitedWithCode(0), "");
// that is in the test binary started again for this test alone, so that the tests after it, in any
// order and in one process, find the service as they would alone.
#pragma once

#include <unistd.h>

#include <cstdio>

#include <gtest/gtest.h>

// Ends such a body's process: 0 when its checks held, 1 otherwise. Its failures go to standard
// error, which gtest shows with the wrong exit code. Static objects are left alone: threads of the
// test may still run.
[[noreturn]] inline void ExitWithOutcome() {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const ::testing::TestResult* result = test ? test->result() : nullptr;
  for (int i = 0; result && i < result->total_part_count(); ++i) {
    const ::testing::TestPartResult& part = result->GetTestPartResult(i);
    if (part.failed())
      std::fprintf(stderr, "%s:%d: %s\n", part.file_name() ? part.file_name() : "?", part.line_number(), part.message());
  }
  std::fflush(nullptr);
  ::_exit(::testing::Test::HasFailure() ? 1 : 0);
}
