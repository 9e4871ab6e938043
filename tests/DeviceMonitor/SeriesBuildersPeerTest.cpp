// The series builders with the real slice writers, read back by independent tools: dcmdjpeg
// decodes every slice and pydicom compares it with its source frame, dcmdump reads the elements.
// The Kavo export rule is driven the way the folder walk calls it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CapturingLogSink.h"
#include "ConverterTestSupport.h"
#include "DicomSet/DataSetHandle.h"
#include "MonitorFolders.h"
#include "SeriesBuildersFixture.h"
#include "Strandel/MonitorDev.h"
#include "Strandel/UploadThread.h"
#include "SysUtils/JSON.h"

namespace {

namespace fs = std::filesystem;
using namespace converter_test;

std::string SliceScript() { return std::string(TEST_SOURCE_DIR) + "/tests/DeviceMonitor/slice_sources.py"; }

// dcmdump's text of one element of a file ("(gggg,eeee)", lower-case hex), brackets removed.
std::string DumpValue(const fs::path& file, const std::string& tag) {
  // The tag goes to dcmdump without its parentheses: substr(1, 9) turns "(0020,0032)" into
  // "0020,0032". +L keeps long values from being shortened, so they can be compared whole.
  for (const std::string& line : Lines(Output("dcmdump -q +L +P " + tag.substr(1, 9) + " " + Quote(file.string())))) {
    // The first line that starts with the tag gives the value; other output lines are passed over.
    if (line.compare(0, 11, tag) != 0) continue;
    // A line looks like "(0020,0013) IS [7]   # ...": eleven characters of tag, a blank, two of VR
    // and a blank, so the value starts at 15 and ends before the '#' comment.
    std::string value = line.substr(15, line.find('#') - 15);
    while (!value.empty() && value.back() == ' ') value.pop_back();
    // Only a matching pair is removed, so values that dcmdump prints without brackets, such as US
    // numbers, come back as they stand.
    if (value.size() >= 2 && value.front() == '[' && value.back() == ']') value = value.substr(1, value.size() - 2);
    return value;
  }
  // A fixed text for an element that is not there lets a failed comparison show plainly that it
  // was missing.
  return "(absent)";
}

// Each path is quoted and led by a blank, so the result can be appended straight to a command.
std::string Joined(const std::vector<fs::path>& files) {
  std::string text;
  for (const auto& f : files) text += " " + Quote(f.string());
  return text;
}

// Runs the builders on a real LUploadThread, whose slices land in "temp". The Kavo tests go
// through the LMonitorDev singleton instead, which only they start.
class SeriesBuildersPeerTest : public SeriesBuildersFixture {
 protected:
  void SetUp() override {
    SeriesBuildersFixture::SetUp();
    // A skip in the base SetUp only leaves that function, so it has to be asked for here before
    // anything else is made.
    if (IsSkipped()) return;
    for (const char* name : {"temp", "decoded", "kavo/sub"}) fs::create_directories(folder_.Path(name));
    thread_ = MakeThread<LUploadThread>();
  }
  void TearDown() override {
    thread_.reset();
    SeriesBuildersFixture::TearDown();
    // The monitor is a singleton that outlives the fixture, so a test that started it must shut it
    // down and clear its library folder, or the next test would inherit both.
    if (!monitorStarted_) return;
    LMonitorDev::Shutdown();
    LMonitorDev::SetLibraryFolder(u"");
  }

  using Builder = bool (LUploadThread::*)(dicom::DataSetHandle&, LJSON&);
  // Calls one builder through its member pointer. The request is emptied first, so the results of
  // an earlier run cannot be taken for this one's, and the data set is open for this call only.
  bool Run(Builder builder, const std::string& source, LJSON& request) {
    request.LoadUtf8("{}");
    // The writers take their target folder from the request; the tests look for the slices in the
    // same one.
    request["tempdir"].SetString(folder_.Wide("temp"));
    dicom::DataSetHandle set(folder_.Wide(source));
    return (thread_.get()->*builder)(set, request);
  }
  // The listed files, in list order; each must exist.
  static std::vector<fs::path> Listed(LJSON& request) {
    std::vector<fs::path> files;
    // The list is an object with the keys "file0", "file1" and so on, so reading it by count
    // relies on a numbering without gaps.
    LJSON& list = request.Get("SeriesFiles");
    for (int32_t n = 0; n < list.Size(); ++n) {
      files.emplace_back(list.Get(("file" + std::to_string(n)).c_str()).GetString().ToUtf8().c_str());
      EXPECT_TRUE(fs::exists(files.back())) << files.back();
    }
    return files;
  }
  // The lines of one slice_sources.py check that do not report the same frame.
  std::vector<std::string> Different(const std::string& check, const std::string& source, const std::vector<fs::path>& files) {
    // The script answers with one JSON line per file, in which "same" tells whether the slice
    // matches its source frame.
    std::vector<std::string> lines = Lines(Output("/usr/bin/python3 " + Quote(SliceScript()) + " " + check + " " +
                                                  PathOf(source) + Joined(files)));
    // Without this count a script that failed and printed nothing would look like a perfect match.
    EXPECT_EQ(lines.size(), files.size()) << check;
    // Matching lines are dropped, so an empty result means success and a failure shows the
    // offending lines themselves.
    lines.erase(std::remove_if(lines.begin(), lines.end(), [](const std::string& l) { return JsonField(l, "same") == "true"; }),
                lines.end());
    return lines;
  }
  void StartKavoMonitor() {
    PrepareMonitorFolders(folder_);
    // Set before Start, so that TearDown also cleans up when Start fails.
    monitorStarted_ = true;
    ASSERT_TRUE(LMonitorDev::GetInstance()->Start(folder_.Wide("export"), folder_.Wide("shared"), u"Kavo(Instrumentarium)", false));
  }

  std::unique_ptr<LUploadThread> thread_;
  bool monitorStarted_ = false;
};

TEST_F(SeriesBuildersPeerTest, EnhancedVolumeSlicesDecodeToTheirFrames) {
  // A source line names the kind, the file, the frame count and the frame size. 100 frames are the
  // fewest accepted, 99 the most refused.
  Make({"enhanced e100.dcm 100 16 12", "enhanced e99.dcm 99 16 12"});
  LJSON request;
  // The refused volume runs first, while "temp" is still empty, so the next check proves that it
  // wrote nothing.
  ASSERT_FALSE(Run(&LUploadThread::CreateVolDicom, "e99.dcm", request));
  EXPECT_TRUE(Files(folder_.Path("temp")).empty());

  ASSERT_TRUE(Run(&LUploadThread::CreateVolDicom, "e100.dcm", request));
  const std::vector<fs::path> slices = Listed(request);
  ASSERT_EQ(slices.size(), 100u);
  EXPECT_EQ(Files(folder_.Path("temp")).size(), 100u);
  std::vector<fs::path> decoded;
  for (const fs::path& slice : slices) {
    // The decoded copies keep the slices' names and order, which lets the script pair the nth file
    // with the nth frame.
    decoded.push_back(folder_.Path("decoded") / slice.filename());
    ASSERT_TRUE(Succeeds("dcmdjpeg " + Quote(slice.string()) + " " + Quote(decoded.back().string()))) << slice;
  }
  EXPECT_EQ(Different("pixels", "e100.dcm", decoded), std::vector<std::string>{});
  // Slice 7 lies at 100 - 7 x 0.3 = 97.9; the nearest single-precision value prints as 97.900002
  // with six decimals.
  EXPECT_EQ(DumpValue(slices[7], "(0020,0032)"), "1.500000\\-2.000000\\97.900002");
  EXPECT_EQ(DumpValue(slices[7], "(0028,0030)"), "0.250000\\0.125000");
  // Instance numbers count from 0, as the list does.
  EXPECT_EQ(DumpValue(slices[7], "(0020,0013)"), "7");
}

TEST_F(SeriesBuildersPeerTest, XRay3DSlicesCarryHounsfieldRescale) {
  // The source's own slope and intercept differ from the expected 1 and -1024, so the check fails
  // if the builder copies them.
  Make({"xray3d x.dcm 100 8 8 slope=2.5 intercept=-500"});
  LJSON request;
  ASSERT_TRUE(Run(&LUploadThread::CreateXRay3DDicom, "x.dcm", request));
  const std::vector<fs::path> slices = Listed(request);
  ASSERT_EQ(slices.size(), 100u);
  for (const fs::path& slice : {slices.front(), slices.back()}) {
    EXPECT_EQ(DumpValue(slice, "(0028,1052)"), "-1024.000000");
    EXPECT_EQ(DumpValue(slice, "(0028,1053)"), "1.000000");
  }
}

TEST_F(SeriesBuildersPeerTest, CompressedFramesBecomeSlicesUnchanged) {
  Make({"plain native.dcm 150 8 8"});
  // +e1 compresses losslessly into encapsulated Pixel Data, the form whose frames the builder
  // passes on without decoding.
  ASSERT_TRUE(Succeeds("dcmcjpeg +e1 " + PathOf("native.dcm") + " " + PathOf("jpeg.dcm")));
  LJSON request;
  ASSERT_TRUE(Run(&LUploadThread::CreateSlicerDicom, "jpeg.dcm", request));
  const std::vector<fs::path> slices = Listed(request);
  ASSERT_EQ(slices.size(), 150u);
  // The compressed fragments are compared, not decoded pixels, so a re-encoded frame would show up
  // even if it looked the same.
  EXPECT_EQ(Different("fragments", "jpeg.dcm", slices), std::vector<std::string>{});
  // The first slice lies at 30 and each next one 0.5 lower: 30 - 2 x 0.5 = 29.
  EXPECT_EQ(DumpValue(slices[2], "(0020,0032)"), "10.000000\\20.000000\\29.000000");
}

TEST_F(SeriesBuildersPeerTest, KavoVolumeInASubfolderBecomesSlicesInTheSharedFolder) {
  Make({"enhanced kavo/sub/I0000001 150 8 8 imagetype=ORIGINAL\\\\PRIMARY\\\\VOLUME\\\\ADDITION"});
  StartKavoMonitor();
  LMonitorDev* monitor = LMonitorDev::GetInstance();
  // The sink is made after the monitor has started, so the records of the start do not count
  // below.
  CapturingLogSink log;
  // The folder walk hands the folder with its separator; trailing blanks are dropped too.
  ASSERT_TRUE(monitor->ProcessKavo(folder_.Wide("kavo/sub") + u"  ", u"I0000001"));
  const std::vector<fs::path> slices = Files(folder_.Path("shared"));
  ASSERT_EQ(slices.size(), 150u);
  EXPECT_EQ(DumpValue(slices[0], "(0008,0070)"), "Instrumentarium^Dental");
  std::vector<std::string> records;
  for (const auto& r : log.Records()) records.push_back(Describe(r));
  EXPECT_EQ(records, std::vector<std::string>{"0 LMonitorDev::CreateVolDicom: success count:150"});
}

TEST_F(SeriesBuildersPeerTest, KavoRuleTriesExtensionlessFilesAndPassesOverOthers) {
  // A 99-frame volume says it was tried: its refusal is the only record the builder writes.
  const std::string volume99 = " 99 8 8 imagetype=ORIGINAL\\\\PRIMARY\\\\VOLUME\\\\ADDITION";
  // The 99-frame files differ in name only, so their record depends on the name rule. The last
  // three have names that pass and 150 frames, so a rule that overlooked the missing ADDITION, the
  // modality or the SOP class would write slices and be noticed.
  Make({"enhanced kavo/DICOMDIR" + volume99, "enhanced kavo/CT." + volume99, "enhanced kavo/VOLUME.dcm" + volume99,
        "enhanced kavo/.hidden" + volume99, "enhanced kavo/report.txt" + volume99,
        "enhanced kavo/NOADDITION 150 8 8", "enhanced kavo/MR 150 8 8 modality=MR imagetype=ORIGINAL\\\\VOLUME\\\\ADDITION",
        "enhanced kavo/CTIMAGE 150 8 8 sopclass=1.2.840.10008.5.1.4.1.1.2 imagetype=VOLUME\\\\ADDITION"});
  // 600 bytes reach well past offset 128, where a DICOM file carries its "DICM" mark, so the file
  // is not merely too short.
  WriteFile(folder_.Path("kavo/NOTDICOM"), std::string(600, 'x'));
  // A link to a missing target is a directory entry that cannot be opened, even by root, whom
  // permission bits would not stop.
  fs::create_symlink(folder_.Path("kavo/gone"), folder_.Path("kavo/LOCKED"));
  StartKavoMonitor();
  LMonitorDev* monitor = LMonitorDev::GetInstance();

  struct Case {
    std::string name;
    std::string record;  // "" for none
  };
  const std::string tried = "2 LMonitorDev::CreateVolDicom: files number less than 100.";
  for (const Case& c : {Case{"DICOMDIR", tried}, Case{"CT.", tried}, Case{"VOLUME.dcm", ""}, Case{".hidden", ""},
                        Case{"report.txt", ""}, Case{"NOADDITION", ""}, Case{"MR", ""}, Case{"CTIMAGE", ""}}) {
    CapturingLogSink log;
    WideString name;
    name.AssignUtf8(c.name.c_str(), -1);
    EXPECT_FALSE(monitor->ProcessKavo(folder_.Wide("kavo") + u"/", name)) << c.name;
    std::string records;
    // Other layers may log while a file is read, so only records with the monitor's tag are
    // compared.
    for (const auto& r : log.Records())
      if (r.tag.Contains(u"LMonitorDev::")) records += Describe(r);
    EXPECT_EQ(records, c.record) << c.name;
  }
  // The volumes that were tried are refused before their first slice, so they leave nothing behind
  // either.
  EXPECT_TRUE(Files(folder_.Path("shared")).empty());

  // A file that is there but cannot be opened, and one the data-set layer gives up on with an
  // exception: one record of the rule each, with the exception's text.
  for (const std::string name : {"LOCKED", "NOTDICOM"}) {
    CapturingLogSink log;
    WideString wide;
    wide.AssignUtf8(name.c_str(), -1);
    EXPECT_FALSE(monitor->ProcessKavo(folder_.Wide("kavo/"), wide));
    const auto records = log.Records();
    // Asserted, because the lines below read records[0].
    ASSERT_EQ(records.size(), 1u) << name;
    EXPECT_EQ(records[0].level, 2);
    EXPECT_EQ(records[0].tag.ToUtf8(), "LMonitorDev::ProcessKavo");
    EXPECT_FALSE(records[0].text.empty());
    if (name == "LOCKED") {
      EXPECT_TRUE(records[0].text.Contains(u"LOCKED")) << records[0].text.ToUtf8();
    }
  }
}

}  // namespace
