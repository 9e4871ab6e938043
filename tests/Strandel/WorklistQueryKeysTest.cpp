// The keys of a device's worklist query as they arrive on the wire: a DICOM worklist server is
// asked with the very keys the device sent; the web sources get them cleaned.
#include <gtest/gtest.h>

#include <string>

#include "../../DicomService/WorklistIdentifier.h"
#include "../../Strandel/Worklist/WorklistQueryKeys.h"
#include "DicomSet/DIMSESetHandle.h"
#include "DicomSet/ValueRecord.h"
#include "SysUtils/MemoryStream.h"
#include "SysUtils/Variant.h"
#include "TestUids.h"

namespace {

constexpr uint32_t kName = 0x00100010, kStep = 0x00400100, kModality = 0x00080060, kDate = 0x00400002;

// A data set as the other side decodes it (the decoded set reads from the wire's bytes).
struct OnTheWire {
  OnTheWire(dicom::DIMSESetHandle& set, const char* syntax) {
    set.SaveToStream(&wire);
    decoded = std::make_unique<dicom::DIMSESetHandle>(&wire, syntax, "");
  }
  // The bytes of a top-level key, or of one in the first scheduled step.
  std::string Raw(uint32_t tag, bool inStep = false) {
    LDicomElement* element = inStep ? decoded->FindElement(kStep)->GetChildAt(0)->FindChild(tag) : decoded->FindElement(tag);
    if (!element || !element->GetData()) return "";
    std::string text(reinterpret_cast<const char*>(element->GetData()), element->GetDataLength());
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
    return text;
  }
  LMemoryStream wire{8192};
  std::unique_ptr<dicom::DIMSESetHandle> decoded;
};

LVariant Date(const char* text) {
  if (!*text) return LVariant("");
  const std::string t(text);
  return LVariant(LDateTime(std::stoi(t.substr(0, 4)), std::stoi(t.substr(4, 2)), std::stoi(t.substr(6, 2)), 0, 0, 0));
}

}  // namespace

TEST(WorklistQueryKeys, ADicomServerIsAskedWithTheKeysTheDeviceSent) {
  const struct {
    const char* charset;
    const char16_t* name;
    const char* modality;
    std::vector<const char*> dates;  // one date, or a range's two ends ("" open)
    const char* wireDates;
  } cases[] = {
      {"", u"WANG*", "CT", {"20261201", ""}, "20261201-"},
      {"", u"", "", {"", "20261205"}, "-20261205"},
      {"", u"LI^NA", "DX", {"20261201", "20261203"}, "20261201-20261203"},
      {"", u"", "", {"20261205"}, "20261205"},
      {"", u"", "", {}, ""},
      {"ISO_IR 192", u"王*", "PX", {}, ""},
      {"ISO_IR 192", u"王^喆", "", {"20261130"}, "20261130"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wireDates);
    dicom::DIMSESetHandle device(kExplicit, "");
    if (*c.charset) device.AddElement(0x00080005)->SetValue(LVariant(c.charset));
    device.AddElement(kName)->SetValue(LVariant(WideString(c.name)));
    device.AddElement(0x00100020);
    LDicomElement* step = device.AddElement(kStep)->AddChild(dicom::kItemTag);
    step->AddChild(kModality)->SetValue(LVariant(c.modality));
    LVector<LVariant> dates;
    for (const char* date : c.dates) dates.push_back(Date(date));
    LDicomElement* start = step->AddChild(kDate);
    if (!dates.empty()) start->SetValues(dates);
    OnTheWire sent(device, kExplicit);
    ASSERT_EQ(sent.Raw(kDate, true), c.wireDates) << "the device's query as written";

    const LDcmWorklistFilter filter = worklist::DeviceFilter(*sent.decoded);
    dicom::DIMSESetHandle identifier(kExplicit, "");
    dicomservice::BuildWorklistIdentifier(identifier, filter, "");
    OnTheWire asked(identifier, kExplicit);
    EXPECT_EQ(asked.Raw(kName), sent.Raw(kName));
    EXPECT_EQ(asked.Raw(kModality, true), sent.Raw(kModality, true));
    EXPECT_EQ(asked.Raw(kDate, true), c.wireDates);
    EXPECT_EQ(asked.Raw(0x00080005), *c.charset ? "ISO_IR 192" : "") << "text beyond ASCII goes in UTF-8, declared";

    // The web sources keep their cleaned keys: no wildcards, dates as a begin.
    const worklist::QueryKeys keys = worklist::ReadKeys(*sent.decoded);
    EXPECT_FALSE(keys.patientName.Contains(u"*"));
  }
}
