// Worklist device parameter sets read from DcmConfig.ini fixtures.
#include <gtest/gtest.h>

#include "CapturingLogSink.h"
#include "Strandel/DcmWorklistParameter.h"
#include "SysUtils/IniFileConfig.h"
#include "TempFolder.h"

namespace {

// Checks how worklist device sets are read from ini text and looked up afterwards. The sets live
// in static state of LDcmWorklistParameter, so the fixture unloads them before and after each
// test. A test writes its text through Config, hands the result to LoadAll and reads back names,
// entries and tag paths. Looking a set up by name needs only the load, while the patient ID fields
// also need SelectDefault first.
class DcmWorklistParameterTest : public ::testing::Test {
 protected:
  void SetUp() override { LDcmWorklistParameter::Unload(); }
  void TearDown() override { LDcmWorklistParameter::Unload(); }

  // The reference lasts until the next call, which overwrites the ini file and destroys the
  // previous LIniFileConfig.
  LIniFileConfig& Config(const std::string& text) {
    TempFolder::WriteBytes(folder_.Path("DcmConfig.ini"), text);
    config_ = std::make_unique<LIniFileConfig>(folder_.Wide("DcmConfig.ini"));
    return *config_;
  }

  TempFolder folder_;
  std::unique_ptr<LIniFileConfig> config_;
};

TEST_F(DcmWorklistParameterTest, DefaultAloneHasNoEntriesAndEmptyNamesAreKept) {
  LDcmWorklistParameter::LoadAll(&Config("[Dicom Worklist\\Equipment]\nName=a||<Default>\n"));
  EXPECT_EQ(LDcmWorklistParameter::DeviceNames(), (std::vector<WideString>{u"a", u"", u"<Default>"}));
  const LDcmWorklistParameter* set = LDcmWorklistParameter::GetParameter(u"<Default>");
  ASSERT_NE(set, nullptr);
  EXPECT_FALSE(set->InsertStatus());
  EXPECT_TRUE(set->UpdateEntries().empty());
  EXPECT_TRUE(set->DeleteEntries().empty());
  EXPECT_NE(LDcmWorklistParameter::GetParameter(u""), nullptr);
  EXPECT_EQ(LDcmWorklistParameter::GetParameter(u"<default>"), nullptr) << "names compare case-sensitively";
}

TEST_F(DcmWorklistParameterTest, HexadecimalAndDecimalTagsAreOneTag) {
  // 0x00100020 is 16 * 65536 + 32 = 1048608, so both spellings name one tag.
  EXPECT_EQ(LDcmWorklistParameter::ParseTagPath(u"0x00100020"), LDcmWorklistParameter::ParseTagPath(u"1048608"));
  EXPECT_EQ(LDcmWorklistParameter::ParseTagPath(u"0x00400100|0x00400002|"), (std::vector<uint32_t>{0x00400100, 0x00400002}));
  // An empty or non-numeric part between separators still holds its place as 0, while the trailing
  // separator above adds no part.
  EXPECT_EQ(LDcmWorklistParameter::ParseTagPath(u"0x00400100||x"), (std::vector<uint32_t>{0x00400100, 0, 0}));
}

TEST_F(DcmWorklistParameterTest, EntriesInsertStatusAndPatientIdFields) {
  // The first Update line pairs three tags with three fields, and its path mixes hexadecimal and
  // decimal spellings.
  LDcmWorklistParameter::LoadAll(&Config(
      "[Dicom Worklist\\Equipment]\nName=<Default>|Other\n"
      "[Dicom Worklist\\<Default>\\Insert]\nstatus=true\n"
      "[Dicom Worklist\\<Default>\\Update]\n0x00400100|1048608|0x00400001=DB_PatientID|-|DB_AccessionNumber\n0x00080005=ISO 2022 IR 58\n"
      "[Dicom Worklist\\<Default>\\Delete]\n0x00081030=\n"
      "[Dicom Worklist\\Other\\Insert]\nstatus=1\n"
      "[Dicom Worklist\\Other\\Update]\n0x00080005=ISO_IR 192\n"));
  EXPECT_EQ(WorklistCharacterSet(), u"ISO 2022 IR 58") << "only the <Default> set names the character set";
  // This must be asked before SelectDefault below, which makes a set current.
  EXPECT_EQ(LDcmWorklistParameter::GetPatientIdFields(), nullptr) << "no set is current before a search selects one";
  LDcmWorklistParameter::SelectDefault();
  const LDcmWorklistParameter& set = LDcmWorklistParameter::Current();
  EXPECT_TRUE(set.InsertStatus());
  ASSERT_EQ(set.UpdateEntries().size(), 2u);
  ASSERT_EQ(set.DeleteEntries().size(), 1u);
  EXPECT_EQ(set.DeleteEntries()[0].path, std::vector<uint32_t>{0x00081030});
  const LStringList* fields = LDcmWorklistParameter::GetPatientIdFields();
  ASSERT_NE(fields, nullptr);
  // The whole field list of the first Update line comes back, "-" included, so the fields keep
  // their positions against the tags.
  EXPECT_EQ(fields->CommaText(), u"DB_PatientID,-,DB_AccessionNumber");
  EXPECT_FALSE(LDcmWorklistParameter::GetParameter(u"Other")->InsertStatus()) << "\"1\" is not true";
}

TEST_F(DcmWorklistParameterTest, MissingDefaultActsAsAnEmptySet) {
  LDcmWorklistParameter::LoadAll(&Config("[Dicom Worklist\\Equipment]\nName=Other\n"));
  LDcmWorklistParameter::SelectDefault();
  EXPECT_FALSE(LDcmWorklistParameter::Current().InsertStatus());
  EXPECT_TRUE(LDcmWorklistParameter::Current().UpdateEntries().empty());
  EXPECT_EQ(LDcmWorklistParameter::GetPatientIdFields(), nullptr);
}

TEST_F(DcmWorklistParameterTest, FailedLoadLeavesNothingAndTheNextLoadHasNoRepeatedNames) {
  // The Update line has one tag but two fields, so the second field has no tag to pair with and
  // the load throws.
  LIniFileConfig& bad = Config(
      "[Dicom Worklist\\Equipment]\nName=First|<Default>\n"
      "[Dicom Worklist\\<Default>\\Update]\n0x00080005=ISO 2022 IR 58|ISO_IR 100\n");
  try {
    LDcmWorklistParameter::LoadAll(&bad);
    FAIL() << "a field list longer than its tag path throws";
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "invalid LVector<T> subscript");
  }
  // The name list was readable before the bad entry, yet none of it may remain.
  EXPECT_TRUE(LDcmWorklistParameter::DeviceNames().empty());
  EXPECT_EQ(WorklistCharacterSet(), u"");

  LDcmWorklistParameter::LoadAll(&Config("[Dicom Worklist\\Equipment]\nName=First|<Default>\n"));
  // Names left by the failed load would show up here as repeats.
  EXPECT_EQ(LDcmWorklistParameter::DeviceNames(), (std::vector<WideString>{u"First", u"<Default>"}));
}

TEST_F(DcmWorklistParameterTest, ConcurrentFirstLoadsLoadOnce) {
  LIniFileConfig& config = Config("[Dicom Worklist\\Equipment]\nName=a|b|<Default>\n");
  std::vector<std::thread> threads;
  // A load that appended again would leave more than the three names, up to 24 for eight threads.
  for (int i = 0; i < 8; ++i) threads.emplace_back([&config] { LDcmWorklistParameter::LoadAll(&config); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(LDcmWorklistParameter::DeviceNames().size(), 3u);
}

}  // namespace
