// The worklist query identifier and the flat record made of an answer.
#include <gtest/gtest.h>

#include <string>

#include "../../DicomService/WorklistIdentifier.h"
#include "DicomSet/DIMSESetHandle.h"
#include "SysUtils/MemoryStream.h"
#include "SysUtils/Variant.h"
#include "TestUids.h"

namespace {

// Drops trailing spaces and NULs because DICOM pads a value to an even length: the 17 characters
// of "20240301-20240315" travel as 18. A missing element and one without data both give "", so a
// check that an element is present has to be made separately.
std::string Raw(LDicomElement* element) {
  if (!element || !element->GetData()) return "";
  std::string text(reinterpret_cast<const char*>(element->GetData()), element->GetDataLength());
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
  return text;
}

}  // namespace

TEST(WorklistIdentifier, ScheduledDateIsOneDateARangeOrEmpty) {
  struct Case {
    const char16_t* begin;
    const char16_t* end;
    const char* sent;
  };
  // An open end keeps its hyphen, so an end date alone is sent as "-20240315", while a begin date
  // alone is sent as a single date with no hyphen.
  for (const Case& c : {Case{u"2024-03-01", u"", "20240301"}, Case{u"2024-03-01", u"2024-03-15", "20240301-20240315"},
                        Case{u"", u"2024-03-15", "-20240315"}, Case{u"", u"", ""}}) {
    LDcmWorklistFilter filter;
    filter.BeginDate = c.begin;
    filter.EndDate = c.end;
    filter.PatientID = u"PID7";
    filter.Modality = u"DX";
    dicom::DIMSESetHandle identifier("1.2.840.10008.1.2", "");
    dicomservice::BuildWorklistIdentifier(identifier, filter, "GB18030");
    // What goes on the wire, read back.
    LMemoryStream wire(8192);
    identifier.SaveToStream(&wire);
    // The bytes carry no mark of their syntax, so the reader has to be given the one the
    // identifier was built with.
    dicom::DIMSESetHandle sent(&wire, "1.2.840.10008.1.2", "");
    // The date and modality keys sit in the first item of the scheduled step sequence, not at the
    // top level as the patient keys do.
    LDicomElement* step = sent.FindElement(0x00400100)->GetChildAt(0);
    ASSERT_TRUE(step);
    EXPECT_EQ(Raw(step->FindChild(0x00400002)), c.sent) << c.sent;
    EXPECT_EQ(Raw(step->FindChild(0x00080060)), "DX");
    EXPECT_TRUE(step->FindChild(0x00400008));
    EXPECT_EQ(Raw(sent.FindElement(0x00100020)), "PID7");
    EXPECT_EQ(Raw(sent.FindElement(0x00080005)), "GB18030");
    EXPECT_TRUE(sent.FindElement(0x00321064));
    EXPECT_TRUE(sent.FindElement(0x00100010));  // present and empty: a return key
    EXPECT_EQ(Raw(sent.FindElement(0x00100010)), "");
  }
}

TEST(WorklistItem, AgeRuleAndTheFieldsFoundAnywhereInTheAnswer) {
  // A fixed day keeps the ages computed from birth dates the same whenever the test runs.
  const LDateTime today(2025, 6, 1, 0, 0, 0);
  struct Case {
    const char* age;
    const char* birth;
    const char16_t* expected;
  };
  // Birth dates 400, 45 and 10 days before `today`, which give 1Y, 1M and 10D. The strings are
  // named because the cases keep only their `c_str()` pointers.
  const std::string in400 = "20240427", in45 = "20250417", in10 = "20250522";
  // A bare "34" gains its unit and "034Y" passes unchanged. An age of "0" counts as none, so the
  // birth date decides.
  for (const Case& c : {Case{"34", "", u"34Y"}, Case{"034Y", "", u"034Y"}, Case{"", in400.c_str(), u"1Y"},
                        Case{"", in45.c_str(), u"1M"}, Case{"0", in10.c_str(), u"10D"}, Case{"", "", u""}}) {
    dicom::DIMSESetHandle answer(kExplicit, "");
    answer.AddElement(0x00100020)->SetValue(LVariant("PID1"));
    // An empty text leaves the element out of the answer altogether, rather than adding it with no
    // value.
    if (*c.birth) answer.AddElement(0x00100030)->SetValue(LVariant(c.birth));
    if (*c.age) answer.AddElement(0x00101010)->SetValue(LVariant(c.age));
    answer.AddElement(0x00321060)->SetValue(LVariant("Pano"));
    LDicomElement* step = answer.AddElement(0x00400100)->AddChild(0xFFFEE000);
    step->AddChild(0x00080060)->SetValue(LVariant("DX"));
    step->AddChild(0x00400003)->SetValue(LVariant("093000"));
    step->AddChild(0x00400002)->SetValue(LVariant("20240305"));
    // Added without a value, so that it competes with the "Pano" set at the top level.
    step->AddChild(0x00400007);
    // As it arrives: decoded from the wire.
    LMemoryStream wire(8192);
    answer.SaveToStream(&wire);
    dicom::DIMSESetHandle received(&wire, kExplicit, "");
    LDcmWorklistItem item;
    dicomservice::ReadWorklistItem(received, item, today);
    EXPECT_EQ(item.PatientAge, WideString(c.expected)) << c.age << "/" << c.birth;
    EXPECT_EQ(item.PatientID, WideString(u"PID1"));
    EXPECT_EQ(item.Modality, WideString(u"DX"));
    // Joined from two elements of the step, the date 20240305 and the time 093000.
    EXPECT_EQ(item.ScheduledDateTime, WideString(u"2024-03-05 09:30:00"));
    EXPECT_EQ(item.Protocol, WideString(u"Pano"));  // the empty step description does not replace it
    EXPECT_TRUE(item.BodyPart.empty());
  }
}
