// Test helpers for job records: a queue folder and a server account of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>

#include "Strandel/QueueFolder.h"
#include "Strandel/UpQueueData.h"
#include "TempFolder.h"

// Each test gets a fixture object, and so a folder, of its own. Record paths are formed from the
// queue source, so it is set before the test body runs.
class UpQueueDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(folder_.Path("queue"));
    // The folder ends in "/" because file names are appended to it directly.
    const WideString queue = folder_.Wide("queue") + u"/";
    auto account = std::make_shared<LOSSParam>();
    account->AccessKey = u"server-key";
    account->AccessSecret = u"server-secret";
    account->BucketDCM = u"ct-bucket";
    account->Public = u"oss.example.invalid";
    account->OSSType = u"OSS";
    SetQueueSources([queue] { return queue; }, [account] { return account; });
  }
  // The sources are cleared before folder_ is destroyed, so none outlives its folder.
  void TearDown() override { SetQueueSources({}, {}); }

  std::filesystem::path Queue(const std::string& name = "") const { return folder_.Path("queue") / name; }
  WideString QueueWide(const std::string& name) const { return folder_.Wide("queue/" + name); }

  TempFolder folder_;
};
