// Test helpers for the shared-folder listener: a list whose clock, pauses, mode and per-file work
// are the test's own, over a shared folder in a fresh temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "CapturingLogSink.h"
#include "OVGeneral/ServiceConfig.h"
#include "Strandel/UploadList.h"
#include "SysUtils/JSON.h"
#include "SysUtils/MemoryStream.h"
#include "SysUtils/SysConfig.h"
#include "SysUtils/TimeScale.h"
#include "TempFolder.h"
#include "UploadThreadFixture.h"

class ListenerList : public LUploadList {
 public:
  using Result = LUploadList::SharedFileResult;

  explicit ListenerList(LUploadThread& thread) : LUploadList(nullptr), thread_(thread) {}

  ListenerClock::time_point now = ListenerClock::time_point{} + std::chrono::hours(1);
  bool importActive = false;
  // What the per-file work answers for a file name (the last path element); kStored otherwise.
  std::map<std::string, Result> results;
  // Every file handed to the per-file work, in order, as the path relative to the shared folder.
  std::vector<std::string> processed;
  std::vector<int64_t> pauses;
  std::vector<std::string> messages;
  // When set, the per-file work is the list's own, over this analysis and dicom folder; what it
  // posts to the list's window is kept in posted.
  bool realProcessing = false;
  std::function<bool(LMemoryStream&, LJSON&)> analysis;
  WideString dicomFolder;
  WideString forwardingFolder;
  std::vector<std::string> posted;

  Result Process(const WideString& path, bool third) { return LUploadList::ProcessSharedFile(path, third); }

  void Advance(int64_t milliseconds) { now += std::chrono::milliseconds(ScaledMs(milliseconds)); }
  void SetThirdMode(bool on) {
    LAccountInfo account = thread_.LastAccount();
    account.ThirdMode = on;
    thread_.SetLastAccount(account);
  }
  WideString ThirdDirIni() const { return thread_.GetThirdDirIniPath(); }
  std::string Relative(const WideString& path) const {
    const std::string full = path.ToUtf8();
    const std::string prefix = Listener().sharedFolder.ToUtf8() + "/";
    return full.rfind(prefix, 0) == 0 ? full.substr(prefix.size()) : full;
  }

 protected:
  Result ProcessSharedFile(const WideString& path, bool third) override {
    if (realProcessing) return LUploadList::ProcessSharedFile(path, third);
    const std::string relative = Relative(path);
    processed.push_back(relative);
    const std::string name = std::filesystem::path(relative).filename().string();
    const auto found = results.find(name);
    return found == results.end() ? Result::kStored : found->second;
  }
  ListenerClock::time_point ListenerNow() const override { return now; }
  void ListenerPause(int64_t milliseconds) override { pauses.push_back(milliseconds); }
  bool DeviceImportActive() const override { return importActive; }
  void Notify(const LJSON& message) override { messages.push_back(message.ToStringUTF8().c_str()); }
  LUploadThread& Uploader() const override { return thread_; }
  bool AnalyseObject(LMemoryStream& stream, LJSON& info, ObjectCompression*, std::unique_ptr<dicom::DataSetHandle>*) override {
    return analysis(stream, info);
  }
  WideString DicomFolder() const override { return dicomFolder; }
  WideString ForwardingFolder() const override { return forwardingFolder; }
  void PostToWindow(const LJSON& message) override { posted.push_back(message.ToStringUTF8().c_str()); }

 private:
  LUploadThread& thread_;
};

class SharedFolderListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(temp_.Path("shared"));
    std::filesystem::create_directories(temp_.Path("module/Settings"));
    LSysConfig::SetModuleFolder(temp_.Wide("module"));
    list_.Listener().sharedFolder = temp_.Wide("shared");
  }
  void TearDown() override { LSysConfig::SetModuleFolder(u""); }
  std::filesystem::path Shared(const std::string& name = "") const { return temp_.Path("shared") / name; }
  // Writes a file below the shared folder, with its folders.
  void Drop(const std::string& name, const std::string& bytes = "x") const {
    std::filesystem::create_directories(Shared(name).parent_path());
    TempFolder::WriteBytes(Shared(name), bytes);
  }
  // One tick after the clock moved on by milliseconds (scaled as the listener's spans are).
  void TickAfter(int64_t milliseconds) {
    list_.Advance(milliseconds);
    list_.OnTimer();
  }
  size_t LogCount(const WideString& fragment) const {
    size_t n = 0;
    for (const CapturedLogRecord& r : log_.Records()) n += r.text.Contains(fragment) ? 1 : 0;
    return n;
  }

  CapturingLogSink log_;
  TempFolder temp_;
  LServiceConfig config_{temp_.Wide("module")};
  UploadThreadRecord record_;
  TestUploadThread thread_{temp_.Wide("module"), config_, record_};
  ListenerList list_{thread_};
};
