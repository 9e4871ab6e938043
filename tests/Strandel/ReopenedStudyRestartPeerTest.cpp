// A study uploaded and finished, then reopened by new objects, and the run ended (SIGKILL) while
// the list was writing what the new objects changed; and a study whose removed job the queue still
// held, imported again from a device folder: the next run's reload (command 123 on the upload
// thread, its hand-over to a new list) and the real queue with its workers, the fake work server
// (WorkFakeFixture.h) and the local debug store bring every acknowledged or imported object to the
// store, byte for byte as the device sent it. peer_study_registration.sh runs it.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "RestartedList.h"
#include "SysUtils/Paths.h"
#include "WebService/DebugFolder.h"
#include "WorkFakeFixture.h"

namespace fs = std::filesystem;

namespace {

class ReopenedStudyRestartPeerTest : public WorkFakeTest {
 protected:
  void SetUp() override {
    WorkFakeTest::SetUp();
    if (IsSkipped()) return;
    LSysConfig::SetModuleFolder(folder_.Wide("module"));
    thread_ = std::make_unique<TestUploadThread>(folder_.Wide("module"), *config_, record_);
    records_ = thread_->GetTempDir();
    dicom_ = thread_->GetDicomDir();
    auto account = std::make_shared<LOSSParam>();
    account->OSSType = u"DEBUG";
    account->BucketDCM = u"reopened";
    const WideString records = records_;
    SetQueueSources([records] { return records; }, [account] { return account; });
    SetDebugFolder(folder_.Wide("debug"));
    NewList();
  }
  void TearDown() override {
    if (IsSkipped()) return;
    LUploadQueue::StopWorkers();
    list_.reset();
    for (LUpQueueData* job : thread_->TakeReloadedJobs()) job->Delete();
    SetDebugFolder(u"");
    LSysConfig::SetModuleFolder(u"");
    WorkFakeTest::TearDown();
  }

  void NewList() {
    list_ = std::make_unique<RestartedList>(records_, dicom_);
    list_->queue = &queue_;
    list_->fixedClock = true;
    list_->now = LDateTime::Now();
  }
  // The Storage SCP's end event for one object of the study: a copy of the written DX object under
  // UIDs of its own, stored, journalled and posted to the list's window (not yet taken). The device
  // sends it compressed: the queue stores such an object as it is (it compresses only native ones).
  void Receive(const WideString& study, int n) {
    auto* stream = new LMemoryStream(1 << 16);
    Object(study, u"1", n, *stream);
    ASSERT_TRUE(list_->OnDicomStorageEndSCP("", stream, nullptr, ""));
  }
  // Object n of the study's series: a copy of the written DX object under UIDs of its own, changed
  // further by edit when given, kept as the one sent.
  void Object(const WideString& study, const WideString& series, int n, LMemoryStream& stream,
              const std::function<void(dicom::DataSetHandle&)>& edit = {}) {
    dicom::DataSetHandle set(FromOsPath((files_ / "dx/1.dcm").string()));
    if (edit) edit(set);
    const WideString sop = study + u"." + series + u"." + WideString(n);
    set.GetElement(0x0020000D)->SetValue(LVariant(study));
    set.GetElement(0x0020000E)->SetValue(LVariant(study + u"." + series));
    set.GetElement(0x00080018)->SetValue(LVariant(sop));
    set.GetElement(0x00020003)->SetValue(LVariant(sop));
    ASSERT_TRUE(set.Compress(100, 0));
    set.SaveToStream(&stream);
    std::string bytes(static_cast<size_t>(stream.GetSize()), '\0');
    stream.SetPosition(0);
    stream.Read(bytes.data(), static_cast<uint32_t>(bytes.size()));
    sent_[std::string(sop.ToUtf8().c_str())] = bytes;
  }
  // One turn of the view's thread and of the queue; the list's clock moves past the quiet time.
  void Step() {
    list_->Pump();
    list_->now = LDateTime(list_->now.Value() + 20.0 / 86400.0);
    list_->AutoStart();
    queue_.RunPendingCommands();
    if (queue_.GetCurrentJob()) queue_.UploadQueue_Upload();
  }
  bool StepUntil(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      Step();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  bool AllUploaded() {
    if (queue_.GetCurrentJob() || queue_.PendingCommands() > 0) return false;
    for (const LUpQueueData* entry : list_->entries)
      if (entry->state.load() != LUpQueueData::kFinished) return false;
    return true;
  }
  // The run ends with SIGKILL in a child that first runs take (on the view's thread of the run).
  static void KilledAfter(const std::function<void()>& take) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      take();
      raise(SIGKILL);
      _exit(1);
    }
    int status = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (waitpid(child, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > end) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "the run did not reach its end in 30 s";
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  }
  // The objects in the debug store, by SOP Instance UID (the file name without ".dcm").
  std::map<std::string, std::string> Stored() const {
    std::map<std::string, std::string> objects;
    if (!fs::exists(folder_.Path("debug"))) return objects;
    for (const auto& entry : fs::recursive_directory_iterator(folder_.Path("debug")))
      if (entry.path().extension() == ".dcm") objects[entry.path().stem().string()] = TempFolder::ReadBytes(entry.path());
    return objects;
  }

  // Each object is in the store, byte for byte as it was sent.
  void ExpectStoredAsSent(const std::vector<std::string>& sops) {
    const std::map<std::string, std::string> stored = Stored();
    for (const std::string& sop : sops) {
      const auto found = stored.find(sop);
      if (found == stored.end()) {
        ADD_FAILURE() << "not in the store: " << sop;
        continue;
      }
      EXPECT_TRUE(found->second == sent_[sop]) << "stored as sent: " << sop;
    }
  }
  // The next case starts from an empty list.
  void ClearList() {
    for (LUpQueueData* entry : list_->entries) entry->DeleteFiles();
    list_->ReleaseEntries();
    list_->SaveList();
  }

  std::unique_ptr<TestUploadThread> thread_;
  UploadThreadRecord record_;
  WideString records_, dicom_;
  std::unique_ptr<RestartedList> list_;
  std::map<std::string, std::string> sent_;  // by SOP Instance UID
};

TEST_F(ReopenedStudyRestartPeerTest, AnObjectThatReopenedAFinishedStudyReachesTheStoreAfterAKill) {
  // How the run ends once the new objects are stored and journalled (the device has its answers).
  enum class End {
    kBeforeTaken,      // before the list took them
    kBetweenWrites,    // the list wrote the study's data file and not yet its state file
    kStateUnwritable,  // the state file could not be written while the list took them
  };
  struct Case {
    const char* name;
    bool finished;  // the study was uploaded and finished before the new objects came
    int newObjects;
    End end;
  } cases[] = {
      {"finished, one new object, killed between the data and the state file", true, 1, End::kBetweenWrites},
      {"finished, two new objects, the state file unwritable", true, 2, End::kStateUnwritable},
      {"finished, one new object, killed before the list took it", true, 1, End::kBeforeTaken},
      {"still receiving, one new object, killed between the data and the state file", false, 1, End::kBetweenWrites},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const WideString study = u"1.2.826.0.1.3680043.10.4712." + WideString(++round);
    const std::string uid(study.ToUtf8().c_str());
    for (int n = 1; n <= 2; ++n) Receive(study, n);
    list_->Pump();
    LUpQueueData* job = list_->Entry(study);
    ASSERT_NE(job, nullptr);
    if (c.finished) {
      ASSERT_TRUE(StepUntil([&] { return AllUploaded(); })) << "state " << job->state.load();
      ASSERT_TRUE(Stored().count(uid + ".1.2")) << "the first objects are in the store";
    }

    const fs::path state = fs::path(ToOsPath(records_)) / (uid + "_State.ini");
    const std::string stateBefore = TempFolder::ReadBytes(state);
    if (c.end == End::kStateUnwritable) {
      // A folder that is not empty stands where the file goes: no write gets past it.
      fs::remove(state);
      fs::create_directories(state / "in-the-way");
    }
    for (int n = 3; n < 3 + c.newObjects; ++n) Receive(study, n);
    KilledAfter([&] {
      if (c.end != End::kBeforeTaken) list_->Pump();
    });
    if (c.end != End::kBeforeTaken) {
      // The state file as it was before the list took the new objects: as the kill between the
      // two writes leaves it, or as a state file that could not be replaced keeps it.
      fs::remove_all(state);
      TempFolder::WriteBytes(state, stateBefore);
    }

    // The next run.
    NewList();
    ReloadInto(*list_, *thread_, record_);
    job = list_->Entry(study);
    ASSERT_NE(job, nullptr) << "the study is known after the restart";
    EXPECT_TRUE(StepUntil([&] { return AllUploaded(); })) << "state " << job->state.load();
    std::vector<std::string> sops;
    for (int n = 1; n < 3 + c.newObjects; ++n) sops.push_back(uid + ".1." + std::to_string(n));
    ExpectStoredAsSent(sops);
    EXPECT_EQ(job->state.load(), LUpQueueData::kFinished);
    for (const WideString& file : job->Files) EXPECT_FALSE(FileExists(file)) << "uploaded and deleted: " << file.ToUtf8();
    ClearList();
  }
}

// The queue is completing a study's job (every object stored, its last save to come) when the
// user removes it from the list, and the host imports the study again from a device folder
// (command 114 on the upload thread, then 119). Until the queue lets go, the removed job still
// saves into the study's record files: a job made for the device folder before that has its
// records taken by the removed one. The run ends once the queue has let go and the view's timer
// has run, before the new job is uploaded: the next run's reload brings the device folder's
// objects to the store, byte for byte as the device wrote them.
TEST_F(ReopenedStudyRestartPeerTest, ADeviceFolderOfAStudyWhoseRemovedJobTheQueueHeldReachesTheStore) {
  int round = 0;
  for (const int32_t removal : {121, 117}) {
    SCOPED_TRACE("removed with " + std::to_string(removal));
    const WideString study = u"1.2.826.0.1.3680043.10.4713." + WideString(++round);
    const std::string uid(study.ToUtf8().c_str());
    // The device folder's job of the round before took the emptied dicom folder with it; the
    // product's intake makes it again whenever it names it.
    ASSERT_EQ(thread_->GetDicomDir(), dicom_);
    for (int n = 1; n <= 2; ++n) Receive(study, n);
    list_->Pump();
    LUpQueueData* removed = list_->Entry(study);
    ASSERT_NE(removed, nullptr);
    // The job starts and its workers store every object; the queue has yet to complete it.
    list_->now = LDateTime(list_->now.Value() + 20.0 / 86400.0);
    list_->AutoStart();
    queue_.RunPendingCommands();
    ASSERT_EQ(queue_.GetCurrentJob(), removed);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!queue_.AllWorkersDone() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(queue_.AllWorkersDone());

    // The device folder: two new objects of the study, analysed by the upload thread. They name
    // their character set and a maker whose UIDs the analysis keeps: nothing in them is mended,
    // so the store holds them as the device wrote them.
    const auto asDeviceWrites = [](dicom::DataSetHandle& set) {
      set.GetElement(0x00080005)->SetValue(LVariant(u"ISO_IR 100"));
      set.GetElement(0x00080070)->SetValue(LVariant(u"KORVAL"));
    };
    const fs::path device = folder_.Path("device") / uid;
    fs::create_directories(device);
    LJSON analyse;
    analyse["command"].SetInt(114);
    analyse["count"].SetInt(2);
    for (int n = 1; n <= 2; ++n) {
      LMemoryStream bytes(1 << 16);
      Object(study, u"2", n, bytes, asDeviceWrites);
      const fs::path file = device / (std::to_string(n) + ".dcm");
      TempFolder::WriteBytes(file, sent_[uid + ".2." + std::to_string(n)]);
      analyse["file" + std::to_string(n - 1)].SetString(FromOsPath(file.string()));
    }
    thread_->PostCommand(nullptr, analyse);
    thread_->RunPendingCommands();
    list_->prepared = thread_->TakeAnalysisJob();
    ASSERT_NE(list_->prepared, nullptr);
    ASSERT_EQ(list_->prepared->Files.size(), 2u);

    ASSERT_NO_FATAL_FAILURE(KilledAfter([&] {
      // The queue is completing the job: it reads finished before the queue's last save of it.
      removed->state = LUpQueueData::kFinished;
      LJSON command, reply;
      if (removal == 117) list_->SetPendingRow(static_cast<int32_t>(list_->entries.size()) - 1);
      command["command"].SetInt(removal);
      list_->OnExecute(command, reply);
      if (list_->Entry(study)) _exit(2);
      LJSON load;
      load["command"].SetInt(119);
      load["StudyUID"].SetString(study);
      load["PatientName"].SetString(u"王五");
      load["AutoDelete"].SetBool(false);
      list_->OnExecute(load, reply);
      queue_.CompleteJob(removed);
      list_->OnWindowTimer(0);
    }));
    delete std::exchange(list_->prepared, nullptr);  // the ended run's copy took it

    // The next run.
    queue_.SetJob(nullptr);
    NewList();
    ReloadInto(*list_, *thread_, record_);
    LUpQueueData* job = list_->Entry(study);
    ASSERT_NE(job, nullptr) << "the study is known after the restart";
    EXPECT_TRUE(StepUntil([&] { return AllUploaded(); })) << "state " << job->state.load();
    // The received objects the removed job stored, and the device folder's.
    ExpectStoredAsSent({uid + ".1.1", uid + ".1.2", uid + ".2.1", uid + ".2.2"});
    EXPECT_EQ(job->state.load(), LUpQueueData::kFinished);
    ClearList();
  }
}

// Finished studies reloaded in the next run are listed without their lists, which stay in their
// records. Two devices resend at once: one an object of its uploaded study (a repeat: the copy
// goes, nothing is stored again), the other a new object of its study (it joins the study, which
// is uploaded again and holds it byte for byte as sent); a third study is removed from the list
// and goes with its records. Each needed its lists, read off the view's thread, which meanwhile
// keeps the objects waiting.
TEST_F(ReopenedStudyRestartPeerTest, AFinishedStudyReloadedWithoutItsListsTakesResentObjectsAndGoesWhole) {
  const WideString repeated = u"1.2.826.0.1.3680043.10.4714.1";
  const WideString joined = u"1.2.826.0.1.3680043.10.4714.2";
  const WideString removed = u"1.2.826.0.1.3680043.10.4714.3";
  const auto utf8 = [](const WideString& text) { return std::string(text.ToUtf8().c_str()); };
  for (const WideString& study : {repeated, joined, removed})
    for (int n = 1; n <= 3; ++n) Receive(study, n);
  list_->Pump();
  ASSERT_TRUE(StepUntil([&] { return AllUploaded(); }));
  std::vector<std::string> sops;
  for (const WideString& study : {repeated, joined, removed})
    for (int n = 1; n <= 3; ++n) sops.push_back(utf8(study) + ".1." + std::to_string(n));
  ExpectStoredAsSent(sops);
  const std::map<std::string, std::string> storedBefore = Stored();

  // The next run.
  NewList();
  ReloadInto(*list_, *thread_, record_);
  for (const WideString& study : {repeated, joined, removed}) {
    LUpQueueData* job = list_->Entry(study);
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->state.load(), LUpQueueData::kFinished);
    EXPECT_EQ(job->FileSize, 3);
    EXPECT_TRUE(job->Files.empty() && job->SopUIDs.empty()) << "its lists stay in its record: " << utf8(study);
  }

  // The device of the first study sends its second object again, the other's device a fourth one.
  Receive(repeated, 2);
  Receive(joined, 4);
  list_->Pump();
  const auto copyGone = [&] {
    for (const auto& entry : fs::directory_iterator(ToOsPath(dicom_)))
      if (entry.path().filename().string().rfind(utf8(repeated) + ".1.2.", 0) == 0) return false;
    return true;
  };
  EXPECT_TRUE(StepUntil([&] {
    list_->OnWindowTimer(0);
    return copyGone() && list_->Entry(joined)->state.load() == LUpQueueData::kFinished &&
           Stored().count(utf8(joined) + ".1.4") && AllUploaded();
  }));
  EXPECT_EQ(list_->entries.size(), 3u) << "no second job of a study";
  LUpQueueData* job = list_->Entry(repeated);
  EXPECT_EQ(job->state.load(), LUpQueueData::kFinished) << "a repeat of an uploaded object reopens nothing";
  EXPECT_EQ(job->RepeatCount, 1);
  EXPECT_EQ(job->Files.size(), 3u);
  sops.push_back(utf8(joined) + ".1.4");
  ExpectStoredAsSent(sops);
  const std::map<std::string, std::string> storedAfter = Stored();
  EXPECT_EQ(storedAfter.size(), storedBefore.size() + 1) << "only the new object was stored";
  LUpQueueData* grown = list_->Entry(joined);
  EXPECT_EQ(grown->Files.size(), 4u);
  EXPECT_TRUE(grown->AllObjectsStored());

  // The third study, still without its lists, is removed (117).
  LUpQueueData* gone = list_->Entry(removed);
  ASSERT_TRUE(gone->Files.empty());
  const fs::path data = fs::path(ToOsPath(records_)) / (utf8(removed) + "_data.ini");
  ASSERT_TRUE(fs::exists(data));
  for (size_t i = 0; i < list_->entries.size(); ++i)
    if (list_->entries[i] == gone) list_->SetPendingRow(static_cast<int32_t>(i));
  LJSON command, reply;
  command["command"].SetInt(117);
  list_->OnExecute(command, reply);
  EXPECT_EQ(list_->Entry(removed), nullptr);
  // The records go one after the other, on the queue's thread: both are waited for.
  const fs::path state = fs::path(ToOsPath(records_)) / (utf8(removed) + "_State.ini");
  EXPECT_TRUE(StepUntil([&] { return !fs::exists(data) && !fs::exists(state); })) << "its records go";
  ClearList();
}

}  // namespace
