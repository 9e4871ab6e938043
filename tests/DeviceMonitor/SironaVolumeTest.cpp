/*
 * Lays out small CT volume exports, converts them with LMonitorDev::SironaCT2Dcm and reads the
 * written slices back with dcmdjpeg, dcmdump and pydicom. MakeExport writes the XML files and the
 * slices, Convert calls the monitor that SetUp started, and the tests then look at the shared
 * folder and the log records. Checked are the values and pixels of a good volume in both slice
 * orders, the refusals with their texts, and the UIDs derived from unusable ids. Conversions add
 * to the same shared folder, so a test that converts repeatedly has to empty it in between.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include "CapturingLogSink.h"
#include "ConverterTestSupport.h"
#include "DicomSet/DerivedUid.h"
#include "MonitorFolders.h"
#include "SpecialEntry.h"
#include "Strandel/MonitorDev.h"
#include "TempFolder.h"

namespace {

namespace fs = std::filesystem;
using namespace converter_test;

// The volume's parameter file, with the values a test changes.
struct Params {
  // Kept as text and put into the XML as they stand, so a test can set a value of any form. Width
  // and height, the three voxel sizes and the three centre values all differ, so a mixed-up axis
  // shows in the results.
  std::string width = "64", height = "48", count = "120";
  std::string vx = "0.125", vy = "0.25", vz = "0.3";
  std::string cx = "10.5", cy = "-3.25", cz = "12.5";
  std::string slope = "0.5", intercept = "-1024.5";
  std::string bitsStored = "12", bitsAllocated = "16";

  std::string Xml() const {
    return "<?xml version=\"1.0\"?><Volume><LibParams><TimeStamp>20190521102233</TimeStamp><VolSizeX>" + width +
           "</VolSizeX><VolSizeY>" + height + "</VolSizeY><VolSizeZ>" + count + "</VolSizeZ><VoxelSizeX>" + vx +
           "</VoxelSizeX><VoxelSizeY>" + vy + "</VoxelSizeY><VoxelSizeZ>" + vz + "</VoxelSizeZ><CenterX>" + cx +
           "</CenterX><CenterY>" + cy + "</CenterY><CenterZ>" + cz + "</CenterZ><RescaleSlope>" + slope +
           "</RescaleSlope><RescaleIntercept>" + intercept + "</RescaleIntercept><BitsStored>" + bitsStored +
           "</BitsStored><BitsAllocated>" + bitsAllocated + "</BitsAllocated></LibParams></Volume>";
  }
};

// The bytes of the last name are UTF-8, spelled out so that they do not depend on the encoding of
// this source. The id "123" ends up at the end of the study UID, and one test replaces it together
// with its quotes.
const char* kExam =
    "<Exams><EXAM><PATIENT externalid=\"123\" lastname=\"\xE5\xBC\xA0\" firstname=\"San\" treat=\"Dr Li\" "
    "dateofbirth=\"19800102\"/></EXAM></Exams>";
const char* kContainer = "<DataContainer><Type>CT</Type><DateCreated>2019-05-21T10:22:33.5</DateCreated></DataContainer>";

// A volume export under a folder named in Chinese: parent/EXAM1.xml, parent/DataContainer.xml
// and parent/VOL/EXAM1_VOL_7.xml beside the slices.
class SironaVolumeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skips before the monitor is started, as neither the slices nor the read-back can be made
    // without these tools.
    if (!HavePython() || !HaveDcmtk()) GTEST_SKIP() << "python3 with numpy/pydicom and DCMTK are needed";
    PrepareMonitorFolders(folder_);
    monitor_ = LMonitorDev::GetInstance();
    ASSERT_TRUE(monitor_->Start(folder_.Wide("export"), folder_.Wide("shared"), u"Sirona(SIDEXIS XG 2.56)", false));
  }
  void TearDown() override {
    // The monitor is a singleton, so it and its library folder are reset here for the next test.
    LMonitorDev::Shutdown();
    LMonitorDev::SetLibraryFolder(u"");
  }
  // The export with count slices of width x height (slice extra with trailing bytes).
  void MakeExport(const Params& params, int count, int extra = -1) {
    // Creates the parent folder too and accepts existing ones, so a second call restores files
    // that a test has changed. count is the number of slice files made, while params.count is only
    // what the XML claims; both have to agree for a volume that is to pass.
    fs::create_directories(Volume());
    WriteFile(Parent() / "EXAM1.xml", kExam);
    WriteFile(Parent() / "DataContainer.xml", kContainer);
    WriteFile(Volume() / "EXAM1_VOL_7.xml", params.Xml());
    Python("slices " + Quote(Volume().string()) + " " + std::to_string(count) + " " + params.width + " " + params.height + " " +
           std::to_string(extra));
  }
  fs::path Parent() { return folder_.Path("export/\xE6\x82\xA3\xE8\x80\x85");  /* 患者 */ }
  fs::path Volume() { return Parent() / "VOL"; }
  // The converter takes the folder with its trailing separator. As the path contains the Chinese
  // name, each conversion also tests that such a path survives the AnsiString.
  AnsiString VolumeFolder() { return AnsiString(Wide(Volume()) + u"/"); }
  bool Convert(const char* name = "EXAM1_VOL_7.xml", bool reversed = false) { return static_cast<bool>(monitor_->SironaCT2Dcm(VolumeFolder(), name, reversed)); }
  size_t SharedCount() {
    size_t n = 0;
    // Counts regular files only; a folder inside the shared one is no slice.
    for (const auto& entry : fs::directory_iterator(folder_.Path("shared"))) n += entry.is_regular_file();
    return n;
  }
  // dcmdjpeg of every written slice, then pydicom's comparison with the slice files; by number.
  std::map<int, std::string> Decoded(const Params& params, bool reversed) {
    const fs::path decoded = folder_.Path("decoded");
    // The slices have the same names in both orders, so decoded files of an earlier call must not
    // stay and be compared again.
    fs::remove_all(decoded);
    fs::create_directories(decoded);
    // Without "exit 1" the loop would report the status of its last file only, and an earlier
    // slice that cannot be decoded would go unnoticed.
    EXPECT_TRUE(Succeeds("cd " + Quote(folder_.Path("shared").string()) + " && for f in *.dcm; do dcmdjpeg \"$f\" " +
                         Quote(decoded.string()) + "/\"$f\" || exit 1; done"));
    // Rows are keyed by slice number. Two slices with the same number would fall into one row, so
    // the row count checked by the callers also shows that each number occurs once.
    std::map<int, std::string> rows;
    // The last argument tells the script which order to expect when it pairs the decoded slices
    // with the slice files.
    for (const std::string& line : Lines(Python("ct " + Quote(decoded.string()) + " " + Quote(Volume().string()) + " " +
                                                params.width + " " + params.height + (reversed ? " 1" : " 0"))))
      rows[std::stoi(JsonField(line, "n"))] = line;
    return rows;
  }

  TempFolder folder_;
  LMonitorDev* monitor_ = nullptr;
};

// Prints six decimals, so 12.5 gives "12.500000". The value arrives as a float, so its
// single-precision rounding shows in the text just as it does in the slices.
std::string Ds(float value) {
  char text[64];
  std::snprintf(text, sizeof(text), "%f", static_cast<double>(value));
  return text;
}

TEST_F(SironaVolumeTest, SlicesBecomeALosslessSeries) {
  const Params params;
  // Slice 17 gets trailing bytes: a file longer than its frame is still converted, and only a
  // shorter one is refused.
  MakeExport(params, 120, 17);
  CapturingLogSink log;
  ASSERT_TRUE(Convert());
  for (const auto& r : log.Records()) EXPECT_NE(r.level, 2) << r.text.ToUtf8();
  ASSERT_EQ(SharedCount(), 120u);
  // The study UID is a fixed root followed by the TimeStamp of the parameter file and the
  // patient's external id.
  const std::string study = "1.3.6.1.4.1.25790.1.2.247.20190521102233.123";
  // The name joins the study UID and the slice's own UID, which starts with the study UID again,
  // hence the doubling. The 7 is the number in EXAM1_VOL_7.xml and the 0 is the first slice.
  EXPECT_TRUE(fs::exists(folder_.Path("shared/" + study + study + ".7.0.dcm")));

  // The first pass checks the slices converted above; the second empties the shared folder and
  // converts again in reverse.
  for (const bool reversed : {false, true}) {
    SCOPED_TRACE(reversed ? "reversed" : "in order");
    if (reversed) {
      fs::remove_all(folder_.Path("shared"));
      fs::create_directories(folder_.Path("shared"));
      ASSERT_TRUE(Convert("EXAM1_VOL_7.xml", true));
    }
    const auto rows = Decoded(params, reversed);
    ASSERT_EQ(rows.size(), 120u);
    // Starts at CenterZ and is lowered by 0.3 per slice with repeated float subtraction. Computing
    // 12.5 - n * 0.3 instead could round differently, and the texts are compared exactly.
    float z = 12.5f;
    for (const auto& [n, row] : rows) {
      SCOPED_TRACE(n);
      EXPECT_EQ(JsonField(row, "same"), "true");
      EXPECT_EQ(JsonField(row, "z"), Ds(z));
      EXPECT_EQ(JsonField(row, "pos"), "[\"10.500000\", \"-3.250000\", \"" + Ds(z) + "\"]");
      // Numbers and positions run the same way in both passes; the reversed one changes only which
      // slice file supplies the pixels.
      EXPECT_EQ(JsonField(row, "sop"), study + ".7." + std::to_string(n));
      z -= 0.3f;
    }
    const std::string& first = rows.at(0);
    EXPECT_EQ(JsonField(first, "syntax"), "1.2.840.10008.1.2.1");  // dcmdjpeg's output of the lossless slices
    EXPECT_EQ(JsonField(first, "slope"), "0.5");
    EXPECT_EQ(JsonField(first, "intercept"), "-1024.5");
    EXPECT_EQ(JsonField(first, "ww"), "4096");
    EXPECT_EQ(JsonField(first, "wc"), "1024");
    EXPECT_EQ(JsonField(first, "spacing"), "[\"0.125000\", \"0.250000\"]");
    EXPECT_EQ(JsonField(first, "name"), "\xE5\xBC\xA0^San");
    EXPECT_EQ(JsonField(first, "id"), "123");
    EXPECT_EQ(JsonField(first, "study"), study);
    EXPECT_EQ(JsonField(first, "date"), "20190521");
    EXPECT_EQ(JsonField(first, "time"), "102233");
  }

  // This dumps the slice as it was written, because decoding has already replaced the transfer
  // syntax in the copies used above.
  const std::string dump = Output("dcmdump " + Quote(folder_.Path("shared/" + study + study + ".7.0.dcm").string()));
  // The high bit of 11 goes with 12 stored bits, since it is counted from 0.
  for (const char* line : {"(0002,0010) UI =JPEGLossless:Non-hierarchical:Process14", "(0008,0008) CS [ORIGINAL\\PRIMARY\\AXIAL]",
                           "(0008,0016) UI =CTImageStorage", "(0008,0060) CS [CT]", "(0018,0050) DS [0.300000]",
                           "(0020,0037) DS [1\\0\\0\\0\\1\\0]", "(0028,0008) IS [1]", "(0028,0100) US 16",
                           "(0028,0101) US 12", "(0028,0102) US 11", "(0010,0030) DA [19800102]"}) {
    EXPECT_NE(dump.find(line), std::string::npos) << line << "\n" << dump;
  }
}

// A slice that is not a regular file (a FIFO's open would wait for a writer) is not one of the
// volume's slices: the volume is refused at once, and converted once the slice is a file again.
TEST_F(SironaVolumeTest, ASliceThatIsNoFileRefusesTheVolumeWithoutWaiting) {
  for (const SpecialKind kind : AllSpecialKinds()) {
    SCOPED_TRACE(SpecialKindName(kind));
    MakeExport(Params(), 120);
    {
      // The special entry takes the name of the removed slice, so the folder still holds 120
      // names. The inner block ends the entry's life before MakeExport writes slice005.dat as a
      // file again.
      fs::remove(Volume() / "slice005.dat");
      SpecialEntry slice((Volume() / "slice005.dat").string(), kind);
      ASSERT_TRUE(slice.Made());
      // With a time limit, an open that blocks makes the test fail instead of hanging the whole
      // run.
      EXPECT_TRUE(EndsWithin(20000, [&] { EXPECT_FALSE(Convert()); }));
      EXPECT_FALSE(slice.ReaderReleased()) << "the slice reader waited on the FIFO";
    }
    MakeExport(Params(), 120);
    EXPECT_TRUE(Convert());
    EXPECT_EQ(SharedCount(), 120u);
    // The next kind expects exactly 120 files again, so this round's slices have to go.
    for (const auto& entry : fs::directory_iterator(folder_.Path("shared"))) fs::remove(entry.path());
  }
}

TEST_F(SironaVolumeTest, ChecksRunInOrder) {
  struct Case {
    const char* what;
    // A plain function pointer takes only lambdas without captures, so the parameters and both
    // folders are passed in.
    void (*change)(Params&, const fs::path& parent, const fs::path& volume);
    const char16_t* text;  // null: refused silently
    // The number of slices left in the shared folder. It can be above 0 for a refused volume, as
    // slices are checked one by one while they are written; 4 stands for a full conversion.
    size_t written;
  };
  // Each entry spoils one thing in a good volume of 4 slices. A slice distance of 0.0000001
  // already counts as zero, and zz.DAT shows that upper-case extensions are counted as slices,
  // which makes 5 files instead of 4. A frame takes 8 x 8 x 2 = 128 bytes, so slice 2 cut to 100
  // is too short, after slices 0 and 1 have been written.
  const Case cases[] = {
      {"width 0", [](Params& p, const fs::path&, const fs::path&) { p.width = "0"; }, u"error Width <= 0 || Height <= 0 || Count <= 0", 0},
      {"both spacings 0", [](Params& p, const fs::path&, const fs::path&) { p.vx = p.vy = "0"; },
       u"error PixelSpacing == 0 || SliceThickness == 0", 0},
      {"slice distance 0", [](Params& p, const fs::path&, const fs::path&) { p.vz = "0.0000001"; },
       u"error PixelSpacing == 0 || SliceThickness == 0", 0},
      {"centre 0", [](Params& p, const fs::path&, const fs::path&) { p.cx = p.cy = p.cz = "0"; }, u"error ImageCenter == 0", 0},
      {"bits 0", [](Params& p, const fs::path&, const fs::path&) { p.bitsStored = "0"; }, u"error BitsAllocated == 0 || BitsStored == 0", 0},
      {"no exam file", [](Params&, const fs::path& parent, const fs::path&) { fs::remove(parent / "EXAM1.xml"); }, nullptr, 0},
      {"empty type", [](Params&, const fs::path& parent, const fs::path&) {
         WriteFile(parent / "DataContainer.xml", "<DataContainer><Type></Type></DataContainer>");
       }, u"error type == NULL", 0},
      {"one file more", [](Params&, const fs::path&, const fs::path& volume) { WriteFile(volume / "zz.DAT", "x"); },
       u"error files.Count() != Count", 0},
      {"short slice", [](Params&, const fs::path&, const fs::path& volume) { fs::resize_file(volume / "slice002.dat", 100); },
       u"error files.Size() < framesize", 2},
      // The edges that pass: one spacing of zero, a centre off zero in z only.
      {"one spacing 0", [](Params& p, const fs::path&, const fs::path&) { p.vx = "0"; }, nullptr, 4},
      {"centre in z only", [](Params& p, const fs::path&, const fs::path&) { p.cx = p.cy = "0"; }, nullptr, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both folders start anew for each case, since the one before may have removed or added files.
    fs::remove_all(folder_.Path("export"));
    fs::remove_all(folder_.Path("shared"));
    fs::create_directories(folder_.Path("shared"));
    Params params;
    params.width = "8";
    params.height = "8";
    params.count = "4";
    MakeExport(params, 4);
    // The change runs after the export exists, because some cases edit its files. Others change
    // only params, so the parameter file is written once more afterwards.
    c.change(params, Parent(), Volume());
    WriteFile(Volume() / "EXAM1_VOL_7.xml", params.Xml());
    CapturingLogSink log;
    // Success is expected exactly when all 4 slices are written.
    EXPECT_EQ(Convert(), c.written == 4);
    EXPECT_EQ(SharedCount(), c.written);
    std::vector<CapturedLogRecord> errors;
    // Only the converter's own records: the monitor notices its export folder going away.
    for (const auto& r : log.Records())
      if (r.level == 2 && r.tag == u"LMonitorDev::SironaCT2Dcm") errors.push_back(r);
    if (c.text) {
      // Exactly one record: the first check that fails ends the conversion, and later ones do not
      // add their own.
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(errors[0].tag, u"LMonitorDev::SironaCT2Dcm");
      EXPECT_EQ(errors[0].text, WideString(c.text));
    } else {
      EXPECT_TRUE(errors.empty());
    }
  }

  // The other XML files of the export, handed over by the walk, are no volumes: false, no record.
  CapturingLogSink log;
  // These two files lie beside the volume folder, not in it, so the parent folder is handed over.
  EXPECT_FALSE(monitor_->SironaCT2Dcm(AnsiString(Wide(Parent()) + u"/"), "EXAM1.xml", false));
  EXPECT_FALSE(monitor_->SironaCT2Dcm(AnsiString(Wide(Parent()) + u"/"), "DataContainer.xml", false));
  for (const auto& r : log.Records()) EXPECT_NE(r.tag, u"LMonitorDev::SironaCT2Dcm") << r.text.ToUtf8();
}

// A patient id with letters and a parameter file without a series number make no readable UIDs:
// the slices get valid derived ones, each its own.
TEST_F(SironaVolumeTest, VendorTextsThatMakeNoUidGiveDerivedOnes) {
  Params params;
  // Three slices are enough: this converter has no lower limit of 100.
  params.count = "3";
  fs::create_directories(Volume());
  std::string exam = kExam;
  // Replaces five characters, the three digits with their quotes, by an id whose letters and
  // hyphen are not allowed in a UID, which consists of digits and dots.
  exam.replace(exam.find("\"123\""), 5, "\"PAT-7\"");
  WriteFile(Parent() / "EXAM1.xml", exam);
  WriteFile(Parent() / "DataContainer.xml", kContainer);
  // The export is built by hand because MakeExport would name the parameter file EXAM1_VOL_7.xml,
  // and here the name must carry no series number.
  WriteFile(Volume() / "EXAM1_VOL.xml", params.Xml());
  Python("slices " + Quote(Volume().string()) + " 3 " + params.width + " " + params.height + " -1");
  ASSERT_TRUE(Convert("EXAM1_VOL.xml"));
  // The same three parts as in a readable study UID, joined by the helper that replaces a text
  // unfit for a UID.
  const std::string study = derived_uid::JoinedUid({"1.3.6.1.4.1.25790.1.2.247", "20190521102233", "PAT-7"});
  const std::string series = derived_uid::JoinedUid({study, ""});
  const auto rows = Decoded(params, false);
  ASSERT_EQ(rows.size(), 3u);
  for (const auto& [n, row] : rows) {
    EXPECT_EQ(JsonField(row, "study"), study);
    // Each slice's UID is derived from the series UID and the slice number, so slices of one
    // volume stay distinct and a repeated conversion gives the same ones.
    EXPECT_EQ(JsonField(row, "sop"), derived_uid::ChildUid(series, std::to_string(n)));
    EXPECT_TRUE(derived_uid::IsValidUid(JsonField(row, "sop")));
  }
}

}  // namespace
