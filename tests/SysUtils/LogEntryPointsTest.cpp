/*
 * Drives the free logging functions and checks what reaches the installed sink. Most tests declare
 * a CapturingLogSink and never pass it on, since the calls find the current sink themselves. The
 * last test swaps in its own blocking sink to pin down when SetLogSink may return.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "CapturingLogSink.h"

namespace {

TEST(LogEntryPoints, VerbosityGatesDetailedTraces) {
  CapturingLogSink sink;
  // The first argument is weighed against the sink's verbosity, here 0: a call at 1 is dropped,
  // those at 0 and -1 pass, which makes two records.
  LogFunc(1, 0, u"T::M", u"detail");
  LogFunc(0, 0, u"T::M", u"plain");
  LogFunc(-1, 1, u"T::M", u"negative");
  EXPECT_FALSE(LogLevelEnabled(1));
  EXPECT_TRUE(LogLevelEnabled(0));
  ASSERT_EQ(sink.Records().size(), 2u);
  EXPECT_EQ(sink.Records()[0].text, u"plain");
  sink.SetVerbosity(4);  // above 3 nothing goes through LogFunc
  LogFunc(0, 0, u"T::M", u"never");
  EXPECT_EQ(sink.Records().size(), 2u);
}

TEST(LogEntryPoints, LevelsAreWrittenUnchanged) {
  CapturingLogSink sink;
  Log(7, u"T::M", u"seven");
  ASSERT_EQ(sink.Records().size(), 1u);
  EXPECT_EQ(sink.Records()[0].level, 7);
}

TEST(LogEntryPoints, CatchConventionLogsFileLineOrUnknown) {
  CapturingLogSink sink;
  auto failing = [](bool standard) -> bool {
    try {
      if (standard) throw std::runtime_error("boom");
      throw 42;
    }
    // The macro supplies the handlers for the try above and swallows the exception, so control
    // goes on to the return.
    LOG_CATCH_ALL(u"T::Failing")
    return false;
  };
  EXPECT_FALSE(failing(true));
  EXPECT_FALSE(failing(false));
  const auto records = sink.Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].tag, u"Exception");
  EXPECT_EQ(records[0].level, 2);
  // Only the file name and colon are compared, so moving code in this file does not break the
  // test.
  EXPECT_TRUE(records[0].text.Contains(u"LogEntryPointsTest.cpp:"));
  EXPECT_TRUE(records[0].text.Contains(u"boom"));
  EXPECT_EQ(records[1].tag, u"T::Failing");
  EXPECT_EQ(records[1].text, u"An unknown exception error!");
}

}  // namespace

namespace {

TEST(LogEntryPoints, ExceptionWithoutSourceFileIsTheBareMessage) {
  CapturingLogSink sink;
  LogException(std::runtime_error("disk full"));
  ASSERT_EQ(sink.Records().size(), 1u);
  EXPECT_EQ(sink.Records()[0].tag, u"Exception");
  EXPECT_EQ(sink.Records()[0].text, u"disk full");
}

}  // namespace

// A sink taken out may be destroyed at once: SetLogSink returns only after every call that took
// the previous sink has left it, also one still inside its Write on another thread.
TEST(LogEntryPoints, ASinkTakenOutIsNoLongerInUse) {
  class HeldSink : public LLogSink {
   public:
    void Write(int32_t, const WideString&, const WideString&) override {
      // Set before the wait, so the test starts the swap only once a call is really inside the
      // sink.
      entered = true;
      while (!release) std::this_thread::yield();
    }
    int32_t Verbosity() const override { return 0; }
    std::atomic<bool> entered{false}, release{false};
  } held;
  LLogSink* previous = SetLogSink(&held);
  std::thread writer([] { Log(0, u"Test", u"held"); });
  while (!held.entered) std::this_thread::yield();
  std::atomic<bool> swapped{false};
  std::thread swapper([&] {
    SetLogSink(previous);
    swapped = true;
  });
  // However long the writer stays inside, the swap waits for it.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // A non-fatal check on purpose: returning here would destroy two joinable threads, which
  // terminates the program.
  EXPECT_FALSE(swapped) << "the sink was taken out while a call was still inside it";
  // Must come before the joins, because the writer spins in Write until it sees this flag.
  held.release = true;
  writer.join();
  swapper.join();
  EXPECT_TRUE(swapped);
}
