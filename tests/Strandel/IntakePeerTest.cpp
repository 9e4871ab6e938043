// The intake end to end: the Storage SCP application with an upload list as its sink, DCMTK's
// storescu as the device, the fake work server and the local debug store. peer_intake.sh writes
// the objects (INTAKE_FILES), starts the fake (FAKE_BASE) and checks the stored names' buckets
// afterwards (copies in INTAKE_STORED); run alone, these tests skip. The objects go through the
// product's object analysis (the stand-in of IntakeList.h with INTAKE_STANDIN_ANALYSIS set).
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <thread>

#include "../SysUtils/SocketTestSupport.h"
#include "CapturingLogSink.h"
#include "DicomNet/DicomSCPApp.h"
#include "DicomSet/DataSetHandle.h"
#include "DicomSet/TransferSyntax.h"
#include "DicomSet/ValueRecord.h"
#include "IntakeList.h"
#include "Strandel/QueueFolder.h"
#include "Strandel/RefusedRow.h"
#include "TestUids.h"
#include "WebService/DebugFolder.h"
#include "WorkFakeFixture.h"

namespace fs = std::filesystem;

namespace {

class IntakePeerTest : public WorkFakeTest {
 protected:
  void SetUp() override {
    const char* files = std::getenv("INTAKE_FILES");
    if (!files) GTEST_SKIP() << "INTAKE_FILES not set (peer_intake.sh writes the objects)";
    files_ = files;
    WorkFakeTest::SetUp();
    if (IsSkipped()) return;
    const WideString queue = folder_.Wide("queue") + u"/";
    auto account = std::make_shared<LOSSParam>();
    account->OSSType = u"DEBUG";
    account->BucketDCM = u"intake";
    SetQueueSources([queue] { return queue; }, [account] { return account; });
    SetDebugFolder(folder_.Wide("debug"));
    // Received objects live in the queue's folders, the only place the queue deletes in.
    fs::create_directories(Queue("dicom"));
    list_ = std::make_unique<IntakeList>(queue, QueueWide("dicom") + u"/");
    list_->queue = &queue_;
    // The product's object analysis (the stand-in only when asked for), with the compression of
    // received objects on the list's pool as the SCP's end event has it.
    if (!std::getenv("INTAKE_STANDIN_ANALYSIS")) {
      list_->analysis = [](LMemoryStream& stream, LJSON& info) { return GetUploadThread().DicomAnalysis(stream, info); };
      list_->receivedAnalysis = [](LMemoryStream& stream, LJSON& info, ObjectCompression* deferred) {
        return GetUploadThread().DicomAnalysis(stream, info, deferred);
      };
    }
    StartSCP();
  }
  void TearDown() override {
    if (app_) app_->SetNotifyEvent(nullptr);
    app_.reset();
    // The SCP's threads log until they have ended.
    log_.reset();
    list_.reset();
    SetDebugFolder(u"");
    if (!IsSkipped()) WorkFakeTest::TearDown();
  }

  void StartSCP() {
    port_ = socket_test::FreePort();
    auto* config = new LDcmNetConfig;
    config->AETitle = "STORAGE_AE";
    config->Port = static_cast<uint32_t>(port_);
    config->TimeOut = 10000;
    auto* contexts = new LDcmPresContexts;
    contexts->ImplementationClassUID = "1.2.826.0.1.3680043.9.7777";
    contexts->ImplementationVersionName = "STRANDEL_TEST";
    const auto ct = contexts->AddAbstractSyntax(kCT, 1, 0);
    contexts->AddTransferSyntax(ct, "1.2.840.10008.1.2.1");
    contexts->AddTransferSyntax(ct, "1.2.840.10008.1.2");
    const auto xa = contexts->AddAbstractSyntax(dicom::uid::XRayAngiographicImageStorage, 1, 0);
    contexts->AddTransferSyntax(xa, "1.2.840.10008.1.2.1");
    app_ = std::make_unique<LDicomSCPAppThreads>();
    app_->SetConfig(config);
    app_->SetPresContexts(contexts);
    app_->SetAccessList(new LDcmAccessList);
    app_->SetNotifyEvent(list_.get());
    app_->Start();
    ASSERT_TRUE(app_->IsRunning());
  }

  // One window, queue and timer step of the list, as the host's thread would run them.
  void Step(bool runQueue = true) {
    list_->Pump();
    list_->AutoStart();
    if (runQueue) {
      queue_.RunPendingCommands();
      if (queue_.GetCurrentJob()) queue_.UploadQueue_Upload();
    }
  }
  // storescu sends the files in one association while the list runs; its exit status and output.
  std::pair<int, std::string> Send(std::initializer_list<const char*> names, bool runQueue = true) {
    std::string command = "TCP_NODELAY=1 storescu -v -aec STORAGE_AE 127.0.0.1 " + std::to_string(port_);
    for (const char* name : names) command += " '" + (files_ / name).string() + "'";
    const fs::path output = folder_.Path("storescu.out");
    command += " > '" + output.string() + "' 2>&1";
    auto done = std::async(std::launch::async, [command] { return std::system(command.c_str()); });
    while (done.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) Step(runQueue);
    const int status = done.get();
    Step(runQueue);
    std::ifstream in(output);
    std::stringstream text;
    text << in.rdbuf();
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text.str()};
  }
  bool StepUntil(const std::function<bool()>& done, bool runQueue = true, int seconds = 60) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      Step(runQueue);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }
  std::vector<std::string> Stored() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(Queue("dicom"))) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  static int Lines(const fs::path& path) {
    std::ifstream in(path);
    int lines = 0;
    for (std::string line; std::getline(in, line);) lines += !line.empty();
    return lines;
  }

  fs::path files_;
  int port_ = 0;
  std::unique_ptr<CapturingLogSink> log_;
  std::unique_ptr<IntakeList> list_;
  std::unique_ptr<LDicomSCPAppThreads> app_;
};

TEST_F(IntakePeerTest, AStudySentWithARepeatIsListedOnceThenUploadedAndRegistered) {
  log_ = std::make_unique<CapturingLogSink>();
  // The clock stops while the study comes in and is looked at: on a busy machine storescu may take
  // longer than the quiet time to end, and the queue would take the study (and delete its stored
  // objects) before they are looked at.
  list_->now = LDateTime::Now();
  list_->fixedClock = true;
  auto [status, output] = Send({"study_a_1_1.dcm", "study_a_1_2.dcm", "study_a_2_1.dcm", "study_a_2_2.dcm",
                                "study_a_3_1.dcm", "study_a_3_2.dcm", "study_a_2_1.dcm"});
  ASSERT_EQ(status, 0) << output;
  ASSERT_TRUE(StepUntil([&] { return list_->Handled() == 7; }));
  ASSERT_EQ(list_->entries.size(), 1u);
  LUpQueueData* job = list_->entries[0];
  // The stored objects as the upload takes them: compressed, no compressed copy still on its way
  // (the queue waits meanwhile).
  ASSERT_TRUE(StepUntil([&] { return !list_->CompressionsPending(job->StudyInstanceUID); }, false));
  EXPECT_EQ(job->RepeatCount, 1);
  EXPECT_EQ(job->SopUIDs.size(), 6u);
  EXPECT_EQ(job->Modality, u"CT");
  EXPECT_EQ(job->UploadMode, 1);
  const std::vector<std::string> stored = Stored();
  ASSERT_EQ(stored.size(), 6u);
  // Copies for the script, which computes the buckets again from each stored object's own UIDs.
  if (const char* copies = std::getenv("INTAKE_STORED"))
    for (const std::string& name : stored) fs::copy_file(Queue("dicom") / name, fs::path(copies) / name);
  const fs::path temp = Queue(AnsiString(job->StudyInstanceUID).c_str() + std::string("_temp.txt"));
  EXPECT_EQ(Lines(temp), 6) << "one line per object; the repeat adds none";
  int scpHalf = 0, listHalf = 0;
  for (const auto& record : log_->Records()) {
    if (record.text.compare(0, 11, u"FileExists:") != 0) continue;
    scpHalf += record.tag == u"LUploadList::OnDicomStorageEndSCP";
    listHalf += record.tag == u"LUploadList::DicomStorage";
  }
  EXPECT_EQ(scpHalf, 1);
  EXPECT_EQ(listHalf, 1);
  int receivedNotes = 0;
  for (const std::string& message : list_->Messages())
    receivedNotes += message.find("\xE6\x94\xB6\xE5\x88\xB0\xE6\x96\xB0") != std::string::npos;  // 收到新...
  EXPECT_EQ(receivedNotes, 1) << "the new study once; the other objects are quiet";
  const auto commands = list_->MessageCommands();
  ASSERT_GE(commands.size(), 2u);
  EXPECT_EQ(commands[0], 321);
  EXPECT_EQ(commands[1], 326);

  // After the quiet time the queue uploads and registers the study.
  list_->fixedClock = false;
  ASSERT_TRUE(StepUntil([&] { return job->state.load() == LUpQueueData::kFinished; }))
      << "state " << job->state.load();
  ASSERT_FALSE(list_->posted.empty());
  EXPECT_EQ(list_->posted.front().first, 115);
  int uploaded = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder_.Path("debug"))) uploaded += entry.path().extension() == ".dcm";
  EXPECT_EQ(uploaded, 6);
  auto calls = Calls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls.front().path, u"/cbct/savectdata");
  EXPECT_EQ(calls.back().path, u"/cbct/ctupdateprogress");
  EXPECT_EQ(calls.back().request.Get("StudyUID").GetString(), job->StudyUID);
  EXPECT_EQ(calls.back().request.Get("progress").GetString(), u"100");
  EXPECT_TRUE(Stored().empty()) << "uploaded files are deleted";

  // The same object once more: its copy goes, the job stays finished.
  auto [again, againOutput] = Send({"study_a_1_1.dcm"});
  ASSERT_EQ(again, 0) << againOutput;
  ASSERT_TRUE(StepUntil([&] { return list_->Handled() == 8; }));
  ASSERT_TRUE(StepUntil([&] { return !list_->CompressionsPending(job->StudyInstanceUID); }));
  EXPECT_TRUE(Stored().empty());
  EXPECT_EQ(job->state.load(), LUpQueueData::kFinished);
  EXPECT_EQ(job->RepeatCount, 2);
  EXPECT_EQ(list_->entries.size(), 1u);
}

// storescu's objects are compressed only once its association has ended: each compression reaches
// its rename after the SCP told the list of the release; then every object is compressed.
TEST_F(IntakePeerTest, TheCompressionsOfADevicesObjectsWaitForItsRelease) {
  class EndWatching : public LIntakeCompression {
   public:
    explicit EndWatching(const IntakeList& list) : LIntakeCompression(2, 16), list_(list) {}
    std::atomic<int> beforeEnd{0}, afterEnd{0};

   protected:
    void BeforeReplace(const WideString&) override { ++(list_.associationEnds.load() > 0 ? afterEnd : beforeEnd); }

   private:
    const IntakeList& list_;
  };
  auto owned = std::make_unique<EndWatching>(*list_);
  EndWatching& compressions = *owned;
  list_->UseCompression(std::move(owned));
  list_->now = LDateTime::Now();
  list_->fixedClock = true;
  auto [status, output] = Send({"study_a_1_1.dcm", "study_a_1_2.dcm", "study_a_2_1.dcm", "study_a_2_2.dcm",
                                "study_a_3_1.dcm", "study_a_3_2.dcm"}, false);
  ASSERT_EQ(status, 0) << output;
  ASSERT_TRUE(StepUntil([&] { return list_->Handled() == 6; }, false));
  ASSERT_EQ(list_->entries.size(), 1u);
  ASSERT_TRUE(StepUntil([&] { return !list_->CompressionsPending(list_->entries[0]->StudyInstanceUID); }, false));
  EXPECT_EQ(compressions.beforeEnd.load(), 0);
  EXPECT_EQ(compressions.afterEnd.load(), 6);
  const std::vector<std::string> stored = Stored();
  ASSERT_EQ(stored.size(), 6u);
  for (const std::string& name : stored) {
    dicom::DataSetHandle set(QueueWide("dicom") + u"/" + WideString(name.c_str()));
    EXPECT_TRUE(set.GetErrorText().empty() && set.GetTransferSyntax()->IsEncapsulated()) << name;
  }
}

TEST_F(IntakePeerTest, ANewObjectForAWaitingStudyBringsItBackToReceiving) {
  list_->queue = nullptr;  // the queue never takes the job: it stays waiting
  ASSERT_EQ(Send({"waiting_1.dcm"}, false).first, 0);
  ASSERT_TRUE(StepUntil([&] { return !list_->entries.empty() && list_->entries[0]->state.load() == LUpQueueData::kWaiting; },
                        false));
  LUpQueueData* job = list_->entries[0];
  // The clock stops: on a busy machine storescu may take longer than the quiet time to end, which
  // would send the reopened study back to waiting before it is looked at.
  list_->now = LDateTime::Now();
  list_->fixedClock = true;
  ASSERT_EQ(Send({"waiting_2.dcm"}, false).first, 0);
  ASSERT_TRUE(StepUntil([&] { return list_->Handled() == 2; }, false));
  EXPECT_EQ(list_->entries.size(), 1u);
  EXPECT_EQ(list_->entries[0], job);
  EXPECT_EQ(job->state.load(), LUpQueueData::kReceiving);
  EXPECT_EQ(job->Files.size(), 2u);
  ASSERT_TRUE(StepUntil([&] { return !list_->CompressionsPending(job->StudyInstanceUID); }, false));
  EXPECT_EQ(Stored().size(), 2u);
  LUpQueueData reloaded;
  reloaded.LoadDataFromIni(job->StudyInstanceUID);
  EXPECT_EQ(reloaded.Files, job->Files);
}

// A multi-frame object larger than what a received object may hold in memory arrives in a spill file
// and is analysed and stored through a mapping of it: stored once, and after its compression its
// frames are the pixels the device sent.
TEST_F(IntakePeerTest, ALargeMultiFrameObjectIsStoredWithThePixelsItWasSent) {
  const fs::path sent = files_ / "multiframe.dcm";
  ASSERT_GT(fs::file_size(sent), LUploadList::kSpilledObjectBytes);
  auto [status, output] = Send({"multiframe.dcm"}, false);
  ASSERT_EQ(status, 0) << output;
  EXPECT_NE(output.find("Received Store Response (Success)"), std::string::npos) << output;
  ASSERT_TRUE(StepUntil([&] { return list_->Handled() == 1; }, false));
  ASSERT_EQ(list_->entries.size(), 1u);
  ASSERT_TRUE(StepUntil([&] { return !list_->CompressionsPending(list_->entries[0]->StudyInstanceUID); }, false));
  const std::vector<std::string> stored = Stored();
  ASSERT_EQ(stored.size(), 1u);

  dicom::DataSetHandle original(WideString(sent.string().c_str()));
  dicom::DataSetHandle kept(QueueWide("dicom/" + stored[0]));
  ASSERT_TRUE(kept.GetErrorText().empty()) << kept.GetErrorText().ToUtf8().c_str();
  ASSERT_TRUE(kept.GetTransferSyntax()->IsEncapsulated()) << "the object was compressed";
  ASSERT_TRUE(kept.Decompress());
  LDicomElement* want = original.FindElement(dicom::kPixelDataTag);
  LDicomElement* got = kept.FindElement(dicom::kPixelDataTag);
  ASSERT_EQ(got->GetDataLength(), want->GetDataLength());
  EXPECT_EQ(std::memcmp(got->GetData(), want->GetData(), want->GetDataLength()), 0) << "the frames hold the sent pixels";
}

// A series the analysis leaves out on purpose (a CT slice that is not axial) is answered Success,
// so that the device does not send it again, and is not stored; its study shows a refused row that
// says why, so that it does not go without a word.
TEST_F(IntakePeerTest, AFailedStoreIsAFailureAtTheDeviceAndALeftOutSeriesASuccessWithARow) {
  TempFolder::WriteBytes(folder_.Path("blocked"), "a file where the dicom folder should be");
  list_->SetDicomFolder(folder_.Wide("blocked") + u"/");
  auto [status, output] = Send({"blocked.dcm"});
  EXPECT_NE(status, 0) << output;
  EXPECT_NE(output.find("Refused: OutOfResources"), std::string::npos) << output;

  list_->SetDicomFolder(QueueWide("dicom") + u"/");
  auto [refused, refusedOutput] = Send({"sagittal.dcm"});
  EXPECT_EQ(refused, 0) << refusedOutput;
  EXPECT_NE(refusedOutput.find("Received Store Response (Success)"), std::string::npos) << refusedOutput;
  EXPECT_TRUE(Stored().empty());
  EXPECT_EQ(list_->Handled(), 1u);
  ASSERT_EQ(list_->entries.size(), 1u);
  EXPECT_TRUE(list_->entries[0]->Refused);
  EXPECT_EQ(list_->entries[0]->ErrorInfo, kLeftOutRowText);
}

}  // namespace
