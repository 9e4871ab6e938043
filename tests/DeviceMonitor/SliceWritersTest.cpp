// The slice writers against independent readers: pydicom makes the multi-frame sources and
// compares pixels and fragments, dcmdump reads the elements, dcmdjpeg decodes the slices.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <vector>

#include "CapturingLogSink.h"
#include "ConverterTestSupport.h"
#include "DicomSet/DataSetHandle.h"
#include "DicomSet/DerivedUid.h"
#include "DicomSet/TransferSyntax.h"
#include "MonitorFolders.h"
#include "Strandel/MonitorDev.h"
#include "Strandel/UploadThread.h"
#include "SysUtils/JSON.h"
#include "TempFolder.h"

namespace {

namespace fs = std::filesystem;
using namespace converter_test;

std::string SourceScript() { return std::string(TEST_SOURCE_DIR) + "/tests/DeviceMonitor/slice_sources.py"; }
std::string Sources(const std::string& arguments) {
  return Output("/usr/bin/python3 " + Quote(SourceScript()) + " " + arguments);
}

// dcmdump's view of a file: tag "(gggg,eeee)" to the value text (brackets removed; empty when the
// element has no value).
std::map<std::string, std::string> Dump(const fs::path& file) {
  std::map<std::string, std::string> elements;
  for (const std::string& line : Lines(Output("dcmdump -q +L +uc " + Quote(file.string())))) {
    if (line.size() < 15 || line[0] != '(') continue;
    std::string value = line.substr(15, line.find('#') - 15);
    while (!value.empty() && value.back() == ' ') value.pop_back();
    if (value == "(no value available)") value.clear();
    if (value.size() >= 2 && value.front() == '[' && value.back() == ']') value = value.substr(1, value.size() - 2);
    elements[line.substr(0, 11)] = value;
  }
  return elements;
}

std::set<std::string> Tags(const std::map<std::string, std::string>& dump) {
  std::set<std::string> tags;
  for (const auto& [tag, value] : dump) tags.insert(tag);
  return tags;
}

// The frames of an open source: native frames as slices of Pixel Data, else its fragments.
struct SourceFrames {
  explicit SourceFrames(const WideString& path) : set(path) {
    // Every lookup re-points the one proxy: the pixel element is found last.
    const int32_t frames = set.FindElement(0x00280008)->GetValue().ToInt();
    const bool encapsulated = set.GetTransferSyntax()->IsEncapsulated();
    LDicomElement* pixels = set.FindElement(0x7FE00010);
    if (!encapsulated) {
      const uint32_t size = pixels->GetDataLength() / static_cast<uint32_t>(frames);
      for (int32_t i = 0; i < frames; ++i) parts.push_back({pixels->GetData() + size * static_cast<uint32_t>(i), size});
      return;
    }
    pixels->First();
    for (int32_t i = 0, n = pixels->GetValueCount(); i < n; ++i, pixels->Next())
      parts.push_back({pixels->GetData(), pixels->GetDataLength()});
  }
  dicom::DataSetHandle set;
  std::vector<std::pair<const uint8_t*, uint32_t>> parts;
};

class SliceWritersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HavePython() || !HaveDcmtk()) GTEST_SKIP() << "python3 with numpy/pydicom and DCMTK are needed";
    fs::create_directories(folder_.Path("temp"));
    fs::create_directories(folder_.Path("transfer"));
  }
  void TearDown() override {
    if (!monitorStarted_) return;
    LMonitorDev::Shutdown();
    LMonitorDev::SetLibraryFolder(u"");
  }
  // Makes sources; each group "NAME FRAMES ROWS COLS SERIES [key=value ...]".
  void Make(const std::vector<std::string>& groups) {
    std::string arguments = "make";
    for (size_t i = 0; i < groups.size(); ++i) arguments += (i ? " -- " : " ") + SourcePath(groups[i]);
    Sources(arguments);
  }
  std::string SourcePath(const std::string& group) { return Quote(folder_.Path("").string()) + "/" + group; }
  void Request(LJSON& request, const std::string& temp, const std::string& transfer) {
    request.LoadUtf8("{}");
    if (!temp.empty()) request["tempdir"].SetString(temp == " " ? WideString() : folder_.Wide(temp) + u"  ");
    if (!transfer.empty()) request["transferdir"].SetString(folder_.Wide(transfer));
  }
  static std::vector<fs::path> Files(const fs::path& dir) {
    std::vector<fs::path> files;
    if (fs::exists(dir))
      for (const auto& entry : fs::directory_iterator(dir)) files.push_back(entry.path());
    return files;
  }
  static std::string Joined(const std::vector<fs::path>& files) {
    std::string text;
    for (const auto& f : files) text += " " + Quote(f.string());
    return text;
  }

  TempFolder folder_;
  bool monitorStarted_ = false;
};

constexpr const char* kSeries48 = "1.2.826.0.1.3680043.8.498.1234567890123456789012";

const LPoint3F kPosition(10.5f, -3.25f, 30.0f);
const LPointF kSpacing(0.25f, 0.5f);
const LVector<LVariant> kOrientation = {LVariant(1.0f), LVariant(0.0f), LVariant(0.0f),
                                        LVariant(0.0f), LVariant(1.0f), LVariant(0.0f)};

TEST_F(SliceWritersTest, UploadWriterBuildsExactlyTheSliceElements) {
  Make({std::string("native.dcm 3 64 48 ") + kSeries48});
  SourceFrames source(folder_.Wide("native.dcm"));
  LJSON request;
  Request(request, "temp", "transfer");
  CapturingLogSink log;
  const WideString result = LUploadThread::ConvertImageToDicom(source.set, 1, kPosition, kSpacing, kOrientation, 0.3f, -1024.0f, 1.0f,
                                                               400, 40, source.parts[1].first, source.parts[1].second, request);
  const std::string uid = std::string(kSeries48) + ".1";
  for (const auto& r : log.Records()) EXPECT_NE(r.level, 2) << r.tag.ToUtf8() << ": " << r.text.ToUtf8();
  ASSERT_EQ(std::string(result.ToUtf8()), folder_.Path("transfer/" + uid + ".dcm").string());
  ASSERT_TRUE(fs::exists(folder_.Path("temp/" + uid + ".dcm")));

  const auto dump = Dump(result.ToUtf8().c_str());
  const std::set<std::string> expected = {
      "(0002,0000)", "(0002,0001)", "(0002,0002)", "(0002,0003)", "(0002,0010)", "(0002,0012)", "(0002,0013)",
      "(0008,0005)", "(0008,0008)", "(0008,0016)", "(0008,0018)", "(0008,0020)", "(0008,0021)", "(0008,0022)",
      "(0008,0030)", "(0008,0031)", "(0008,0032)", "(0008,0050)", "(0008,0060)", "(0008,0064)", "(0008,0070)",
      "(0008,0080)", "(0008,0090)", "(0008,1010)", "(0008,1030)", "(0008,1050)", "(0008,1060)", "(0008,1080)",
      "(0010,0010)", "(0010,0020)", "(0010,0030)", "(0010,0040)", "(0010,1010)", "(0010,1020)", "(0010,1030)",
      "(0018,0015)", "(0018,0050)", "(0020,000d)", "(0020,000e)", "(0020,0010)", "(0020,0011)", "(0020,0013)",
      "(0020,0032)", "(0020,0037)", "(0020,1041)", "(0028,0002)", "(0028,0004)", "(0028,0008)", "(0028,0010)",
      "(0028,0011)", "(0028,0030)", "(0028,0100)", "(0028,0101)", "(0028,0102)", "(0028,0103)", "(0028,1050)",
      "(0028,1051)", "(0028,1052)", "(0028,1053)", "(7fe0,0010)", "(fffe,e0dd)"};
  std::string difference;
  for (const auto& tag : Tags(dump))
    if (!expected.count(tag)) difference += " extra " + tag;
  for (const auto& tag : expected)
    if (!dump.count(tag)) difference += " missing " + tag;
  EXPECT_EQ(difference, "");
  const std::map<std::string, std::string> values = {
      {"(0002,0002)", "=CTImageStorage"},
      {"(0002,0010)", "=JPEGLossless:Non-hierarchical:Process14"},
      {"(0002,0012)", "1.2.3.999"},
      {"(0008,0005)", "GB18030"},
      {"(0008,0008)", "ORIGINAL\\PRIMARY\\AXIAL"},
      {"(0008,0016)", "=CTImageStorage"},
      {"(0008,0018)", uid},
      {"(0008,0060)", "CT"},
      {"(0008,0070)", "MakerA"},
      {"(0008,1060)", "Read^One"},
      {"(0008,1080)", ""},
      {"(0010,0010)", "Doe^John"},
      {"(0018,0050)", "0.300000"},
      {"(0020,000d)", kSeries48},
      {"(0020,000e)", std::string(kSeries48) + ".1"},
      {"(0020,0013)", "1"},
      {"(0020,0032)", "10.500000\\-3.250000\\30.000000"},
      {"(0020,0037)", "1.000000\\0.000000\\0.000000\\0.000000\\1.000000\\0.000000"},
      {"(0020,1041)", "30.000000"},
      {"(0028,0008)", "1"},
      {"(0028,0010)", "64"},
      {"(0028,0011)", "48"},
      {"(0028,0030)", "0.250000\\0.500000"},
      {"(0028,1050)", "40"},
      {"(0028,1051)", "400"},
      {"(0028,1052)", "-1024.000000"},
      {"(0028,1053)", "1.000000"},
  };
  for (const auto& [tag, value] : values) EXPECT_EQ(dump.count(tag) ? dump.at(tag) : "<absent>", value) << tag;

  // The decoded slice is exactly the source frame.
  fs::create_directories(folder_.Path("decoded"));
  ASSERT_TRUE(Succeeds("dcmdjpeg " + Quote(result.ToUtf8().c_str()) + " " + Quote(folder_.Path("decoded/1.dcm").string())));
  EXPECT_EQ(JsonField(Sources("pixels " + SourcePath("native.dcm") + " " + Quote(folder_.Path("decoded/1.dcm").string())), "same"),
            "true");

  // Width 0: no window elements; without "transferdir" the working copy is the result.
  LJSON noTransfer;
    Request(noTransfer, "temp", "");
  const WideString second = LUploadThread::ConvertImageToDicom(source.set, 2, kPosition, kSpacing, kOrientation, 0.3f, -1024.0f,
                                                               1.0f, 0, 40, source.parts[2].first, source.parts[2].second, noTransfer);
  ASSERT_EQ(std::string(second.ToUtf8()), folder_.Path("temp/" + std::string(kSeries48) + ".2.dcm").string());
  const auto secondDump = Dump(second.ToUtf8().c_str());
  EXPECT_EQ(secondDump.count("(0028,1050)") + secondDump.count("(0028,1051)"), 0u);
  EXPECT_FALSE(fs::exists(folder_.Path("transfer/" + std::string(kSeries48) + ".2.dcm")));
}

// Slice UIDs are the whole series UID, ".", the number; too long for that, a UID derived from
// both. Sources whose series share their first 58 (or 49) characters stay apart.
TEST_F(SliceWritersTest, SliceUidsKeepEverySeriesApart) {
  const std::string s58 = std::string(kSeries48) + ".123456789";  // 58 characters
  const std::string s59 = s58 + "1";
  const std::string s60 = s59 + "2";
  const std::string s64 = s60 + "3456";
  Make({"s48.dcm 1 8 8 " + std::string(kSeries48), "s59.dcm 1 8 8 " + s59, "s60.dcm 1 8 8 " + s60,
        "s64.dcm 1 8 8 " + s64});
  struct Case {
    std::string source, series, expected;
  };
  const std::vector<Case> cases = {
      {"s48.dcm", kSeries48, std::string(kSeries48) + ".120"},
      {"s59.dcm", s59, s59 + ".120"},
      {"s60.dcm", s60, s60 + ".120"},
      {"s64.dcm", s64, derived_uid::HashedUid({s64, "120"})},
  };
  for (const Case& c : cases) {
    SourceFrames source(folder_.Wide(c.source));
    LJSON request;
    Request(request, "temp", "");
    const WideString path = LUploadThread::ConvertImageToDicom(source.set, 120, kPosition, kSpacing, kOrientation, 1, 0, 1, 0, 0,
                                                               source.parts[0].first, source.parts[0].second, request);
    EXPECT_EQ(std::string(path.ToUtf8()), folder_.Path("temp/" + c.expected + ".dcm").string()) << c.source;
    const auto dump = Dump(path.ToUtf8().c_str());
    EXPECT_EQ(dump.at("(0020,000e)"), derived_uid::ChildUid(c.series, "1")) << c.source;
  }

  PrepareMonitorFolders(folder_);
  monitorStarted_ = true;
  LMonitorDev* monitor = LMonitorDev::GetInstance();
  ASSERT_TRUE(monitor->Start(folder_.Wide("export"), folder_.Wide("shared"), u"Vatech", false));
  for (const Case& c : cases) {
    SourceFrames source(folder_.Wide(c.source));
    const WideString path = monitor->ConvertImageToDicom(source.set, 120, kPosition, kSpacing, kOrientation, 1, 0, 1,
                                                         source.parts[0].first, source.parts[0].second);
    ASSERT_EQ(std::string(path.ToUtf8()), folder_.Path("shared/" + c.expected + ".dcm").string()) << c.source;
    const auto dump = Dump(path.ToUtf8().c_str());
    // Spaces of LO texts are stored as carets by the data-set layer.
    EXPECT_EQ(dump.at("(0008,0070)"), "Instrumentarium^Dental");
    EXPECT_EQ(dump.at("(0020,000d)"), "1.2.3.4.100");
    EXPECT_EQ(dump.at("(0020,000e)"), c.series);
    EXPECT_EQ(dump.count("(0028,1051)"), 0u);
  }
}

TEST_F(SliceWritersTest, CompressedFramesPassThroughUnchanged) {
  Make({"plain.dcm 200 16 16 1.2.840.99.7"});
  ASSERT_TRUE(Succeeds("TCP_NODELAY=1 dcmcjpeg +e1 " + SourcePath("plain.dcm") + " " + SourcePath("jpeg.dcm")));
  ASSERT_TRUE(Succeeds("gdcmconv --j2k " + SourcePath("plain.dcm") + " " + SourcePath("j2k.dcm")));
  struct Case {
    const char* source;
    const char* syntax;
  };
  for (const Case& c : {Case{"jpeg.dcm", "1.2.840.10008.1.2.4.70"}, Case{"j2k.dcm", "1.2.840.10008.1.2.4.90"},
                        Case{"plain.dcm", "1.2.840.10008.1.2.4.57"}}) {
    SCOPED_TRACE(c.source);
    const fs::path out = folder_.Path(std::string("out_") + c.source);
    fs::create_directories(out);
    SourceFrames source(folder_.Wide(std::string(c.source)));
    ASSERT_EQ(source.parts.size(), 200u);
    LJSON request;
    request.LoadUtf8("{}");
    request["tempdir"].SetString(Wide(out));
    for (int32_t k = 0; k < 200; ++k) {
      const LPoint3F position(1, 2, 100.0f - k);
      ASSERT_FALSE(LUploadThread::CreateDicom(source.set, k, position, source.parts[k].first, source.parts[k].second, request).empty());
    }
    const auto files = Files(out);
    ASSERT_EQ(files.size(), 200u);
    if (std::string(c.source) == "plain.dcm") {
      // Compressed here: the decoded slice must be the frame.
      const fs::path decoded = folder_.Path("decoded");
      fs::create_directories(decoded);
      std::vector<fs::path> decodedFiles;
      for (size_t i = 0; i < 5; ++i) {
        decodedFiles.push_back(decoded / files[i].filename());
        ASSERT_TRUE(Succeeds("dcmdjpeg " + Quote(files[i].string()) + " " + Quote(decodedFiles.back().string())));
      }
      for (const std::string& line : Lines(Sources("pixels " + SourcePath("plain.dcm") + Joined(decodedFiles))))
        EXPECT_EQ(JsonField(line, "same"), "true") << line;
    }
    std::set<int> seen;
    for (const std::string& line : Lines(Sources("fragments " + SourcePath(c.source) + Joined(files)))) {
      seen.insert(std::stoi(JsonField(line, "n")));
      if (std::string(c.source) != "plain.dcm") {
        EXPECT_EQ(JsonField(line, "same"), "true") << line;
      }
      EXPECT_EQ(JsonField(line, "syntax"), c.syntax);
      EXPECT_EQ(JsonField(line, "sopclass"), "1.2.840.10008.5.1.4.1.1.2.1");
      EXPECT_EQ(JsonField(line, "series"), "1.2.840.99.7");
      EXPECT_EQ(JsonField(line, "sop"), "1.2.840.99.7." + JsonField(line, "n"));
    }
    EXPECT_EQ(seen.size(), 200u);
  }
}

TEST_F(SliceWritersTest, FrameWriterSlopeAndSpacingRules) {
  struct Case {
    const char* options;
    const char* slope;
    const char* intercept;
    const char* spacing;  // "<absent>" when not written
  };
  const std::vector<Case> cases = {
      {"slope=none intercept=-1000", "1", "0", "0.250000\\0.250000"},
      {"slope=0 intercept=-1000", "1", "0", "0.250000\\0.250000"},
      {"slope=2.5 intercept=-1000", "2.500000", "-1000.000000", "0.250000\\0.250000"},
      {"spacing=0.25", "1.000000", "-1024.000000", "0.250000\\0.250000"},
      {"spacing=none imager=0.2\\\\0.3", "1.000000", "-1024.000000", "0.200000\\0.300000"},
      {"spacing=none", "1.000000", "-1024.000000", "<absent>"},
  };
  std::vector<std::string> groups;
  for (size_t i = 0; i < cases.size(); ++i) groups.push_back("case" + std::to_string(i) + ".dcm 2 8 8 1.2.3 " + cases[i].options);
  Make(groups);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].options);
    SourceFrames source(folder_.Wide("case" + std::to_string(i) + ".dcm"));
    const fs::path out = folder_.Path("case" + std::to_string(i));
    fs::create_directories(out);
    LJSON request;
    request.LoadUtf8("{}");
    request["tempdir"].SetString(Wide(out));
    const WideString path = LUploadThread::CreateDicom(source.set, 1, kPosition, source.parts[1].first, source.parts[1].second, request);
    ASSERT_FALSE(path.empty());
    const auto dump = Dump(path.ToUtf8().c_str());
    EXPECT_EQ(dump.at("(0028,1053)"), cases[i].slope);
    EXPECT_EQ(dump.at("(0028,1052)"), cases[i].intercept);
    EXPECT_EQ(dump.count("(0028,0030)") ? dump.at("(0028,0030)") : "<absent>", cases[i].spacing);
    // Copied decimals come back in the data-set layer's own form.
    EXPECT_EQ(dump.at("(0020,0037)"), "1.000000\\0.000000\\0.000000\\0.000000\\1.000000\\0.000000");
    EXPECT_EQ(dump.at("(0028,1051)"), "400.000000");
    EXPECT_EQ(dump.at("(0008,0008)"), "ORIGINAL\\PRIMARY\\AXIAL");
  }
}

TEST_F(SliceWritersTest, FailuresLeaveNoFileAndOneRecord) {
  Make({"native.dcm 2 16 16 1.2.3", "hostile.dcm 1 8 8 ../../x"});
  SourceFrames source(folder_.Wide("native.dcm"));
  const auto write = [&](LJSON& request, uint32_t length) {
    return LUploadThread::ConvertImageToDicom(source.set, 0, kPosition, kSpacing, kOrientation, 1, 0, 1, 0, 0, source.parts[0].first,
                                              length, request);
  };
  const auto errors = [](const CapturingLogSink& log) {
    std::vector<CapturedLogRecord> found;
    for (const auto& r : log.Records()) {
      if (r.level == 2) found.push_back(r);
    }
    return found;
  };
  const uint32_t whole = source.parts[0].second;
  {
    SCOPED_TRACE("one byte short");
    CapturingLogSink log;
    LJSON request;
    Request(request, "temp", "");
    EXPECT_TRUE(write(request, whole - 1).empty());
    EXPECT_TRUE(log.Contains(u"Compression failure."));
    EXPECT_TRUE(Files(folder_.Path("temp")).empty());
    CapturingLogSink frameLog;
    EXPECT_TRUE(LUploadThread::CreateDicom(source.set, 0, kPosition, source.parts[0].first, whole - 1, request).empty());
    EXPECT_TRUE(frameLog.Contains(u"DicomJpegDecode Compression failure."));
    EXPECT_TRUE(Files(folder_.Path("temp")).empty());
  }
  struct Case {
    const char* title;
    std::string temp, transfer;
  };
  const fs::path cwd = fs::current_path();
  fs::create_directories(folder_.Path("cwd"));
  fs::current_path(folder_.Path("cwd"));
  for (const Case& c : {Case{"missing working folder", "nowhere/deeper", ""}, Case{"missing transfer folder", "temp", "nowhere/deeper"},
                        Case{"empty working folder", " ", "transfer"}}) {
    SCOPED_TRACE(c.title);
    CapturingLogSink log;
    LJSON request;
    Request(request, c.temp, c.transfer);
    EXPECT_TRUE(write(request, whole).empty());
    EXPECT_EQ(errors(log).size(), 1u);
    EXPECT_TRUE(Files(folder_.Path("temp")).empty());
    EXPECT_TRUE(Files(folder_.Path("transfer")).empty());
    EXPECT_TRUE(Files(folder_.Path("cwd")).empty());
  }
  fs::current_path(cwd);

  // A series UID that names other folders still lands in the working folder.
  SourceFrames hostile(folder_.Wide("hostile.dcm"));
  LJSON request;
    Request(request, "temp", "");
  const WideString path = LUploadThread::ConvertImageToDicom(hostile.set, 3, kPosition, kSpacing, kOrientation, 1, 0, 1, 0, 0,
                                                             hostile.parts[0].first, hostile.parts[0].second, request);
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(fs::path(path.ToUtf8().c_str()).parent_path(), folder_.Path("temp"));
  EXPECT_EQ(Files(folder_.Path("temp")).size(), 1u);
}

}  // namespace
