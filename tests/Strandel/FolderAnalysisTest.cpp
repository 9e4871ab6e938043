// Command 114 through the upload thread's dispatch: the messages its view receives, the files
// stored in the dicom folder and the job left in the analysed-job slot.
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "DicomSet/DataSetHandle.h"
#include "DicomSet/VR.h"
#include "Strandel/UpQueueData.h"
#include "SysUtils/MemoryStream.h"
#include "SysUtils/Paths.h"
#include "TestUids.h"
#include "UploadThreadFixture.h"

namespace {

namespace fs = std::filesystem;

// Runs command 114 on a TestUploadThread over small DICOM files written for each test, and checks
// what comes out of it. WriteObject turns an ObjectSpec into a file, Input places it in the input
// folder, and Run builds the command, has the thread work through it and returns the view's
// messages parsed. A good run reports progress with 311 and ends with 314, while a refused one
// ends with 315. The finished job waits in the thread's analysis slot, and whoever takes it from
// there must delete it.
constexpr char kSC[] = "1.2.840.10008.5.1.4.1.1.7";

// The defaults describe one axial CT slice. An empty sop is filled in by Input, an empty bodyPart
// leaves its element out, and frames 0 writes a single frame without a frame count element.
struct ObjectSpec {
  std::string study = "1.2.3", series = "1.2.3.4", sop;
  std::string modality = "CT", sopClass = kCT, imageType = "ORIGINAL\\PRIMARY\\AXIAL", bodyPart;
  int32_t frames = 0;
};

// A small uncompressed 16-bit object of the spec's identity.
void WriteObject(const WideString& path, const ObjectSpec& spec) {
  const int32_t frames = spec.frames ? spec.frames : 1;
  LMemoryStream pixels;
  // Two bytes for each of 8 x 8 pixels: 128 bytes for one frame, 38400 for 300 frames.
  std::vector<uint8_t> bytes(8 * 8 * 2 * frames);
  // The odd bytes are the high halves of little-endian 16-bit pixels. Keeping them 0 holds each
  // value at 255 or less, well inside the 12 bits stored that are declared below.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i % 2 ? 0 : i * 3);
  pixels.WriteBuffer(bytes.data(), static_cast<uint32_t>(bytes.size()));
  dicom::DataSetHandle set;
  // Empty values are skipped, so an unset field is missing from the file instead of present and
  // blank.
  const auto put = [&](uint32_t tag, const std::string& value) {
    if (!value.empty()) set.GetElement(tag)->SetValue(LVariant(value.c_str()));
  };
  put(0x00020010, "1.2.840.10008.1.2.1");
  put(0x00020002, spec.sopClass);
  put(0x00020003, spec.sop);
  put(0x00080005, "ISO_IR 100");
  put(0x00080008, spec.imageType);
  put(0x00080016, spec.sopClass);
  put(0x00080018, spec.sop);
  // The accession number, name and patient ID are built from the study UID, so a test can tell
  // which study a message describes: study 1.2.7 gives ACC-1.2.7 and ID-1.2.7.
  put(0x00080050, "ACC-" + spec.study);
  put(0x00080060, spec.modality);
  put(0x00080070, "KORVAL");
  put(0x00100010, "Name^" + spec.study);
  put(0x00100020, "ID-" + spec.study);
  put(0x00180015, spec.bodyPart);
  put(0x0020000D, spec.study);
  put(0x0020000E, spec.series);
  if (spec.frames) put(0x00280008, std::to_string(spec.frames));
  for (const auto& [tag, value] : {std::pair<uint32_t, uint16_t>{0x00280010, 8}, {0x00280011, 8}, {0x00280002, 1},
                                   {0x00280100, 16}, {0x00280101, 12}, {0x00280102, 11}, {0x00280103, 0}})
    set.GetElement(tag)->SetValue(LVariant(value));
  put(0x00280004, "MONOCHROME2");
  set.GetElement(0x7FE00010)->SetStream(&pixels, dicom::vr::OW);
  set.SaveToFile(AnsiString(path));
}

class FolderAnalysisTest : public UploadThreadTest {
 protected:
  void SetUp() override {
    UploadThreadTest::SetUp();
    config_ = std::make_unique<LServiceConfig>(Module());
    thread_ = std::make_unique<TestUploadThread>(Module(), *config_, record_);
    LAccountInfo account;
    account.GUID = u"user-1";
    thread_->SetLastAccount(account);
    dicomDir_ = thread_->GetDicomDir();
  }
  void TearDown() override {
    // Frees a job the test left in the slot; deleting null does nothing when it was already taken.
    // A test that takes a job owns it, so it is not freed twice.
    delete thread_->TakeAnalysisJob();
    UploadThreadTest::TearDown();
  }

  WideString Input(const std::string& name, ObjectSpec spec) {
    fs::create_directories(folder_.Path("input"));
    if (spec.sop.empty()) spec.sop = spec.series + "." + name;
    const WideString path = folder_.Wide("input/" + name + ".dcm");
    WriteObject(path, spec);
    return path;
  }
  // Runs command 114 over the files; the messages the view received, parsed.
  std::vector<std::unique_ptr<LJSON>> Run(const std::vector<WideString>& files) {
    LJSON command;
    command["command"].SetInt(114);
    command["count"].SetInt(static_cast<int32_t>(files.size()));
    // File keys count from zero: file0, file1 and so on up to count - 1.
    for (size_t i = 0; i < files.size(); ++i) command["file" + std::to_string(i)].SetString(files[i]);
    return RunCommand(command);
  }
  // The command is posted and then worked through on the calling thread, so the answers are
  // complete when RunPendingCommands returns. They are cleared first, which lets one test run
  // several commands and still see just the messages of the latest.
  std::vector<std::unique_ptr<LJSON>> RunCommand(const LJSON& command) {
    record_.answers.clear();
    thread_->PostCommand(nullptr, command);
    thread_->RunPendingCommands();
    std::vector<std::unique_ptr<LJSON>> messages;
    for (const WideString& text : record_.answers) {
      messages.push_back(std::make_unique<LJSON>());
      messages.back()->Load(text);
    }
    return messages;
  }
  std::vector<WideString> CTSeries(const std::string& name, int count, ObjectSpec spec = {}) {
    std::vector<WideString> files;
    for (int i = 0; i < count; ++i) files.push_back(Input(name + std::to_string(i), spec));
    return files;
  }
  static int32_t Int(LJSON& message, const char* name) { return message.Get(name).GetInt(); }
  static WideString Text(LJSON& message, const char* name) { return message.Get(name).GetString(); }
  // True when the file's name begins with the prefix (the SOP UID and its dot).
  static bool Named(const WideString& path, const std::u16string& prefix) {
    // rfind at position 0 tests the beginning of the name only. The dot ending the prefix matters:
    // without it 1.2.3.6.s1 would also match 1.2.3.6.s10.
    return ExtractFileName(path).rfind(prefix, 0) == 0;
  }
  static uint64_t SizeOf(const WideString& path) { return fs::file_size(ToOsPath(path)); }

  std::unique_ptr<TestUploadThread> thread_;
  WideString dicomDir_;
};

TEST_F(FolderAnalysisTest, TenSlicesReportEveryFourthAndLeaveOneJob) {
  const std::vector<WideString> files = CTSeries("ct", 10);
  auto messages = Run(files);
  // Four progress messages and the closing one.
  ASSERT_EQ(messages.size(), 5u);
  // After the opening message at position 0, reports come at files 1, 5 and 9. The progress counts
  // the files before the reported one: at position 5 of 10 it is 4 * 100 / 10 = 40.
  const int32_t positions[] = {0, 1, 5, 9}, progress[] = {0, 0, 40, 80};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(Int(*messages[i], "command"), 311);
    EXPECT_EQ(Int(*messages[i], "count"), 10);
    EXPECT_EQ(Int(*messages[i], "position"), positions[i]);
    EXPECT_EQ(Int(*messages[i], "progress"), progress[i]);
  }
  // Positions count from one and the file names from zero, so position 5 is ct4.
  EXPECT_EQ(Text(*messages[2], "SopUID"), u"1.2.3.4.ct4");  // the record of the object it reports

  LUpQueueData* job = thread_->TakeAnalysisJob();
  ASSERT_NE(job, nullptr);
  // Owned from here on, so the job is freed even when a later assertion leaves the test.
  std::unique_ptr<LUpQueueData> owned(job);
  uint64_t total = 0;
  for (const WideString& file : job->Files) {
    EXPECT_TRUE(fs::exists(ToOsPath(file))) << file.ToUtf8();
    // ExtractFileDir drops the closing slash that dicomDir_ carries.
    EXPECT_EQ(ExtractFileDir(file) + u"/", dicomDir_);
    total += SizeOf(file);
  }
  LJSON& done = *messages[4];
  EXPECT_EQ(Int(done, "command"), 314);
  // The size told is that of the stored files, summed above, not of the inputs.
  EXPECT_EQ(Text(done, "message"), u"数据校验成功！10 个文件, 上传大小：" + LUploadThread::UploadSizeText(total));
  EXPECT_EQ(Int(done, "progress"), 100);
  EXPECT_EQ(Text(done, "studyuid"), u"1.2.3");
  EXPECT_TRUE(done.Get("errorsize").IsEnd() || done.Get("errorsize").IsNULL());
  EXPECT_EQ(job->Files.size(), 10u);
  // FileSize is the number of files; the bytes are in DataSize.
  EXPECT_EQ(job->FileSize, 10);
  EXPECT_EQ(job->DataSize, total);
  EXPECT_EQ(job->FilesUpState, std::vector<uint8_t>(10, 0));
  EXPECT_EQ(job->SopUIDs.size(), 10u);
  // AttachFiles keeps the input paths as they were named, while Files holds the stored copies.
  EXPECT_EQ(job->AttachFiles, files);
  EXPECT_EQ(job->StudyInstanceUID, u"1.2.3");
  EXPECT_EQ(job->Modality, u"CT");
  EXPECT_EQ(job->PatientID, u"ID-1.2.3");
  EXPECT_TRUE(job->Errors.empty());
}

TEST_F(FolderAnalysisTest, SecondStudyEndsTheRunAndKeepsTheSlot) {
  // A job already in the slot shows whether a refused run disturbs it. The slot holds it from the
  // next line on, so TearDown frees it if an assertion stops the test early.
  auto* earlier = new LUpQueueData;
  thread_->SetAnalysisJob(earlier);
  std::vector<WideString> files = CTSeries("a", 2);
  ObjectSpec other;
  other.study = "1.2.7";
  other.series = "1.2.7.1";
  files.push_back(Input("b", other));
  auto messages = Run(files);
  // The opening message, the report at the first file and the refusal. The second file falls
  // between reports, and the third belongs to the other study.
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(Int(*messages[1], "position"), 1);
  LJSON& conflict = *messages[2];
  EXPECT_EQ(Int(conflict, "command"), 315);
  EXPECT_EQ(Text(conflict, "message"), u"当前数据存在多个不同的检查，无法上传！");
  // Three files were named, so this count is not the number of files.
  EXPECT_EQ(Int(conflict, "count"), 2);
  EXPECT_EQ(Text(conflict, "SopUID"), u"1.2.7.1.b");
  // info1 describes the object that broke the run and info0 the last one accepted before it, which
  // is a1 and not a0.
  LJSON& now = conflict.Get("info1");
  LJSON& before = conflict.Get("info0");
  EXPECT_EQ(Text(now, "StudyUID"), u"1.2.7");
  EXPECT_EQ(Text(now, "PatientId"), u"ID-1.2.7");
  EXPECT_EQ(Text(now, "AccessionNumber"), u"ACC-1.2.7");
  EXPECT_TRUE(Named(Text(now, "fileName"), u"1.2.7.1.b.")) << Text(now, "fileName").ToUtf8();
  EXPECT_EQ(Text(before, "StudyUID"), u"1.2.3");
  EXPECT_EQ(Text(before, "PatientName"), u"Name 1.2.3");
  EXPECT_TRUE(Named(Text(before, "fileName"), u"1.2.3.4.a1.")) << Text(before, "fileName").ToUtf8();
  // The very same pointer must come back. Taking it empties the slot, so the test deletes it
  // itself.
  EXPECT_EQ(thread_->TakeAnalysisJob(), earlier);
  delete earlier;
}

TEST_F(FolderAnalysisTest, NothingAcceptedIsRefused) {
  ObjectSpec derived;
  // The image type alone sets this object apart from the default CT slice, and it is enough for
  // the object to be dropped.
  derived.imageType = "DERIVED\\SECONDARY";
  const std::vector<WideString> dropped = {Input("derived", derived)};
  LJSON noCount, countOnly;
  noCount["command"].SetInt(114);
  countOnly["command"].SetInt(114);
  // The run must end in the ordinary refusal although the count promises a million files and no
  // file key exists.
  countOnly["count"].SetInt(1000000);  // names no file
  struct Case {
    const char* name;
    std::vector<std::unique_ptr<LJSON>> messages;
    int32_t count;
  };
  // A Case holds unique_ptrs and cannot be copied, so the list is filled by push_back instead of
  // an initializer list. Each command runs while its entry is built, and the parsed messages
  // survive the clearing done by the next command.
  std::vector<Case> cases;
  cases.push_back({"no count", RunCommand(noCount), 0});
  cases.push_back({"nothing named", Run({}), 0});
  cases.push_back({"a count without files", RunCommand(countOnly), 1000000});
  cases.push_back({"nothing accepted", Run(dropped), 1});
  for (Case& c : cases) {
    ASSERT_EQ(c.messages.size(), 2u) << c.name;
    EXPECT_EQ(Int(*c.messages[0], "command"), 311) << c.name;
    // The opening message repeats the count the command gave, even when no file stands behind it;
    // the refusal below says 0.
    EXPECT_EQ(Int(*c.messages[0], "count"), c.count) << c.name;
    LJSON& refused = *c.messages[1];
    EXPECT_EQ(Int(refused, "command"), 315) << c.name;
    EXPECT_EQ(Int(refused, "count"), 0) << c.name;
    EXPECT_EQ(Int(refused, "position"), 0) << c.name;
    EXPECT_EQ(Text(refused, "message"), u"未检测到有效的DICOM影像文件！") << c.name;
  }
  EXPECT_EQ(thread_->TakeAnalysisJob(), nullptr);
}

// A native 300-frame CT: the first pass accepts nothing, the series builders cut it into slices
// and the second pass analyses and stores each over itself.
TEST_F(FolderAnalysisTest, VolumeSlicesGoThroughTheSecondPass) {
  fs::create_directories(folder_.Path("input"));
  const WideString path = folder_.Wide("input/volume.dcm");
  {
    ObjectSpec volume;
    volume.frames = 300;
    volume.sop = "1.2.3.4.1";
    WriteObject(path, volume);
    // ObjectSpec carries no geometry, so the file is read back to add slice thickness, pixel
    // spacing, position and orientation, and then saved over itself. The enclosing block closes
    // the data set before the run opens the file.
    dicom::DataSetHandle set(path);
    set.GetElement(0x00180050)->SetValue(LVariant("0.5"));
    set.GetElement(0x00280030)->SetValues(LVector<LVariant>{LVariant(0.25), LVariant(0.25)});
    set.GetElement(0x00200032)->SetValues(LVector<LVariant>{LVariant(0.0), LVariant(0.0), LVariant(30.0)});
    set.GetElement(0x00200037)->SetValues(LVector<LVariant>{LVariant(1.0), LVariant(0.0), LVariant(0.0),
                                                            LVariant(0.0), LVariant(1.0), LVariant(0.0)});
    set.SaveToFile(AnsiString(path));
  }
  auto messages = Run({path});
  // One opening message, one report for every fourth of the 300 slices (1, 5, up to 297, which
  // makes 75) and the closing one.
  ASSERT_EQ(messages.size(), 1u + 75u + 1u);
  EXPECT_EQ(Int(*messages[1], "count"), 300);
  EXPECT_EQ(Int(*messages[1], "position"), 1);
  EXPECT_EQ(Int(*messages[75], "position"), 297);
  // 296 slices lie before position 297, and 296 * 100 / 300 is 98 once the fraction is dropped.
  EXPECT_EQ(Int(*messages[75], "progress"), 98);
  EXPECT_EQ(Int(*messages.back(), "command"), 314);
  std::unique_ptr<LUpQueueData> job(thread_->TakeAnalysisJob());
  ASSERT_TRUE(job);
  ASSERT_EQ(job->Files.size(), 300u);
  EXPECT_EQ(ExtractFileDir(job->Files[0]) + u"/", dicomDir_);
  // The 300 stored slices still trace back to the single file that was named.
  EXPECT_EQ(job->AttachFiles, std::vector<WideString>{path});
  EXPECT_TRUE(job->Errors.empty());
}

TEST_F(FolderAnalysisTest, SeriesChoice) {
  // A CT study with two axial series and an OT page: the last axial series in UID order is the
  // job's CT, and names its registration; the page goes with the study (only the study's own CT
  // images that are not axial would be set aside), and only what goes counts.
  ObjectSpec first, second, page;
  first.series = "1.2.3.5";
  second.series = "1.2.3.6";
  page.series = "1.2.3.7";
  page.modality = "OT";
  page.sopClass = kSC;
  // The later series is named first, so the choice cannot come from the order of the files.
  std::vector<WideString> files = CTSeries("s", 2, second);
  for (const WideString& file : CTSeries("f", 3, first)) files.push_back(file);
  files.push_back(Input("page", page));
  files.push_back(files[0]);  // named twice: stored twice, entered once
  auto messages = Run(files);
  std::unique_ptr<LUpQueueData> job(thread_->TakeAnalysisJob());
  ASSERT_TRUE(job);
  ASSERT_EQ(job->Files.size(), 3u);
  EXPECT_TRUE(Named(job->Files[0], u"1.2.3.6.s0.")) << job->Files[0].ToUtf8();
  EXPECT_TRUE(Named(job->Files[2], u"1.2.3.7.page.")) << job->Files[2].ToUtf8();
  EXPECT_EQ(job->DataSize, SizeOf(job->Files[0]) + SizeOf(job->Files[1]) + SizeOf(job->Files[2]));
  // Six distinct objects were analysed, the three that are not sent among them, so this list is
  // longer than Files.
  EXPECT_EQ(job->SopUIDs.size(), 6u);
  EXPECT_TRUE(job->Errors.empty());
  EXPECT_EQ(job->Modality, u"CT");
  EXPECT_EQ(job->SeriesUID, u"1.2.3.6");
  LJSON& done = *messages.back();
  // Slices left out by the choice of series are not reported as errors.
  EXPECT_TRUE(done.Get("errorsize").IsEnd());
  // Every path named in the command counts here, the repeated one included: 2 + 3 + 1 + 1.
  EXPECT_EQ(job->AttachFiles.size(), 7u);

  // Other modalities: every series, in UID order.
  ObjectSpec panoA, panoB;
  panoA.modality = panoB.modality = "PX";
  panoA.sopClass = panoB.sopClass = kSC;
  panoA.series = "1.2.3.20";
  panoB.series = "1.2.3.10";
  Run({Input("pa", panoA), Input("pb", panoB)});
  job.reset(thread_->TakeAnalysisJob());
  ASSERT_TRUE(job);
  ASSERT_EQ(job->Files.size(), 2u);
  EXPECT_TRUE(Named(job->Files[0], u"1.2.3.10.pb.")) << job->Files[0].ToUtf8();
  EXPECT_EQ(job->Modality, u"PX");
}

// A device folder keeps every modality whatever came first, and a study that holds CT is a CT
// study named by its CT series: a pano, an X-ray or a screenshot before, between or after the
// slices goes with them.
TEST_F(FolderAnalysisTest, EveryModalityOfAStudyGoesWhateverCameFirst) {
  struct Case {
    const char* name;
    std::vector<const char*> order;  // "CT" a slice of the CT series, else one object of that modality
    const char16_t* modality;
  };
  const Case cases[] = {
      {"ct-then-xa", {"CT", "CT", "CT", "XA"}, u"CT"}, {"xa-then-ct", {"XA", "CT", "CT", "CT"}, u"CT"},
      {"dx-then-ct", {"DX", "CT", "CT", "CT"}, u"CT"}, {"px-between", {"CT", "PX", "CT", "CT"}, u"CT"},
      {"ot-then-ct", {"OT", "CT", "CT"}, u"CT"},       {"xa-and-dx", {"XA", "DX"}, u"XA"},
  };
  int study = 0;
  for (const Case& c : cases) {
    // A fresh study UID for each case keeps the identities of the cases apart, while the objects
    // within a case share one study, as a second study would end the run.
    ++study;
    std::vector<WideString> files;
    int other = 0;
    for (size_t i = 0; i < c.order.size(); ++i) {
      ObjectSpec spec;
      spec.study = "1.2.9." + std::to_string(study);
      const bool ct = std::string(c.order[i]) == "CT";
      // The other series sort before the CT one: the CT registration must not take the first.
      spec.series = spec.study + (ct ? ".5" : "." + std::to_string(10 + ++other));
      if (!ct) {
        spec.modality = c.order[i];
        spec.sopClass = kSC;
        spec.imageType = "ORIGINAL\\PRIMARY";
      }
      files.push_back(Input(std::string(c.name) + std::to_string(i), spec));
    }
    auto messages = Run(files);
    std::unique_ptr<LUpQueueData> job(thread_->TakeAnalysisJob());
    ASSERT_TRUE(job) << c.name;
    EXPECT_EQ(job->Files.size(), c.order.size()) << c.name << ": every object goes";
    EXPECT_TRUE(job->Errors.empty()) << c.name;
    EXPECT_TRUE(messages.back()->Get("errorsize").IsEnd()) << c.name;
    EXPECT_EQ(job->Modality, c.modality) << c.name;
    // The case without CT checks only the modality, since it has no CT series that could name the
    // job.
    if (WideString(c.modality) == u"CT") {
      EXPECT_EQ(job->SeriesUID, WideString(("1.2.9." + std::to_string(study) + ".5").c_str())) << c.name;
    }
  }
}

TEST_F(FolderAnalysisTest, UnreadableFileIsAnErrorFileAndTheRunGoesOn) {
  std::vector<WideString> files = CTSeries("ok", 1);
  fs::create_directories(folder_.Path("input/folder.dcm"));
  // Placed first, so the good file is reached only if the run carries on after the failed load.
  files.insert(files.begin(), folder_.Wide("input/folder.dcm"));  // a folder cannot be loaded
  auto messages = Run(files);
  std::unique_ptr<LUpQueueData> job(thread_->TakeAnalysisJob());
  ASSERT_TRUE(job);
  EXPECT_EQ(job->Files.size(), 1u);
  ASSERT_EQ(job->Errors.size(), 1u);
  // The error list holds the input path, as nothing was stored for it.
  EXPECT_EQ(job->Errors[0], files[0]);
  EXPECT_EQ(Int(*messages.back(), "errorsize"), 1);
}

// The unit is chosen from the bytes before rounding: 1048575 is one byte short of a megabyte, so
// it stays in KB and rounds up to 1,024.0KB. Megabytes are the largest unit, so 5 GB reads
// 5,120.0MB.
TEST(UploadSizeText, KilobytesBelowOneMegabyte) {
  struct Case {
    uint64_t bytes;
    WideString text;
  } cases[] = {{0, u"0.0KB"}, {1536, u"1.5KB"}, {1048575, u"1,024.0KB"}, {1048576, u"1.0MB"},
               {5ull * 1024 * 1024 * 1024, u"5,120.0MB"}};
  for (const Case& c : cases) EXPECT_EQ(LUploadThread::UploadSizeText(c.bytes), c.text) << c.bytes;
}

// The controller takes and uses the slot on its thread while runs replace the job.
TEST_F(FolderAnalysisTest, SlotIsHandedOverWhileAnotherThreadTakesIt) {
  const std::vector<WideString> files = CTSeries("t", 2);
  std::atomic<bool> stop{false};
  std::atomic<int> taken{0};
  std::thread controller([&] {
    while (!stop) {
      // Changes the job while it sits in the slot, so that use as well as taking overlaps with the
      // runs that replace it.
      thread_->UseAnalysisJob([](LUpQueueData& job) { job.AttachFiles.clear(); });
      if (LUpQueueData* job = thread_->TakeAnalysisJob()) {
        // A job must be complete whenever it is taken, with both slices in it.
        EXPECT_EQ(job->Files.size(), 2u);
        delete job;
        ++taken;
      }
    }
  });
  for (int i = 0; i < 20; ++i) Run(files);
  // The controller is stopped and joined before the slot is read below, so the test thread is then
  // the only one taking from it.
  stop = true;
  controller.join();
  std::unique_ptr<LUpQueueData> left(thread_->TakeAnalysisJob());
  // A run may replace a job before the controller gets to it, so the number taken varies and can
  // be below 20. The last job is either taken or still in the slot, which makes at least one
  // certain.
  EXPECT_GT(taken.load() + (left ? 1 : 0), 0);
}

}  // namespace
