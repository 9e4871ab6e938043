// The received object's message (3510) and journal line: a line written by an earlier run is read
// member by member, and the record writes the same text again, so journals left by any run still
// replay and compare equal.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "Strandel/ReceivedObject.h"
#include "SysUtils/JSON.h"

namespace {

std::string Utf8(const LJSON& message) { return std::string(message.ToStringUTF8().c_str()); }

// A message as the intake wrote it before the record existed: the request's folders, the
// analysis's members in its order, then the announcement.
void WriteAsBefore(LJSON& message, bool forwarding, bool withMode) {
  struct Text {
    const char* key;
    const char16_t* value;
  };
  const auto put = [&message](std::initializer_list<Text> texts) {
    for (const Text& text : texts) message[text.key].SetString(WideString(text.value));
  };
  message["tempdir"].SetString(WideString(u"/run/shared/"));
  if (forwarding) message["transferdir"].SetString(WideString(u"/run/transfer/"));
  message["CloudFlag"].SetString(WideString(u""));
  message["fileSize"].SetUInt(4000000000u);
  put({{"StudyUID", u"1.2.3"}, {"SeriesUID", u"1.2.3.4"}, {"SopUID", u"1.2.3.4.5"}, {"Modality", u"CT"},
       {"Manufacturer", u"Maker"}, {"BodyPart", u"JAW"}, {"PositionerType", u""}});
  message["isAXIAL"].SetBool(true);
  put({{"PatientName", u"王^小明"}, {"PatientSex", u"M"}, {"PatientID", u"P1"}, {"AccessionNumber", u"A1"},
       {"PatientAge", u"42"}, {"BirthDate", u"1984-01-02 00:00:00"}, {"StudyDatetime", u"2026-12-15 10:11:12"}});
  message["command"].SetInt(3510);
  message["file"].SetString(WideString(u"/run/dicom/1.2.3.4.5.7.9.dcm"));
  if (withMode) message["UploadMode"].SetInt(1);
}

}  // namespace

TEST(ReceivedObjectTest, ReadsAndWritesTheLinesOfEarlierRuns) {
  struct Case {
    bool forwarding, withMode;
  };
  for (const Case c : {Case{true, true}, Case{false, true}, Case{false, false}}) {
    SCOPED_TRACE(std::to_string(c.forwarding) + std::to_string(c.withMode));
    LJSON before;
    WriteAsBefore(before, c.forwarding, c.withMode);
    LJSON line;
    ASSERT_TRUE(line.LoadUtf8(Utf8(before).c_str()));

    const LReceivedObject object = LReceivedObject::FromJSON(line);
    EXPECT_EQ(object.tempdir, u"/run/shared/");
    EXPECT_EQ(object.transferdir, c.forwarding ? u"/run/transfer/" : u"");
    EXPECT_EQ(object.fileSize, 4000000000u);
    EXPECT_EQ(object.StudyUID, u"1.2.3");
    EXPECT_EQ(object.SeriesUID, u"1.2.3.4");
    EXPECT_EQ(object.SopUID, u"1.2.3.4.5");
    EXPECT_EQ(object.Modality, u"CT");
    EXPECT_TRUE(object.isAXIAL);
    EXPECT_EQ(object.PatientName, u"王^小明");
    EXPECT_EQ(object.StudyDatetime, u"2026-12-15 10:11:12");
    EXPECT_EQ(object.file, u"/run/dicom/1.2.3.4.5.7.9.dcm");
    EXPECT_EQ(object.UploadMode.has_value(), c.withMode);

    LJSON again;
    object.ToJSON(again);
    EXPECT_EQ(Utf8(again), Utf8(before));
  }
}

// The parts go after what the message holds, and a member it holds keeps its place: the analysis
// adds its members to the request, the intake its announcement to the analysis's message.
TEST(ReceivedObjectTest, PartsFollowWhatTheMessageHolds) {
  LJSON before;
  WriteAsBefore(before, true, true);

  LReceivedObject object = LReceivedObject::FromJSON(before);
  LJSON built;
  object.ToJSON(built, LReceivedObject::kRequest);
  built["Modality"].SetString(WideString(u"CT"));  // an analysis step that names it early
  object.ToJSON(built, LReceivedObject::kCloudFlag);
  object.ToJSON(built, LReceivedObject::kAnalysis);
  object.ToJSON(built, LReceivedObject::kAnnouncement);
  const std::string text = Utf8(built);
  EXPECT_LT(text.find("\"Modality\""), text.find("\"CloudFlag\""));
  EXPECT_LT(text.find("\"StudyDatetime\""), text.find("\"command\""));
  EXPECT_EQ(text.find("\"Modality\"", text.find("\"Modality\"") + 1), std::string::npos);

  // A message without the members reads as empty ones.
  LJSON empty;
  const LReceivedObject none = LReceivedObject::FromJSON(empty);
  EXPECT_TRUE(none.file.empty());
  EXPECT_EQ(none.fileSize, 0u);
  EXPECT_FALSE(none.isAXIAL);
  EXPECT_FALSE(none.UploadMode.has_value());
}
