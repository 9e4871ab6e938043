// The file of the waiting aborts and listings (partaborts.ini) as the notes, the hand-overs and the
// reads of later runs meet it: a listing noted is appended to the file once this run has written it
// whole, the aborts of a job handed over in between write it whole again, and whatever a later run
// reads back is every entry once: from a file an earlier version wrote (UTF-16), and from one whose
// last append a crash cut short, that entry alone lost.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "Strandel/PartAborts.h"
#include "Strandel/UpQueueData.h"
#include "SysUtils/IniFileConfig.h"
#include "UpQueueDataFixture.h"
#include "WebService/ObjStorageParam.h"

namespace {

class PartAbortsFileTest : public UpQueueDataTest {
 protected:
  void SetUp() override {
    UpQueueDataTest::SetUp();
    ForgetPartAborts();
    store_ = {u"key-id", u"secret-text", u"the-bucket", u"store.example.invalid", u"AWSS3", u""};
    LObjParam local;
    local.ObjType = u"DEBUG";
    local.LocalPath = folder_.Wide("debug") + u"/";
    unanswered_ = LObjStorageParam::Create(local);
  }
  void TearDown() override {
    ForgetPartAborts();
    UpQueueDataTest::TearDown();
  }
  void NoteListing(int i) {
    ListUploadsLater(AnsiString(("1.2.7/" + std::to_string(i) + ".dcm").c_str()), store_, *unanswered_->GetClient());
  }
  void HandOverAbortOf(const char* uploadId) {
    LUpQueueData job;
    job.StudyInstanceUID = u"1.2.7";
    job.OSSParam = store_;
    job.PartUploads.AbortLater(AnsiString("1.2.7/parts.dcm"), AnsiString(uploadId));
    HandOverKeptUploads(job);
  }
  // What a next run finds waiting, read back from the file alone.
  size_t ReadBack() {
    ForgetPartAborts();
    LoadPartAborts(File());
    return PartAbortsWaiting();
  }
  WideString File() const { return QueueWide(std::string(AnsiString(WideString(kPartAbortsFile)))); }
  std::filesystem::path Path() const { return Queue(std::string(AnsiString(WideString(kPartAbortsFile)))); }

  LObjParam store_;
  std::unique_ptr<LObjStorageParam> unanswered_;
};

TEST_F(PartAbortsFileTest, EveryEntryNotedAppendedOrRewrittenIsReadBackOnce) {
  NoteListing(0);
  NoteListing(1);
  NoteListing(1);  // the same listing waits once
  HandOverAbortOf("upload-a");
  NoteListing(2);
  NoteListing(3);
  EXPECT_EQ(PartAbortsWaiting(), 5u);
  EXPECT_EQ(ReadBack(), 5u);
  // Noted after the read: the file is written whole, then appended to.
  NoteListing(4);
  NoteListing(5);
  HandOverAbortOf("upload-b");
  NoteListing(6);
  EXPECT_EQ(ReadBack(), 9u);
  const std::string text = [&] {
    std::ifstream file(Path(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }();
  for (const char* hidden : {"secret-text", "key-id", "the-bucket", "store.example.invalid", "1.2.7/"})
    EXPECT_EQ(text.find(hidden), std::string::npos) << hidden;
}

TEST_F(PartAbortsFileTest, AnEarlierVersionsFileIsReadAndWrittenAnewBeforeAnythingIsAppended) {
  for (int i = 0; i < 3; ++i) NoteListing(i);
  HandOverAbortOf("upload-a");
  // As an earlier version wrote it: the same entries in UTF-16.
  {
    LIniFileConfig file(File());
    ASSERT_TRUE(file.SaveToFile(File() + u".wide", true));
  }
  std::filesystem::rename(Queue("partaborts.ini.wide"), Path());
  ASSERT_EQ(std::ifstream(Path(), std::ios::binary).get(), 0xFF) << "not the UTF-16 of an earlier version";
  EXPECT_EQ(ReadBack(), 4u);
  NoteListing(3);
  NoteListing(4);
  EXPECT_EQ(ReadBack(), 6u);
}

TEST_F(PartAbortsFileTest, AnAppendACrashCutShortLosesThatEntryAlone) {
  for (int i = 0; i < 4; ++i) NoteListing(i);
  const auto whole = std::filesystem::file_size(Path());
  NoteListing(4);
  // The last append cut in its middle.
  std::filesystem::resize_file(Path(), whole + (std::filesystem::file_size(Path()) - whole) / 2);
  EXPECT_EQ(ReadBack(), 4u);
  NoteListing(5);
  NoteListing(6);
  EXPECT_EQ(ReadBack(), 6u);
}

}  // namespace
