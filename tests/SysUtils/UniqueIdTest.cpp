#include "SysUtils/UniqueId.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <set>

#include "SysUtils/Guid.h"

namespace {

TEST(UniqueId, HighHalfCountsMinutesFromTheEpoch) {
  const struct {
    LDateTime when;
    uint32_t high;
  } cases[] = {
      {LDateTime(2005, 1, 1, 0, 0, 0), 0},
      {LDateTime(2005, 1, 1, 0, 0, 59), 0},
      {LDateTime(2005, 1, 1, 23, 59, 0), 1439},
      {LDateTime(2005, 1, 2, 0, 1, 0), 2049},
      {LDateTime(2024, 2, 29, 12, 30, 0), 6998u * 2048 + 750},  // 6998 days after the epoch
  };
  for (const auto& c : cases) EXPECT_EQ(UniqueIdHighHalf(c.when), c.high) << c.when.ToString().ToUtf8();
}

TEST(UniqueId, LaterMinutesCompareGreater) {
  const LDateTime first(2023, 12, 31, 23, 59, 30);
  const LDateTime second(2024, 1, 1, 0, 0, 10);
  EXPECT_LT(UniqueIdHighHalf(first), UniqueIdHighHalf(second));
  EXPECT_LT(UniqueIdHighHalf(LDateTime(2024, 1, 1, 10, 0, 0)), UniqueIdHighHalf(LDateTime(2024, 1, 1, 10, 1, 0)));
}

TEST(UniqueId, IdentifiersCarryTheTimeAndDiffer) {
  const uint32_t before = UniqueIdHighHalf(LDateTime::Now());
  std::set<uint64_t> ids;
  for (int i = 0; i < 100; ++i) ids.insert(CreateUniqueID());
  const uint32_t after = UniqueIdHighHalf(LDateTime::Now());
  EXPECT_EQ(ids.size(), 100u);
  for (uint64_t id : ids) {
    EXPECT_GE(id >> 32, before);
    EXPECT_LE(id >> 32, after);
  }
}

}  // namespace

// Identifiers come from random bytes the process fetches a block at a time: a child of fork draws
// other ones than its parent, though the parent held unused bytes when it forked.
TEST(UniqueId, AForkedChildDrawsOtherIdentifiersThanItsParent) {
  CreateGuid();  // the parent now holds a block with bytes left
  int pipe[2];
  ASSERT_EQ(::pipe(pipe), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    const LGuid guid = CreateGuid();
    (void)!::write(pipe[1], &guid.data1, sizeof guid.data1);
    (void)!::write(pipe[1], guid.data4.data(), guid.data4.size());
    ::_exit(0);
  }
  const LGuid parent = CreateGuid();
  uint32_t data1 = 0;
  uint8_t data4[8] = {};
  ASSERT_EQ(::read(pipe[0], &data1, sizeof data1), static_cast<ssize_t>(sizeof data1));
  ASSERT_EQ(::read(pipe[0], data4, sizeof data4), static_cast<ssize_t>(sizeof data4));
  ::waitpid(child, nullptr, 0);
  ::close(pipe[0]);
  ::close(pipe[1]);
  EXPECT_FALSE(data1 == parent.data1 && std::memcmp(data4, parent.data4.data(), sizeof data4) == 0);
}
