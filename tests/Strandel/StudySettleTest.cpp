// Command 3515: a study received while no account was known takes the UIDs of the account that
// took it. Whatever a run that ended inside a settle left (the new object written, its line
// journalled, the old line forgotten), the next settle ends with the object once under the
// account's UIDs and nothing left under the old ones; several studies asked for at once are each
// settled.
#include <filesystem>
#include <string>
#include <vector>

#include "FixupObject.h"
#include "Strandel/IntakeJournal.h"
#include "Strandel/QueueFolder.h"
#include "Strandel/ReceivedObject.h"
#include "Strandel/UpQueueData.h"
#include "SysUtils/JSON.h"
#include "SysUtils/Paths.h"
#include "UploadThreadFixture.h"

namespace {

namespace fs = std::filesystem;

constexpr char kCT[] = "1.2.840.10008.5.1.4.1.1.2";

class StudySettleTest : public UploadThreadTest {
 protected:
  void SetUp() override {
    UploadThreadTest::SetUp();
    thread_ = MakeThread();
    root_ = thread_->GetTempRoot();
    rootDicom_ = thread_->GetDicomDir();  // no account yet: the folder without one
    LAccountInfo account;
    account.GUID = u"user-1";
    thread_->SetLastAccount(account);
    queue_ = thread_->GetTempDir();
    const WideString queue = queue_;
    SetQueueSources([queue] { return queue; }, {});
  }
  void TearDown() override {
    SetQueueSources({}, {});
    UploadThreadTest::TearDown();
  }

  // What the intake leaves of one object of a study received before the login: the object under
  // its device's UIDs, its job's record and its journal line with the UIDs before the account's step.
  struct Received {
    WideString study, file;
    LJSON line;
  };
  void ReceiveBeforeLogin(const char* study, Received& received) {
    received.study = WideString(study);
    const std::string sop = std::string(study) + ".1";
    FixupObject object(kCT, "CT", "ACME");
    object.Put(0x0020000D, study);
    object.Put(0x0020000E, (std::string(study) + ".7").c_str());
    object.Put(0x00080018, sop.c_str());
    object.Put(0x00020003, sop.c_str());
    LUploadThread::ObjectFilePath(rootDicom_, WideString(sop), received.study, WideString(study) + u".7", received.file);
    object.set.SaveToFile(AnsiString(received.file));
    LReceivedObject line;
    line.StudyUID = received.study;
    line.SeriesUID = WideString(study) + u".7";
    line.SopUID = WideString(sop);
    line.Modality = u"CT";
    line.file = received.file;
    line.UploadMode = 1;
    line.PreAccount = PreAccountUids{{AnsiString(study), AnsiString(std::string(study) + ".7"), AnsiString(sop)}, "CT"};
    line.ToJSON(received.line);
    LUpQueueData job;
    job.QueueFolder = root_;
    job.StudyInstanceUID = received.study;
    job.Files.push_back(received.file);
    job.FileSizes.push_back(1);
    job.FilesUpState.push_back(0);
    job.Save();
    SetQueueSources([this] { return root_; }, {});
    EXPECT_TRUE(JournalReceivedObject(received.line));
    const WideString queue = queue_;
    SetQueueSources([queue] { return queue; }, {});
  }
  static bool Exists(const WideString& path) { return fs::exists(fs::path(path.ToUtf8().c_str())); }

  std::unique_ptr<TestUploadThread> thread_;
  WideString root_, rootDicom_, queue_;
};

TEST_F(StudySettleTest, AStudyIsSettledOnceWhereverTheRunBeforeEnded) {
  enum Left { kNothing, kNewObject, kNewLine, kOldLineForgotten };
  struct Case {
    const char* study;
    Left left;
  } cases[] = {
      {"1.2.41", kNothing}, {"1.2.42", kNewObject}, {"1.2.43", kNewLine}, {"1.2.44", kOldLineForgotten}};
  struct Expected {
    WideString study, sop, file;
  };
  std::vector<Expected> expected;
  for (const Case& c : cases) {
    Received received;
    ReceiveBeforeLogin(c.study, received);
    const LReceivedObject object = LReceivedObject::FromJSON(received.line);
    const ObjectUids uids = StoredUids(object.PreAccount->uids, "CT", true, thread_->UIDSuffix());
    Expected e{WideString(uids.study), WideString(uids.instance), WideString()};
    LUploadThread::ObjectFilePath(thread_->GetDicomDir(), e.sop, e.study, WideString(uids.series), e.file);
    expected.push_back(e);
    // What the run that ended had done already, in the settle's order.
    if (c.left >= kNewObject) {
      dicom::DataSetHandle copy(received.file);
      copy.GetElement(0x0020000D)->SetValue(LVariant(uids.study));
      copy.GetElement(0x0020000E)->SetValue(LVariant(uids.series));
      copy.GetElement(0x00080018)->SetValue(LVariant(uids.instance));
      copy.GetElement(0x00020003)->SetValue(LVariant(uids.instance));
      copy.SaveToFile(AnsiString(e.file));
    }
    if (c.left >= kNewLine) {
      LJSON moved;
      moved = received.line;
      moved["StudyUID"].SetString(e.study);
      moved["SopUID"].SetString(e.sop);
      moved["file"].SetString(e.file);
      LReceivedObject::DropPreAccount(moved);
      ASSERT_TRUE(JournalReceivedObject(moved));
    }
    if (c.left >= kOldLineForgotten) {
      ForgetJournalledObjects(received.study, root_, {received.file});
      fs::remove(received.file.ToUtf8().c_str());
    }
  }
  // All asked for at once, as the list asks for the studies that wait when the login gets through.
  for (const Case& c : cases) {
    LJSON command;
    command["command"].SetInt(3515);
    command["StudyUID"].SetString(WideString(c.study));
    thread_->PostCommand(nullptr, command);
  }
  thread_->RunPendingCommands();
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const Expected& e = expected[i];
    SCOPED_TRACE(c.study);
    std::vector<WideString> outcomes, objects;
    for (const WideString& text : record_.answers) {
      LJSON answer;
      answer.Load(text);
      if (answer["command"].GetInt() == 3516 && answer["StudyUID"].GetString() == WideString(c.study))
        outcomes.push_back(answer["Gone"].GetBool() ? u"gone" : u"kept");
      if (answer["command"].GetInt() == 3510 && answer["StudyUID"].GetString() == e.study) {
        EXPECT_FALSE(LReceivedObject::FromJSON(answer).PreAccount.has_value());
        objects.push_back(answer["file"].GetString());
      }
    }
    EXPECT_EQ(outcomes, std::vector<WideString>{u"gone"}) << "nothing is left under the old UIDs";
    // A settle that finds the old line forgotten has nothing to announce: the reload replays the
    // new line, which names the object under its new UIDs.
    EXPECT_EQ(objects, c.left == kOldLineForgotten ? std::vector<WideString>{} : std::vector<WideString>{e.file});
    ASSERT_TRUE(Exists(e.file));
    dicom::DataSetHandle stored(e.file);
    EXPECT_EQ(stored.FindElement(0x0020000D)->GetValue().ToWideString(), e.study);
    EXPECT_EQ(stored.FindElement(0x00080018)->GetValue().ToWideString(), e.sop);
    EXPECT_EQ(stored.FindElement(0x00020003)->GetValue().ToWideString(), e.sop);
    // The account's journal names the object, under the account's study; nothing names the old one.
    std::vector<WideString> named;
    for (const AnsiString& line : ReadIntakeJournal(LUpQueueData::RecordPath(e.study, kIntakeJournalSuffix, u"test", queue_))) {
      LJSON message;
      message.LoadUtf8(line.c_str());
      named.push_back(message["file"].GetString());
    }
    EXPECT_FALSE(named.empty());
    for (const WideString& file : named) EXPECT_EQ(file, e.file);
    for (const char16_t* record : {u"_data.ini", u"_State.ini", u"_temp.txt", kIntakeJournalSuffix})
      EXPECT_FALSE(Exists(LUpQueueData::RecordPath(WideString(c.study), record, u"test", root_))) << AnsiString(record);
  }
  for (const fs::directory_entry& entry : fs::directory_iterator(rootDicom_.ToUtf8().c_str()))
    ADD_FAILURE() << "left under the old UIDs: " << entry.path();
}

// The settle reads the account once, the asking list's, and its folders with it: a study taken by
// doctor A settles under A's UIDs into A's folders, and is announced as A's, though doctor B logged
// in before it ran; B's list asking for it then is told it is another account's.
TEST_F(StudySettleTest, AStudyIsSettledUnderTheAccountThatTookItWhoeverLoggedInSince) {
  Received received;
  ReceiveBeforeLogin("1.2.51", received);
  const LReceivedObject object = LReceivedObject::FromJSON(received.line);
  const ObjectUids uids = StoredUids(object.PreAccount->uids, "CT", true, u"user-1");
  WideString expectedFile;
  LUploadThread::ObjectFilePath(queue_ + u"dicom/", WideString(uids.instance), WideString(uids.study),
                                WideString(uids.series), expectedFile);
  LAccountInfo other;
  other.GUID = u"user-2";
  thread_->SetLastAccount(other);
  const WideString otherFolder = thread_->GetTempDir();
  for (const char16_t* asker : {u"user-1", u"user-2"}) {
    LJSON command;
    command["command"].SetInt(3515);
    command["StudyUID"].SetString(received.study);
    command["Account"].SetString(asker);
    thread_->PostCommand(nullptr, command);
    thread_->RunPendingCommands();
  }
  std::vector<WideString> outcomes, files, accounts;
  for (const WideString& text : record_.answers) {
    LJSON answer;
    answer.Load(text);
    if (answer["command"].GetInt() == 3516) outcomes.push_back(answer.Get("Other").GetBool() ? u"other" : u"settled");
    if (answer["command"].GetInt() == 3510) {
      files.push_back(answer["file"].GetString());
      accounts.push_back(answer["Account"].GetString());
    }
  }
  EXPECT_EQ(outcomes, (std::vector<WideString>{u"settled", u"other"}));
  EXPECT_EQ(files, std::vector<WideString>{expectedFile}) << "A's UIDs, in A's dicom folder";
  EXPECT_EQ(accounts, std::vector<WideString>{u"user-1"});
  EXPECT_EQ(ReadIntakeJournal(LUpQueueData::RecordPath(WideString(uids.study), kIntakeJournalSuffix, u"test", queue_)).size(), 1u);
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(otherFolder.ToUtf8().c_str()))
    if (entry.is_regular_file()) ADD_FAILURE() << "in B's folder: " << entry.path();
}

}  // namespace
