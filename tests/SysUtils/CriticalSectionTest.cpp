#include "SysUtils/CriticalSection.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

TEST(CriticalSectionTest, ReentrantForItsOwnerAndExclusiveForOthers) {
  LCriticalSection lock;
  int counter = 0;  // deliberately plain: the lock alone must order the increments
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 5000; ++i) {
        lock.Enter();
        lock.Enter();  // a nested Enter by the holder must not block
        ++counter;
        lock.Leave();
        lock.Leave();
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 20000);
}

}  // namespace
