/*
 * Checks the conversion of tooth numbers to FDI codes, one at a time and as comma-separated lists,
 * and the test for primary teeth. ToFDIList sends its items through the single conversion, so a
 * bad item is logged there and then dropped from the list.
 */
#include <gtest/gtest.h>

#include "CapturingLogSink.h"
#include "Strandel/ToothID.h"

namespace {

// "151" counts as primary because it contains "51", while "50" and "86" lie just outside the
// primary codes.
TEST(ToothIDTest, ToothKindIsAPlainSubstringSearchForPrimaryCodes) {
  const std::pair<const char16_t*, const char16_t*> cases[] = {
      {u"11,21", u"0"}, {u"51", u"1"}, {u"36,85", u"1"}, {u"151", u"1"}, {u"", u"0"},
      {u"FDI:18,17,55", u"1"}, {u"50,60,70,80,86", u"0"},
  };
  for (const auto& [text, kind] : cases) EXPECT_EQ(ToothID::GetToothKind(text), kind) << AnsiString(WideString(text));
}

TEST(ToothIDTest, UniversalNumbersMapToFDIQuadrantByQuadrant) {
  // Both ends of each run are checked, since the direction alternates: 1 to 8 fall from 18 to 11,
  // 9 to 16 rise from 21 to 28.
  const std::pair<int, int> cases[] = {
      {1, 18},  {8, 11},  {9, 21},  {16, 28}, {17, 38}, {24, 31}, {25, 41}, {32, 48},
      {33, 55}, {37, 51}, {38, 61}, {42, 65}, {43, 75}, {47, 71}, {48, 81}, {52, 85},
  };
  for (const auto& [universal, fdi] : cases) EXPECT_EQ(ToothID::ToFDI(universal), fdi) << universal;
}

TEST(ToothIDTest, NumbersOutsideTheTableAreLoggedButMinusOneIsNot) {
  CapturingLogSink log;
  EXPECT_EQ(ToothID::ToFDI(0), -1);
  EXPECT_EQ(ToothID::ToFDI(53), -1);
  EXPECT_TRUE(log.Contains(u"Input parameter error :0"));
  EXPECT_TRUE(log.Contains(u"Input parameter error :53"));
  const size_t logged = log.Records().size();
  EXPECT_EQ(ToothID::ToFDI(-1), -1);
  EXPECT_EQ(log.Records().size(), logged);
  ASSERT_FALSE(log.Records().empty());
  EXPECT_EQ(log.Records()[0].level, 2);
  EXPECT_EQ(log.Records()[0].tag, u"ToothID::ToFDI");
}

TEST(ToothIDTest, ListsBecomeFDIListsUnlessTheyAreOnesAlready) {
  CapturingLogSink log;
  const std::pair<const char*, const char*> cases[] = {
      {"FDI:11,12", "FDI:11,12"}, {"fdi:11", "fdi:11"}, {"8,9,x", "FDI:11,21"},
      {"1,2,33", "FDI:18,17,55"}, {"", "FDI:"},       {"60,0", "FDI:"},
  };
  for (const auto& [list, fdi] : cases) EXPECT_EQ(ToothID::ToFDIList(list), AnsiString(fdi)) << list;
  EXPECT_TRUE(log.Contains(u"Input parameter error :0")) << "the item x reads as 0";
}

}  // namespace
