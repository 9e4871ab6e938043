// A study uploaded and finished, then reopened by new objects, and the run ended (SIGKILL) while
// the list was writing what the new objects changed: the next run's reload (command 123 on the
// upload thread, its hand-over to a new list) and the real queue with its workers, the fake work
// server (WorkFakeFixture.h) and the local debug store bring every acknowledged object to the store,
// byte for byte as the device sent it. peer_study_registration.sh runs it.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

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
    dicom::DataSetHandle set(FromOsPath((files_ / "dx/1.dcm").string()));
    const WideString sop = study + u".1." + WideString(n);
    set.GetElement(0x0020000D)->SetValue(LVariant(study));
    set.GetElement(0x0020000E)->SetValue(LVariant(study + u".1"));
    set.GetElement(0x00080018)->SetValue(LVariant(sop));
    set.GetElement(0x00020003)->SetValue(LVariant(sop));
    ASSERT_TRUE(set.Compress(100, 0));
    auto* stream = new LMemoryStream(1 << 16);
    set.SaveToStream(stream);
    std::string bytes(static_cast<size_t>(stream->GetSize()), '\0');
    stream->SetPosition(0);
    stream->Read(bytes.data(), static_cast<uint32_t>(bytes.size()));
    sent_[std::string(sop.ToUtf8().c_str())] = bytes;
    ASSERT_TRUE(list_->OnDicomStorageEndSCP("", stream, nullptr, ""));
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
    const std::map<std::string, std::string> stored = Stored();
    for (int n = 1; n < 3 + c.newObjects; ++n) {
      const std::string sop = uid + ".1." + std::to_string(n);
      const auto found = stored.find(sop);
      if (found == stored.end()) {
        ADD_FAILURE() << "not in the store: " << sop;
        continue;
      }
      EXPECT_TRUE(found->second == sent_[sop]) << "stored as sent: " << sop;
    }
    EXPECT_EQ(job->state.load(), LUpQueueData::kFinished);
    for (const WideString& file : job->Files) EXPECT_FALSE(FileExists(file)) << "uploaded and deleted: " << file.ToUtf8();

    // The next case starts from an empty list.
    for (LUpQueueData* entry : list_->entries) entry->DeleteFiles();
    list_->ReleaseEntries();
    list_->SaveList();
  }
}

}  // namespace
