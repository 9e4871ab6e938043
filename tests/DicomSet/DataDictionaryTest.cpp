#include <gtest/gtest.h>

#include <map>

#include "DicomSet/CharsetTerms.h"
#include "DicomSet/DataDictionary.h"
#include "DicomSet/UIDNames.h"
#include "DicomSet/UIDs.h"
#include "DicomSet/VR.h"

using namespace dicom;

TEST(VRCode, FirstLetterInLowByte) {
  EXPECT_EQ(vr::OB, 0x424F);
  EXPECT_EQ(VR("PN"), vr::PN);
}

TEST(TagText, UpperCaseHexWithComma) {
  EXPECT_EQ(TagToString(0x7FE00010), "7FE0,0010");
  EXPECT_EQ(TagToString(0x0011510D), "0011,510D");
  EXPECT_EQ(TagToString(0), "0000,0000");
}

TEST(DataDictionary, VRLookups) {
  const struct {
    uint32_t tag;
    uint16_t vr;
  } cases[] = {
      {0x00100010, vr::PN}, {0x60043000, vr::OW}, {0x00091001, vr::UN}, {0x00186000, vr::DS},
      {0x00000000, vr::UL}, {0x00000100, vr::US}, {0x00000901, vr::AT}, {0x00000902, vr::LO},
      {0x7FE00010, vr::OW}, {0x60003000, vr::OW}, {0x601E3000, vr::OW}, {0x00283006, vr::SS},
      {0x00281201, vr::OW}, {0x00280106, vr::US}, {0x54001010, vr::OB}, {0xFFFCFFFC, vr::OB},
      {0xFFFEE000, vr::SQ}, {0x00115000, vr::LO}, {0x00116000, vr::OB}, {0x00117000, vr::DS},
      // Odd groups and groups beyond 601E are not overlay repeats.
      {0x60013000, vr::UN}, {0x60203000, vr::UN}, {0xFFFFFFFF, vr::UN},
  };
  for (const auto& c : cases) EXPECT_EQ(GetTagVR(c.tag), c.vr) << TagToString(c.tag);
}

TEST(DataDictionary, Names) {
  EXPECT_EQ(GetTagName(0x0011510D), "TrueOfClinic");
  EXPECT_EQ(GetTagName(0x00091001), "(0009,1001)");
  // The overlay folding is for the VR only.
  EXPECT_EQ(GetTagName(0x60023000), "(6002,3000)");
  EXPECT_EQ(GetTagName(0x60003000), "OverlayData");
  EXPECT_EQ(GetTagName(0x00100010), "Patient'sName");
  EXPECT_EQ(GetTagName(0x00041130), "File-setID");
  EXPECT_EQ(GetTagName(0x00041200), "OffsetoftheFirstDirectoryRecordoftheRootDirectoryEntity");
  EXPECT_EQ(GetTagName(0x54001010), "Waveform Data");
  EXPECT_EQ(GetTagName(0x0008002A), "Acquisition DateTime");
  EXPECT_EQ(GetTagName(0xFFFCFFFC), "DataSetTrailingPadding");
  EXPECT_EQ(GetTagName(0xFFFEE000), "Item");
  EXPECT_EQ(GetTagName(0x00080000), "GroupLength");
  EXPECT_EQ(GetTagName(0xFFFFFFFF), "(FFFF,FFFF)");  // the end row is no entry
}

TEST(DataDictionary, RowsPerGroup) {
  std::map<uint32_t, int> rows;
  const auto table = DictionaryRows();
  ASSERT_FALSE(table.empty());
  EXPECT_EQ(table.back().tag, 0xFFFFFFFFu);
  EXPECT_EQ(table.back().vr, vr::UN);
  for (size_t i = 0; i + 1 < table.size(); ++i) ++rows[table[i].tag >> 16];
  // Rows per group; group 6000 holds every overlay element the registry defines (40) and its
  // group length, and group 0011 holds its 48 private tags once each. Groups 0008, 0010, 0018,
  // 0020, 0060 and 5200 grew, and 0012, 0042, 0062, 0100, 0400 and FFFA came in, to hold every element
  // of the image objects received, the query return keys and the elements the system names.
  const std::map<uint32_t, int> expected = {
      {0x0000, 24}, {0x0002, 10}, {0x0004, 19}, {0x0008, 115}, {0x0010, 46}, {0x0011, 48},
      {0x0012, 15}, {0x0018, 316}, {0x0020, 71}, {0x0042, 1}, {0x0062, 5}, {0x0100, 4}, {0x0400, 9}, {0x0028, 71}, {0x0032, 26}, {0x0038, 22}, {0x003A, 35},
      {0x0040, 154}, {0x0050, 9}, {0x0054, 78}, {0x0060, 8}, {0x0070, 59}, {0x0088, 8},
      {0x2000, 15}, {0x2010, 18}, {0x2020, 8}, {0x2030, 3}, {0x2040, 8}, {0x2050, 3},
      {0x2100, 11}, {0x2110, 5}, {0x2120, 3}, {0x2130, 9}, {0x3002, 17}, {0x3004, 22},
      {0x3006, 44}, {0x300A, 224}, {0x300C, 25}, {0x300E, 4}, {0x4008, 28}, {0x5000, 26},
      {0x5200, 3}, {0x5400, 7}, {0x6000, 41}, {0x7FE0, 2}, {0xFFFA, 1}, {0xFFFC, 1}, {0xFFFE, 1},
  };
  EXPECT_EQ(rows, expected);
}

// Common standard sequences are known, so implicit VR reads them as sequences.
TEST(DataDictionary, CommonSequencesAreSQ) {
  for (uint32_t tag : {0x00081110u, 0x00081120u, 0x00081140u, 0x00081032u, 0x00081084u, 0x00082218u, 0x00283010u,
                       0x00400100u, 0x00400275u, 0x52009229u, 0x52009230u})
    EXPECT_EQ(GetTagVR(tag), vr::SQ) << TagToString(tag);
}

TEST(DataDictionary, GroupLengthsAreUL) {
  for (const DictEntry& row : DictionaryRows())
    if ((row.tag & 0xFFFF) == 0 && row.tag != 0xFFFFFFFF) {
      EXPECT_EQ(row.vr, vr::UL) << TagToString(row.tag);
      EXPECT_STREQ(row.keyword, "GroupLength") << TagToString(row.tag);
    }
}

TEST(VRText, KnownAndUnknownCodes) {
  EXPECT_EQ(VRToString(vr::UT), "UT");
  EXPECT_EQ(VRToString(vr::OB), "OB");
  // The later VRs are known too, so data sets that use them keep their VR in dumps.
  EXPECT_EQ(VRToString(vr::OF), "OF");
  EXPECT_EQ(VRToString(vr::UC), "UC");
  EXPECT_EQ(VRToString(MakeVR('Z', 'Z')), "");
  EXPECT_EQ(VRToString(0), "");
}

TEST(CharsetTerms, Descriptions) {
  EXPECT_EQ(GetCharsetDescription("ISO_IR 100"), "Latin alphabet No. 1");
  EXPECT_EQ(GetCharsetDescription("GB18030"), "China");
  EXPECT_EQ(GetCharsetDescription("ISO 2022 IR 149"), "Korean");
  EXPECT_EQ(GetCharsetDescription("ISO 2022 IR 58"), "");
  EXPECT_EQ(GetCharsetDescription(""), "");
  EXPECT_EQ(GetCharsetDescription(AnsiString("GB18030\0", 8)), "China");
  EXPECT_EQ(GetCharsetDescription("GB18030 "), "");
}

TEST(UIDNames, Lookups) {
  EXPECT_EQ(GetUIDName(uid::JPEGLosslessSV1), "JPEG Lossless, Non-Hierarchical,First-Order Prediction)");
  EXPECT_EQ(GetUIDName("1.2.3"), "1.2.3(Unknown)");
  EXPECT_EQ(GetUIDName(""), "None");
  EXPECT_EQ(GetUIDName(uid::Verification), "Verification SOP Class");
  EXPECT_EQ(GetUIDName(uid::PresentationLUT), "Print Presentation LUT SOP Class");
  EXPECT_EQ(GetUIDName(uid::DigitalIntraOralXRayImageStorageForPresentation),
            "Digital Intra-oral X-Ray Image Storage - For Presentation");
  // C-string comparison: a NUL pad matches, a space pad does not.
  EXPECT_EQ(GetUIDName(AnsiString("1.2.840.10008.1.2\0", 18)), "Implicit VR Little Endian");
  EXPECT_EQ(GetUIDName("1.2.840.10008.1.2 "), "1.2.840.10008.1.2 (Unknown)");
  // Prefixes of known UIDs are not matches.
  EXPECT_EQ(GetUIDName("1.2.840.10008.1"), "1.2.840.10008.1(Unknown)");
}

TEST(UIDConstants, TableOrderAndCount) {
  EXPECT_EQ(uid::kUIDCount, 141u);
  EXPECT_STREQ(uid::kAllUIDs[0], "1.2.840.10008.1.1");
  EXPECT_STREQ(uid::kAllUIDs[1], "1.2.840.10008.1.2");
  EXPECT_STREQ(uid::kAllUIDs[135], "1.2.840.10008.1.20");
  EXPECT_STREQ(uid::kAllUIDs[140], "1.2.840.113619.7.2");
  std::map<std::string, int> seen;
  for (const char* u : uid::kAllUIDs) EXPECT_EQ(++seen[u], 1) << u;
}
