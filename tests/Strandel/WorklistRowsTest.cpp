// Worklist rows built from answer items, with the device conversions and the two system settings.
#include <gtest/gtest.h>

#include "Strandel/Worklist.h"
#include "SysUtils/JSON.h"
#include "SysUtils/SysConfig.h"
#include "TempFolder.h"

namespace {

// Each test here turns one JSON answer item into a worklist row through LWorklist::GetInfoData,
// either plainly or with the Triage tag, and reads the row's cells by upper-case key. The module
// folder points at the test's own temporary folder while a test runs and is cleared afterwards.
// Tests that need a system setting write it before they build a row, and one such test changes the
// setting halfway to compare both outcomes.
class WorklistRowsTest : public ::testing::Test {
 protected:
  void SetUp() override { LSysConfig::SetModuleFolder(folder_.Wide("")); }
  void TearDown() override { LSysConfig::SetModuleFolder(u""); }

  void Setting(const char16_t* key, const char16_t* value) { GetSystemSettings().WriteString(u"Dicom Worklist", key, value); }
  // EXPECT_TRUE is used because the ASSERT macros cannot return from a function that yields a
  // value. A failed load is therefore reported, and the row is still built.
  LWorklistRow Row(const char16_t* json) {
    LJSON item;
    EXPECT_TRUE(item.Load(json));
    LWorklistRow row;
    LWorklist::GetInfoData(item, row);
    return row;
  }
  LWorklistRow TriageRow(const char16_t* json) {
    LJSON item;
    EXPECT_TRUE(item.Load(json));
    LWorklistRow row;
    LWorklist::GetInfoData(item, row, LWorklist::Triage{});
    return row;
  }

  TempFolder folder_;
};

// Part days round up: 30 hours are 1.25 days and give 2D, while exactly 24 hours give 1D. Ten
// minutes already count as one day, and an age in days passes unchanged.
TEST_F(WorklistRowsTest, EnglishAgesInHoursAndMinutesBecomeDays) {
  const std::pair<const char16_t*, const char16_t*> cases[] = {
      {u"30HH", u"2D"}, {u"24HH", u"1D"}, {u"48HH", u"2D"}, {u"10MM", u"1D"}, {u"7D", u"7D"}};
  for (const auto& [given, expected] : cases) {
    LJSON item;
    item["patientAgeEnglish"].SetString(WideString(given));
    LWorklistRow row;
    LWorklist::GetInfoData(item, row);
    EXPECT_EQ(row[u"PATIENTAGEENGLISH"], expected) << AnsiString(WideString(given)).c_str();
  }
  EXPECT_EQ(TriageRow(u"{\"PatientAgeEnglish\":\"30HH\"}")[u"PATIENTAGEENGLISH"], u"30HH") << "triage keeps it";
}

TEST_F(WorklistRowsTest, AgeRuleOnlyWithTheSettingOne) {
  // The number is padded to three digits and a missing unit becomes Y, so 25 gives 025Y. An empty
  // age stays empty instead of becoming 000Y.
  const std::pair<const char16_t*, const char16_t*> cases[] = {{u"25Y", u"025Y"}, {u"25", u"025Y"}, {u"", u""}};
  Setting(u"isXXXPatAge", u"1");
  for (const auto& [given, expected] : cases)
    EXPECT_EQ(Row((u"{\"patientage\":\"" + WideString(given) + u"\"}").c_str())[u"PATIENTAGE"], expected);
  EXPECT_EQ(TriageRow(u"{\"PatientAge\":\"5\"}")[u"PATIENTAGE"], u"005Y");
  // The value must be 1. With the text true the rule stays off and 25 comes through as it is.
  Setting(u"isXXXPatAge", u"true");
  EXPECT_EQ(Row(u"{\"patientage\":\"25\"}")[u"PATIENTAGE"], u"25");
}

TEST_F(WorklistRowsTest, AccessionNumberRuleTakesTheStudyId) {
  Setting(u"LimitAccessNoLenth", u"1");
  // Thirteen characters are cut to the first nine, not to twelve.
  EXPECT_EQ(Row(u"{\"AccessionNumber\":\"A1\",\"StudyID\":\"1234567890123\"}")[u"ACCESSIONNUMBER"], u"123456789");
  // The trailing blank goes before the length is judged, so the twelve digits that remain are kept
  // whole.
  EXPECT_EQ(Row(u"{\"AccessionNumber\":\"A1\",\"StudyID\":\"123456789012 \"}")[u"ACCESSIONNUMBER"], u"123456789012");
  // An empty accession number is not filled from the study ID, even with the rule on.
  EXPECT_EQ(Row(u"{\"AccessionNumber\":\"\",\"StudyID\":\"123\"}")[u"ACCESSIONNUMBER"], u"");
  Setting(u"LimitAccessNoLenth", u"0");
  EXPECT_EQ(Row(u"{\"AccessionNumber\":\"A1\",\"StudyID\":\"123\"}")[u"ACCESSIONNUMBER"], u"A1");
}

TEST_F(WorklistRowsTest, NamesUidsAndTrailingSpaces) {
  EXPECT_EQ(Row(u"{\"patientname\":\"W\"}")[u"PATIENTNAME"], u"W ");
  EXPECT_EQ(TriageRow(u"{\"patientname\":\"W  \"}")[u"PATIENTNAME"], u"W ");
  // Both member orders are tried, because the UID from the study part must win wherever it stands
  // in the item. An empty one must not displace the other.
  EXPECT_EQ(Row(u"{\"StudyInstanceUID\":\"1.1\",\"StudyUIDFromStudyPart\":\"2.2\"}")[u"STUDYINSTANCEUID"], u"2.2");
  EXPECT_EQ(Row(u"{\"StudyUIDFromStudyPart\":\"2.2\",\"StudyInstanceUID\":\"1.1\"}")[u"STUDYINSTANCEUID"], u"2.2");
  EXPECT_EQ(Row(u"{\"StudyUIDFromStudyPart\":\"\",\"StudyInstanceUID\":\"1.1\"}")[u"STUDYINSTANCEUID"], u"1.1");
  // A plain row has no such cell at all, so the key is counted. Triage rows do carry it.
  EXPECT_EQ(Row(u"{\"ModalityCode\":\"X\"}").count(u"MODALITYCODE"), 0u);
  EXPECT_EQ(Row(u"{\"Other\":\"a\",\"other\":\"b\"}")[u"OTHER"], u"a") << "the first value stays";
}

TEST_F(WorklistRowsTest, TriageFields) {
  // One StudyID fills two cells, the accession number and the study ID, while AccessionID keeps a
  // cell of its own.
  LWorklistRow row = TriageRow(u"{\"AccessionID\":\"early\",\"StudyID\":\"S9\",\"PatientNo\":\"P1\",\"StudyUID\":\"1.2\",\"ModalityCode\":\"X\"}");
  EXPECT_EQ(row[u"ACCESSIONNUMBER"], u"S9");
  EXPECT_EQ(row[u"ACCESSIONID"], u"early");
  EXPECT_EQ(row[u"STUDYID"], u"S9");
  EXPECT_EQ(row[u"PATIENTID"], u"P1");
  EXPECT_EQ(row[u"STUDYINSTANCEUID"], u"1.2");
  EXPECT_EQ(row[u"MODALITYCODE"], u"X");
}

TEST_F(WorklistRowsTest, CodesOfAGroupAreJoined) {
  // The same row goes through all three calls, since the codes add up in it. C1 gives "C1;", the
  // empty code adds nothing, and C2 makes it "C1;C2;".
  LWorklistRow row;
  for (const char16_t* json : {u"{\"ModalityCode\":\"C1\"}", u"{\"ModalityCode\":\"\"}", u"{\"ModalityCode\":\"C2\"}"}) {
    LJSON item;
    item.Load(json);
    LWorklist::GetCodeData(item, row);
  }
  EXPECT_EQ(row[u"MODALITYCODE"], u"C1;C2;");
}

}  // namespace
