#include "SysUtils/UniqueId.h"

#include <gtest/gtest.h>

#include <set>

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
