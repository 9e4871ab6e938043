// Worklist responses built from a query identifier, a row and a device parameter set. With
// RESPONSE_OUT set (peer_worklist_response.sh), the ISO 2022 response is also written there for
// pydicom to decode.
#include <gtest/gtest.h>

#include <cstdlib>

#include "DicomSet/ValueRecord.h"
#include "Strandel/DcmWorklistParameter.h"
#include "Strandel/WorklistResponse.h"
#include "SysUtils/CodePage.h"
#include "SysUtils/FileStream.h"
#include "SysUtils/IniFileConfig.h"
#include "SysUtils/MemoryStream.h"
#include "SysUtils/Variant.h"
#include "TempFolder.h"

namespace {

using dicom::kItemTag;

std::unique_ptr<dicom::DIMSESetHandle> Query() {
  auto query = std::make_unique<dicom::DIMSESetHandle>("1.2.840.10008.1.2.1", "");
  query->AddElement(0x00080005);
  query->AddElement(0x00080050);
  query->AddElement(0x00081030)->SetValue(LVariant(u"asked"));
  query->AddElement(0x00100010)->SetValue(LVariant(u"*"));
  query->AddElement(0x00100020);
  LDicomElement* codes = query->AddElement(0x00321064)->AddChild(kItemTag);
  codes->AddChild(0x00080100);
  codes->AddChild(0x00080104);
  LDicomElement* step = query->AddElement(0x00400100)->AddChild(kItemTag);
  step->AddChild(0x00400002);
  step->AddChild(0x00400003);
  return query;
}

// The element's values, joined by backslashes.
std::string RawText(LDicomElement* element) {
  if (!element || element->GetValueCount() <= 0) return {};
  std::string text;
  element->First();
  for (int32_t i = 0; i < element->GetValueCount(); ++i, element->Next())
    text += (i ? "\\" : "") + element->GetValue().ToWideString().ToUtf8();
  element->First();
  return text;
}

// The bytes of the element as the response stores them: its tag and VR in Explicit VR Little Endian
// with the value's length (a short form), then the value.
std::string StoredElement(uint32_t tag, const char* vr, const std::string& value) {
  const size_t length = value.size() + value.size() % 2;
  return std::string{char(tag >> 16 & 0xFF), char(tag >> 24), char(tag & 0xFF), char(tag >> 8 & 0xFF), vr[0], vr[1],
                     char(length & 0xFF), char(length >> 8)} +
         value;
}

// The encoded response, where the stored bytes of the name can be found.
std::string Encoded(dicom::DIMSESetHandle& response) {
  LMemoryStream stream;
  response.SaveToStream(&stream);
  return std::string(reinterpret_cast<const char*>(stream.Memory()), stream.GetSize());
}

class WorklistResponseTest : public ::testing::Test {
 protected:
  // more: further update lines.
  LDcmWorklistParameter Set(const char* charset, const std::string& more = "") {
    TempFolder::WriteBytes(folder_.Path("DcmConfig.ini"),
                           std::string("[Dicom Worklist\\<Default>\\Insert]\nstatus=true\n"
                                       "[Dicom Worklist\\<Default>\\Update]\n") +
                               "0x00080005=" + charset + "\n" + more +
                               "0x00100010=DB_PatientName\n"
                               "0x00100020=DB_PatientID\n"
                               "0x00081030=DB_StudyDescription\n"
                               "0x00321064|0x00080100=DB_ModalityCode\n"
                               "0x00400100|0x00400002=DB_StudyDateTime\n"
                               "0x00400100|0x00400003=DB_StudyDateTime\n"
                               "0x00400100|0x00400001=DB_AETitle\n"
                               "[Dicom Worklist\\<Default>\\Delete]\n0x00081030=\n");
    LIniFileConfig config(folder_.Wide("DcmConfig.ini"));
    return LDcmWorklistParameter(&config, u"<Default>");
  }
  static LWorklistRow Row(const WideString& name) {
    return {{u"PATIENTNAME", name}, {u"PATIENTID", u"P7"}, {u"STUDYDESCRIPTION", u"Pano"},
            {u"MODALITYCODE", u"C1;C2;"}, {u"STUDYDATETIME", u"2024-03-05 09:30:15"}, {u"AETITLE", u"PANO1"}};
  }

  TempFolder folder_;
};

// Every component with Chinese characters, in every "="-group, is designated. A character outside
// GB 2312 is written as "?", never as GBK bytes behind the GB 2312 designation.
TEST_F(WorklistResponseTest, ChineseNamesTravelBetweenEscapesOnlyWithIso2022) {
  const auto gb = [](const char16_t* text) { return codepage::Encode(codepage::kGB18030, text); };
  const std::string gbName = gb(u"王小东");
  const std::string standardName = "Wang^Xiao=\x1b$)A" + gb(u"王") + "^\x1b$)A" + gb(u"小明") + "\x1b(B";
  struct Case {
    const char* charset;
    const char16_t* name;
    std::string stored;
    bool readBack = true;            // peers must decode it to the name (RESPONSE_OUT)
    const char* declared = nullptr;  // the response's (0008,0005) when not the configured one
  } cases[] = {
      {"ISO 2022 IR 58", u"王小东", "\x1b$)A" + gbName + "\x1b(B"},
      {"ISO 2022 IR 58", u"Smith", "Smith"},
      // With the default repertoire first, the designation must still precede the GB 2312 bytes.
      {"\\ISO 2022 IR 58", u"王小东", "\x1b$)A" + gbName + "\x1b(B"},
      {"ISO 2022 IR 6\\ISO 2022 IR 58", u"王小东", "\x1b$)A" + gbName + "\x1b(B"},
      {"ISO 2022 IR 6\\ISO 2022 IR 58", u"王 小东", "\x1b$)A" + codepage::Encode(codepage::kGB18030, u"王") + "^\x1b$)A" +
                                                      codepage::Encode(codepage::kGB18030, u"小东") + "\x1b(B"},
      {"ISO 2022 IR 58", u"Wang^Xiao=王^小明", standardName},
      {"\\ISO 2022 IR 58", u"Wang^Xiao=王^小明", standardName},
      {"ISO 2022 IR 6\\ISO 2022 IR 58", u"Wang^Xiao=王^小明", standardName},
      // A character beyond GB 2312 would become "?": the response goes in GB18030, declared.
      {"\\ISO 2022 IR 58", u"Long^Dragon=龘^小明", "Long^Dragon=" + gb(u"龘") + "^" + gb(u"小明"), false, "GB18030"},
      {"ISO 2022 IR 58", u"龘", gb(u"龘"), false, "GB18030"},
      {"ISO 2022 IR 58", u"王^喆", gb(u"王") + "^" + gb(u"喆"), false, "GB18030"},
      {"ISO 2022 IR 6\\ISO 2022 IR 58", u"李^䶮", gb(u"李") + "^" + gb(u"䶮"), false, "GB18030"},
      {"ISO 2022 IR 6\\ISO 2022 IR 58", u"周^龘", gb(u"周") + "^" + gb(u"龘"), false, "GB18030"},
      {"GB18030", u"王小东", gbName},
  };
  int written = 0;
  for (const Case& c : cases) {
    auto query = Query();
    std::unique_ptr<dicom::DIMSESetHandle> response(BuildWorklistResponse(*query, Row(c.name), Set(c.charset)));
    const std::string stored = std::string("\x10\x00\x10\x00PN", 6) + std::string(1, char(c.stored.size() + c.stored.size() % 2)) + std::string(1, '\0') + c.stored;
    EXPECT_NE(Encoded(*response).find(stored), std::string::npos) << c.charset;
    EXPECT_EQ(RawText(response->FindElement(0x00080005)), c.declared ? c.declared : c.charset);
    // The peer check reads one response per character-set form: RESPONSE_OUT-<n>.
    const char* out = std::getenv("RESPONSE_OUT");
    if (out && c.readBack && c.stored.find('\x1b') != std::string::npos) {
      LFileStream file(WideString(std::string(out) + "-" + std::to_string(written++)), CFile::modeCreate | CFile::modeWrite);
      response->SaveToStream(&file);
    }
  }
}

// Under both ISO 2022 forms every Chinese field is designated by the data set's own encoder, not
// only the patient's name: the doctor's name, the procedure's description at the top and in the
// scheduled step. A name whose last group is ASCII ends without a return to ASCII (which is
// active already); one that ends in Chinese characters returns to it.
TEST_F(WorklistResponseTest, EveryChineseFieldIsDesignatedUnderIso2022) {
  const auto gb = [](const char16_t* text) { return codepage::Encode(codepage::kGB18030, text); };
  const std::string more = "0x00080090=DB_DoctorName\n0x00321060=DB_Procedure\n0x00400100|0x00400007=DB_Procedure\n";
  struct Case {
    const char16_t* name;
    std::string storedName;
  } names[] = {
      {u"Zhang^San=张^三=zhang^san", "Zhang^San=\x1b$)A" + gb(u"张") + "^\x1b$)A" + gb(u"三") + "=zhang^san"},
      {u"王小东", "\x1b$)A" + gb(u"王小东") + "\x1b(B"},
  };
  int written = 0;
  for (const char* charset : {"ISO 2022 IR 58", "ISO 2022 IR 6\\ISO 2022 IR 58", "\\ISO 2022 IR 58"}) {
    for (const Case& c : names) {
      SCOPED_TRACE(std::string(charset) + " " + std::string(WideString(c.name).ToUtf8()));
      auto query = Query();
      query->AddElement(0x00080090);
      query->AddElement(0x00321060);
      LWorklistRow row = Row(c.name);
      row[u"DOCTORNAME"] = u"李^医生";
      row[u"PROCEDURE"] = u"全口曲面断层";
      std::unique_ptr<dicom::DIMSESetHandle> response(BuildWorklistResponse(*query, row, Set(charset, more)));
      EXPECT_EQ(RawText(response->FindElement(0x00080005)), charset);
      const std::string encoded = Encoded(*response);
      const std::string procedure = "\x1b$)A" + gb(u"全口曲面断层");
      for (const std::string& stored :
           {StoredElement(0x00100010, "PN", c.storedName), StoredElement(0x00080090, "PN", "\x1b$)A" + gb(u"李") + "^\x1b$)A" + gb(u"医生")),
            StoredElement(0x00321060, "LO", procedure), StoredElement(0x00400007, "LO", procedure)})
        EXPECT_NE(encoded.find(stored), std::string::npos) << stored;
      const char* out = std::getenv("RESPONSE_OUT");
      if (out) {
        LFileStream file(WideString(std::string(out) + "-fields-" + std::to_string(written++)), CFile::modeCreate | CFile::modeWrite);
        response->SaveToStream(&file);
      }
    }
  }
}

TEST_F(WorklistResponseTest, FieldsCodesDatesAndDeletes) {
  auto query = Query();
  std::unique_ptr<dicom::DIMSESetHandle> response(BuildWorklistResponse(*query, Row(u"Smith"), Set("ISO_IR 100")));
  EXPECT_EQ(Encoded(*response).find(std::string("\x08\x00\x30\x10", 4)), std::string::npos) << "removal runs before filling";
  EXPECT_EQ(RawText(response->FindElement(0x00100020)), "P7");
  LDicomElement* codes = response->FindElement(0x00321064);
  ASSERT_EQ(codes->GetChildCount(), 2) << "one item per code";
  EXPECT_EQ(RawText(codes->GetChildAt(0)->FindChild(0x00080100)), "C1");
  EXPECT_EQ(RawText(codes->GetChildAt(1)->FindChild(0x00080100)), "C2");
  EXPECT_NE(codes->GetChildAt(1)->FindChild(0x00080104), nullptr);
  LDicomElement* step = response->FindElement(0x00400100)->GetChildAt(0);
  EXPECT_EQ(RawText(step->FindChild(0x00400002)), "20240305");
  EXPECT_EQ(RawText(step->FindChild(0x00400003)), "093015");
  EXPECT_EQ(RawText(step->FindChild(0x00400001)), "PANO1") << "the insert status created the member";
}

// A case whose scheduled date is empty, absent or unreadable is answered without one, not with the
// zero date.
TEST_F(WorklistResponseTest, ACaseWithoutAReadableDateHasNoScheduledDate) {
  for (const char16_t* date : std::initializer_list<const char16_t*>{u"", u"   ", u"soon", nullptr}) {
    SCOPED_TRACE(date ? WideString(date).ToUtf8() : "absent");
    LWorklistRow row = Row(u"Smith");
    if (date)
      row[u"STUDYDATETIME"] = date;
    else
      row.erase(u"STUDYDATETIME");
    auto query = Query();
    std::unique_ptr<dicom::DIMSESetHandle> response(BuildWorklistResponse(*query, row, Set("ISO_IR 100")));
    LDicomElement* step = response->FindElement(0x00400100)->GetChildAt(0);
    EXPECT_EQ(RawText(step->FindChild(0x00400002)), "");
    EXPECT_EQ(RawText(step->FindChild(0x00400003)), "");
    EXPECT_EQ(Encoded(*response).find("1899"), std::string::npos);
  }
}

TEST_F(WorklistResponseTest, PathShorterThanTheWalkThrows) {
  auto query = Query();
  LStringList fields;
  fields.Add(u"x");
  // (0010,0010) matches the first tag, the step sequence then the second: its items need a third.
  EXPECT_THROW(ApplyRowToResponse(*query, {}, LVector<uint32_t>{0x00100010, 0x00400100}, fields), std::out_of_range);
}

}  // namespace
