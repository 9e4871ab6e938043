// Test helpers for the list's command table: a list whose queue, upload thread, host and module
// folder are the test's own, driven with command texts as the host sends them.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "OVGeneral/ServiceConfig.h"
#include "Strandel/UploadList.h"
#include "SysUtils/IniFileConfig.h"
#include "SysUtils/JSON.h"
#include "SysUtils/Paths.h"
#include "SysUtils/StringList.h"
#include "SysUtils/SysConfig.h"
#include "UpQueueDataFixture.h"
#include "UploadThreadFixture.h"

// The entries of a section of a file of waiting aborts (PartAborts.h) as text, one "<n>=<value>"
// line each.
inline std::string PartAbortLines(const WideString& path, const char16_t* section = u"aborts") {
  LIniFileConfig file(path);
  LStringList names;
  file.ReadSection(section, names);
  std::string text;
  for (uint32_t n = 0; n < names.Count(); ++n)
    text += std::string(names[n].ToUtf8().c_str()) + "=" + file.ReadString(section, names[n], u"").ToUtf8().c_str() + "\n";
  return text;
}

class CommandList : public LUploadList {
 public:
  CommandList(WideString queueFolder, WideString moduleFolder, LUploadThread& thread)
      : LUploadList(nullptr), queueFolder_(std::move(queueFolder)), moduleFolder_(std::move(moduleFolder)), thread_(thread) {}
  ~CommandList() override {
    StopListening();
    ReleaseEntries();
    for (LUpQueueData* job : reloaded) job->Delete();
    if (prepared) prepared->Delete();
  }

  // The operator is logged in: the list's own rules decide when a study starts.
  bool UploadsWaitForLogin() const override { return false; }
  // A listed job of the study with one data file of its own in the queue folder and its records.
  LUpQueueData* Add(const std::string& uid, int32_t state) {
    auto* entry = new LUpQueueData;
    entry->StudyInstanceUID = WideString(uid.c_str());
    entry->StudyUID = entry->StudyInstanceUID;
    entry->state = state;
    const WideString file = queueFolder_ + WideString(uid.c_str()) + u".dcm";
    TempFolder::WriteBytes(ToOsPath(file), "DICM");
    entry->Files.push_back(file);
    entry->FileSizes.push_back(4);
    entry->FilesUpState.push_back(0);
    entry->Save();
    entries.push_back(entry);
    entryByStudy.emplace(entry->StudyInstanceUID, entry);
    return entry;
  }
  // Runs one command text as the view hands it over (an unparsable text is a null document) and
  // returns the reply text; result receives OnExecute's result.
  std::string Run(const std::string& text, bool* result = nullptr) {
    LJSON command, reply;
    if (!command.LoadUtf8(text.c_str())) command.Clear();
    const bool done = OnExecute(command, reply);
    if (result) *result = done;
    return reply.ToStringUTF8().c_str();
  }
  std::vector<std::string> UIDs() const {
    std::vector<std::string> uids;
    for (const LUpQueueData* entry : entries) uids.emplace_back(entry->StudyInstanceUID.ToUtf8().c_str());
    return uids;
  }
  void OnTimer() override { ++ticks; }

  std::vector<std::pair<int32_t, LUpQueueData*>> posted;
  std::vector<std::string> messages;
  std::vector<std::string> threadCommands;
  std::vector<LUpQueueData*> reloaded;
  LUpQueueData* prepared = nullptr;
  bool busy = false;
  // The process's upload queue (and its workers) instead of the recording stand-ins.
  bool realQueue = false;
  int shutdowns = 0;
  std::atomic<int> ticks{0};

 protected:
  WideString ListFolder() const override { return queueFolder_; }
  void PostQueue(int32_t command, LUpQueueData* job) override {
    posted.emplace_back(command, job);
    if (realQueue) LUploadList::PostQueue(command, job);
  }
  bool QueueBusy() const override { return realQueue ? LUploadList::QueueBusy() : busy; }
  LUpQueueData* QueueCurrentJob() const override { return nullptr; }
  size_t QueuePending() const override { return 0; }
  bool QueueRefersTo(const LUpQueueData* job) const override { return realQueue && LUploadList::QueueRefersTo(job); }
  LUpQueueData* TakePreparedJob() override { return std::exchange(prepared, nullptr); }
  std::vector<LUpQueueData*> TakeReloadedJobs() override { return std::exchange(reloaded, {}); }
  void PostToUploadThread(const LJSON& command) override { threadCommands.push_back(command.ToStringUTF8().c_str()); }
  void Notify(const LJSON& message) override { messages.push_back(message.ToStringUTF8().c_str()); }
  void ShutdownQueue() override {
    ++shutdowns;
    if (realQueue) LUploadList::ShutdownQueue();
  }
  WideString ModuleFolder() const override { return moduleFolder_; }
  LUploadThread& Uploader() const override { return thread_; }

 private:
  WideString queueFolder_;
  WideString moduleFolder_;
  LUploadThread& thread_;
};

class UploadListCommandsTest : public UpQueueDataTest {
 protected:
  void SetUp() override {
    UpQueueDataTest::SetUp();
    std::filesystem::create_directories(folder_.Path("root/module/Settings"));
    LSysConfig::SetModuleFolder(folder_.Wide("root/module"));
    config_ = std::make_unique<LServiceConfig>(folder_.Wide("root/module"));
    thread_ = std::make_unique<TestUploadThread>(folder_.Wide("root/module"), *config_, record_);
    list_ = MakeList();
  }
  void TearDown() override {
    list_.reset();
    thread_.reset();
    LSysConfig::SetModuleFolder(u"");
    UpQueueDataTest::TearDown();
  }
  std::unique_ptr<CommandList> MakeList() {
    return std::make_unique<CommandList>(QueueWide(""), folder_.Wide("root/module"), *thread_);
  }
  static std::string Utf8(const char16_t* text) { return WideString(text).ToUtf8().c_str(); }
  bool RecordsExist(const std::string& uid) const {
    return std::filesystem::exists(Queue(uid + "_data.ini")) || std::filesystem::exists(Queue(uid + ".dcm"));
  }

  UploadThreadRecord record_;
  std::unique_ptr<LServiceConfig> config_;
  std::unique_ptr<TestUploadThread> thread_;
  std::unique_ptr<CommandList> list_;
};
