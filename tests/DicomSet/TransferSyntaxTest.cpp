#include <gtest/gtest.h>

#include <stdexcept>

#include "DicomSet/TransferSyntax.h"
#include "DicomSet/UIDs.h"

using dicom::TS;

namespace {

struct Row {
  const char* uid;
  bool explicitVR, bigEndian, deflated, encapsulated, rle, j2k, lossless;
};

// The predicate table for every accepted syntax.
constexpr Row kSyntaxRows[] = {
    {"1.2.840.10008.1.2", false, false, false, false, false, false, false},
    {"1.2.840.10008.1.2.1", true, false, false, false, false, false, false},
    {"1.2.840.10008.1.2.1.99", true, false, true, false, false, false, false},
    {"1.2.840.10008.1.2.2", true, true, false, false, false, false, false},
    {"1.2.840.10008.1.2.5", true, false, false, true, true, false, true},
    {"1.2.840.10008.1.2.4.50", true, false, false, true, false, false, false},
    {"1.2.840.10008.1.2.4.51", true, false, false, true, false, false, false},
    {"1.2.840.10008.1.2.4.56", true, false, false, true, false, false, false},
    {"1.2.840.10008.1.2.4.57", true, false, false, true, false, false, true},
    {"1.2.840.10008.1.2.4.70", true, false, false, true, false, false, true},
    {"1.2.840.10008.1.2.4.80", true, false, false, true, false, false, true},
    {"1.2.840.10008.1.2.4.81", true, false, false, true, false, false, false},
    {"1.2.840.10008.1.2.4.90", true, false, false, true, false, true, true},
    {"1.2.840.10008.1.2.4.91", true, false, false, true, false, true, false},
};

void ExpectRow(const LTransferSyntax& ts, const Row& r) {
  // Through the interface, as the readers and writers ask.
  EXPECT_EQ(ts.IsExplicitVR(), r.explicitVR) << r.uid;
  EXPECT_EQ(ts.IsBigEndian(), r.bigEndian) << r.uid;
  EXPECT_EQ(ts.IsDeflated(), r.deflated) << r.uid;
  EXPECT_EQ(ts.IsEncapsulated(), r.encapsulated) << r.uid;
  EXPECT_EQ(ts.IsRLE(), r.rle) << r.uid;
  EXPECT_EQ(ts.IsJpeg2000(), r.j2k) << r.uid;
  EXPECT_EQ(ts.IsLossless(), r.lossless) << r.uid;
}

std::string ErrorOf(const AnsiString& uid) {
  try {
    TS ts(uid);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(accepted)";
}

}  // namespace

TEST(TransferSyntax, PredicatesOfEveryAcceptedSyntax) {
  for (const Row& r : kSyntaxRows) {
    const TS ts(r.uid);
    EXPECT_EQ(ts.GetUID(), r.uid);
    ExpectRow(ts, r);
  }
}

TEST(TransferSyntax, RejectsOtherUIDs) {
  EXPECT_EQ(ErrorOf(dicom::uid::MPEG2MPML), "Syntax not recognised.1.2.840.10008.1.2.4.100");
  EXPECT_EQ(ErrorOf(""), "Syntax not recognised.");
  EXPECT_EQ(ErrorOf("1.2.840.10008.1.2 "), "Syntax not recognised.1.2.840.10008.1.2 ");
  EXPECT_EQ(ErrorOf("1.2.840.10008.1.20"), "Syntax not recognised.1.2.840.10008.1.20");
  EXPECT_EQ(ErrorOf(AnsiString("1.2.840.10008.1.2.1\0", 20)), "(accepted)");
}

TEST(TransferSyntax, SetUIDSkipsTheCheck) {
  TS ts(dicom::uid::ExplicitVRLittleEndian);
  ts.SetUID("");
  ExpectRow(ts, {"", true, false, false, false, false, false, false});
  ts.SetUID(dicom::uid::MPEG2MPML);
  ExpectRow(ts, {"mpeg2", true, false, false, false, false, false, false});
  // A NUL pad still compares equal, so the predicates see the syntax.
  ts.SetUID(AnsiString("1.2.840.10008.1.2\0", 18));
  EXPECT_FALSE(ts.IsExplicitVR());
}

TEST(TransferSyntax, CopiesAreIndependent) {
  TS a(dicom::uid::RLELossless);
  TS b = a;
  b.SetUID(dicom::uid::ExplicitVRBigEndian);
  EXPECT_TRUE(a.IsRLE());
  EXPECT_TRUE(b.IsBigEndian());
}
