// Test helpers for the upload thread: a module folder of its own (settings files included) and a
// thread whose handlers, answers and clock the test sees.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

#include "OVGeneral/ServiceConfig.h"
#include "Strandel/UploadThread.h"
#include "SysUtils/SysConfig.h"
#include "TempFolder.h"

// What a test thread did; kept outside the thread, which may delete itself.
struct UploadThreadRecord {
  std::mutex lock;
  std::vector<std::pair<int32_t, WideString>> ran;  // number and "data" member
  std::vector<WideString> answers;
  std::set<int32_t> throwOn;
  bool runHandlers = true;  // false: only record what ran

  std::vector<std::pair<int32_t, WideString>> Ran() {
    std::lock_guard<std::mutex> guard(lock);
    return ran;
  }
};

class TestUploadThread : public LUploadThread {
 public:
  TestUploadThread(const WideString& moduleFolder, LServiceConfig& config, UploadThreadRecord& record)
      : LUploadThread(moduleFolder, config), record_(record) {}
  int32_t year = 2026;
  using LUploadThread::OnCommand;

 protected:
  void OnCommand(LCommandSlot& slot) override {
    bool fail = false;
    {
      std::lock_guard<std::mutex> guard(record_.lock);
      record_.ran.emplace_back(slot.Number, slot.Command->Get("data").GetString());
      fail = record_.throwOn.count(slot.Number) != 0;
      if (!fail && !record_.runHandlers) return;
    }
    if (fail) throw std::runtime_error("handler failed");
    LUploadThread::OnCommand(slot);
  }
  void Answer(const LCommandSlot&, const LJSON& message) override {
    std::lock_guard<std::mutex> guard(record_.lock);
    record_.answers.push_back(message.ToString());
  }
  int32_t CurrentYear() const override { return year; }

 private:
  UploadThreadRecord& record_;
};

class UploadThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(folder_.Path("module"));
    LSysConfig::SetModuleFolder(Module());
  }
  void TearDown() override { LSysConfig::SetModuleFolder(u""); }

  WideString Module() const { return folder_.Wide("module"); }
  std::filesystem::path ModulePath(const std::string& name) const { return folder_.Path("module") / name; }
  // A thread over the module folder, not started; the configuration lives as long as the fixture.
  std::unique_ptr<TestUploadThread> MakeThread() {
    config_ = std::make_unique<LServiceConfig>(Module());
    return std::make_unique<TestUploadThread>(Module(), *config_, record_);
  }
  static void Post(LUploadThread& thread, int32_t number, const WideString& data = u"") {
    LJSON command;
    command["command"].SetInt(number);
    if (!data.empty()) command["data"].SetString(data);
    thread.PostCommand(nullptr, command);
  }

  TempFolder folder_;
  std::unique_ptr<LServiceConfig> config_;
  UploadThreadRecord record_;
};
