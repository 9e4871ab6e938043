// The pace of the requests to a far end that answered busy, on a clock the test gives: the turns of
// every caller spaced by a pause that grows once per round of busy answers, never below the first
// pause and never below what the far end asked for, and no pacing once it answered otherwise.
#include <gtest/gtest.h>

#include <vector>

#include "SysUtils/RequestPacing.h"
#include "SysUtils/TimeScale.h"

namespace {

constexpr int64_t kFirst = LRequestPacing::kFirstPauseMs;

TEST(RequestPacingTest, TurnsOfAllCallersAreSpacedByAPauseThatGrowsWithEachRound) {
  if (TimeScale() != 1.0) GTEST_SKIP() << "the pauses are checked at their own length";
  LRequestPacing pacing;
  EXPECT_EQ(pacing.TakeTurn(0), 0) << "a far end that never answered busy is asked at once";
  EXPECT_EQ(pacing.TakeTurn(0), 0);
  // Five requests went out together and come back busy: one round.
  for (int i = 0; i < 5; ++i) pacing.Busy(10, 0);
  const int64_t first = pacing.PauseMs();
  EXPECT_GE(first, kFirst);
  EXPECT_LE(first, kFirst + kFirst / 4) << "the jitter is at most a quarter";
  // Five callers now: each takes its own turn, one pause apart.
  std::vector<int64_t> turns;
  for (int i = 0; i < 5; ++i) turns.push_back(10 + pacing.TakeTurn(10));
  for (size_t i = 1; i < turns.size(); ++i) EXPECT_EQ(turns[i] - turns[i - 1], first);
  EXPECT_EQ(turns[0], 10 + first);
  // The next round's busy answer doubles the pause (jitter on top).
  pacing.Busy(turns[0] + 5, 0);
  EXPECT_GE(pacing.PauseMs(), 2 * kFirst);
  EXPECT_LE(pacing.PauseMs(), 2 * kFirst + 2 * kFirst / 4);
  // A caller that may wait only so long takes no turn further away.
  EXPECT_EQ(pacing.TakeTurn(turns[0] + 5, 10), -1);
  // Up to the ceiling.
  for (int64_t now = turns[0] + 5; pacing.PauseMs() < LRequestPacing::kPauseCeilingMs;) {
    now += pacing.PauseMs();
    pacing.Busy(now, 0);
  }
  EXPECT_LE(pacing.PauseMs(), LRequestPacing::kPauseCeilingMs + LRequestPacing::kPauseCeilingMs / 4);
  // Any other answer ends it.
  pacing.Answered();
  EXPECT_FALSE(pacing.InTrouble());
  EXPECT_EQ(pacing.TakeTurn(1000000), 0);
}

TEST(RequestPacingTest, WhatTheFarEndAskedForIsHonoured) {
  if (TimeScale() != 1.0) GTEST_SKIP() << "the pauses are checked at their own length";
  LRequestPacing pacing;
  pacing.Busy(0, 7000);
  EXPECT_EQ(pacing.PauseMs(), 7000);
  EXPECT_EQ(pacing.TakeTurn(0), 7000);
  EXPECT_EQ(pacing.TakeTurn(0), 14000);
  LRequestPacing bounded;
  bounded.Busy(0, 24 * 3600 * 1000LL);
  EXPECT_EQ(bounded.PauseMs(), LRequestPacing::kAskedCeilingMs);
}

TEST(RequestPacingTest, OnePacingPerFarEnd) {
  EXPECT_EQ(&LRequestPacing::Of("PUT a"), &LRequestPacing::Of("PUT a"));
  EXPECT_NE(&LRequestPacing::Of("PUT a"), &LRequestPacing::Of("PUT b"));
}

}  // namespace
