/*
 * Checks the upload thread's command queue, its end, the folders and clean-up of an account, and
 * the settings it writes. Most tests make a thread that is not started, post commands and run them
 * with RunPendingCommands, so results can be read without waiting; one test starts the thread to
 * check posting from several threads at once. What ran and what was answered is kept in the
 * fixture's record, which outlives the thread. Settings files and the default address are read
 * while the thread is made, so a test has to prepare them before MakeThread.
 */
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "CapturingLogSink.h"
#include "OVGeneral/OVSettings.h"
#include "SysUtils/CipherKey.h"
#include "SysUtils/IniFileConfig.h"
#include "SysUtils/Paths.h"
#include "UploadThreadFixture.h"

namespace {

using Ran = std::vector<std::pair<int32_t, WideString>>;

// One batch runs in ascending number order, and of several commands with the same number only the
// last posted survives. Number 114 is the exception: each one runs, in posting order.
TEST_F(UploadThreadTest, BatchRunsByNumberFoldingAllButFilesAdded) {
  struct Case {
    const char* name;
    std::vector<std::pair<int32_t, const char16_t*>> posted;
    Ran expected;
  };
  // In the third case 114 "2", 123, 110 and 114 "1" are posted. 110 runs first, then both 114 as
  // "2" and "1", because equal numbers keep their posting order and are not sorted by data, and
  // 123 comes last.
  const Case cases[] = {
      {"last of a number wins", {{110, u"a"}, {110, u"b"}, {113, u""}, {111, u""}}, {{110, u"b"}, {111, u""}, {113, u""}}},
      {"every 114 in order", {{114, u"x"}, {114, u"y"}}, {{114, u"x"}, {114, u"y"}}},
      {"114 after smaller numbers", {{114, u"2"}, {123, u""}, {110, u""}, {114, u"1"}},
       {{110, u""}, {114, u"2"}, {114, u"1"}, {123, u""}}},
      {"unknown number consumed", {{108, u""}}, {{108, u""}}},
  };
  auto thread = MakeThread();
  record_.runHandlers = false;  // the order only: the login handlers are tested against the fake server
  for (const Case& c : cases) {
    // The cases share one thread, so the record is emptied first; the check for no pending
    // commands below ensures that no case leaves work for the next.
    record_.ran.clear();
    for (const auto& [number, data] : c.posted) Post(*thread, number, data);
    thread->RunPendingCommands();
    EXPECT_EQ(record_.Ran(), c.expected) << c.name;
    EXPECT_EQ(thread->PendingCommands(), 0u) << c.name;
    EXPECT_TRUE(record_.answers.empty()) << c.name;
  }
}

TEST_F(UploadThreadTest, StopThenQrLoginClearsPollingStopped) {
  auto thread = MakeThread();
  EXPECT_FALSE(thread->PollingStopped());
  // The two commands need separate runs: in one batch 111 would run before 112, and polling would
  // end up stopped.
  Post(*thread, 112);
  thread->RunPendingCommands();
  EXPECT_TRUE(thread->PollingStopped());
  Post(*thread, 111);
  thread->RunPendingCommands();
  EXPECT_FALSE(thread->PollingStopped());
}

TEST_F(UploadThreadTest, AThrowingHandlerDoesNotDropTheRestOfTheBatch) {
  auto thread = MakeThread();
  CapturingLogSink log;
  // The test thread records a command before it throws, so 110 still appears among those that ran.
  record_.throwOn = {110};
  // 112 is posted first but runs second, by number, so it is the rest of the batch that the
  // exception from 110 must not drop.
  Post(*thread, 112);
  Post(*thread, 110);
  thread->RunPendingCommands();
  EXPECT_EQ(record_.Ran(), (Ran{{110, u""}, {112, u""}}));
  // Only the real handler of 112 sets this, so the command was carried out and not just taken from
  // the queue.
  EXPECT_TRUE(thread->PollingStopped());
  EXPECT_TRUE(log.Contains(u"UploadThread:")) << "the exception is logged with its source";
}

TEST_F(UploadThreadTest, PostsFromFourThreadsWhileCommandsRunAreAllRun) {
  config_ = std::make_unique<LServiceConfig>(Module());
  // A plain pointer, because the started thread deletes itself; a unique_ptr would delete it a
  // second time. The configuration and the record stay with the fixture, since the thread uses
  // both until it ends.
  auto* thread = new TestUploadThread(Module(), *config_, record_);
  thread->Start();
  // The posts use 114 because other numbers fold within a batch, and the 4 * 500 = 2000 commands
  // could then not be counted.
  constexpr int kPosters = 4, kEach = 500;
  std::vector<std::thread> posters;
  for (int p = 0; p < kPosters; ++p)
    posters.emplace_back([&, p] {
      // The data is poster, colon, index, such as "2:17". The poster must stay a single digit, as
      // the check below reads one character.
      for (int i = 0; i < kEach; ++i) Post(*thread, 114, WideString(p) + u":" + WideString(i));
    });
  for (auto& poster : posters) poster.join();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The deadline turns a lost command into a failed size check below instead of a test that hangs.
  while (record_.Ran().size() < size_t(kPosters * kEach) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The thread deletes itself once it ends: its end is awaited through the event taken first.
  LEventObject finished = thread->FinishedEvent();
  // From here on the pointer must not be used, as the thread may already be gone.
  thread->Terminate();
  finished.Wait(LEventObject::INFINITE);

  const Ran ran = record_.Ran();
  ASSERT_EQ(ran.size(), size_t(kPosters * kEach));
  // Commands of different posters may interleave freely, so a separate next index is kept for each
  // poster.
  std::vector<int> next(kPosters, 0);
  for (const auto& [number, data] : ran) {
    // Copy counts from 1, so this takes the first character: "2:17" gives poster 2.
    const int p = data.Copy(1, 1).ToInt();
    EXPECT_EQ(data, WideString(p) + u":" + WideString(next[p]++)) << "each poster's commands run in its order";
  }
}

TEST_F(UploadThreadTest, FoldersOfTheAccount) {
  auto thread = MakeThread();
  LAccountInfo account;
  account.GUID = u"guid-1";
  thread->SetLastAccount(account);
  EXPECT_EQ(thread->GetTempDir(), Module() + u"/tempfile/guid-1/");
  EXPECT_EQ(thread->GetDicomDir(), Module() + u"/tempfile/guid-1/dicom/");
  EXPECT_EQ(thread->GetTransferDir(), Module() + u"/tempfile/guid-1/transfer/");
  EXPECT_EQ(thread->GetErrorDir(), Module() + u"/tempfile/guid-1/error/") << "where objects are parked and set aside";
  // Nothing in the test creates these folders, so they exist because asking for the paths makes
  // them.
  for (const char* made : {"tempfile/guid-1/error", "tempfile/guid-1/dicom", "tempfile/guid-1/transfer"})
    EXPECT_TRUE(std::filesystem::is_directory(ModulePath(made))) << made;

  account.isSaas = true;  // a clinic account keys by its doctor id, here empty
  thread->SetLastAccount(account);
  CapturingLogSink log;
  // With an empty key the account level is left out altogether, without a doubled slash.
  EXPECT_EQ(thread->GetTempDir(), Module() + u"/tempfile/");
  int lines = 0;
  // Each comparison adds 0 or 1, so this counts the records that match in both text and level.
  for (const auto& r : log.Records()) lines += r.text == u"LastAccount.doctorid == NULL" && r.level == 2;
  EXPECT_EQ(lines, 1);
}

// Each field is first set to something other than its value after a reset, for example accounttype
// 4 against 2, so a field that Reset skips would show.
TEST_F(UploadThreadTest, AccountResetKeepsTheClinicPassword) {
  LAccountInfo account;
  account.GUID = u"g";
  account.isSaas = true;
  account.accounttype = 4;
  account.ThirdMode = true;
  account.ThirdDirsReady = false;
  account.saaspassword = u"kept";
  account.Reset();
  EXPECT_TRUE(account.GUID.empty());
  EXPECT_FALSE(account.isSaas);
  EXPECT_EQ(account.accounttype, 2);
  EXPECT_FALSE(account.ThirdMode);
  EXPECT_TRUE(account.ThirdDirsReady);
  EXPECT_EQ(account.saaspassword, u"kept");
}

// Writes a file and then sets its time back. The order matters, because writing afterwards would
// make the file new again.
void WriteAged(const std::filesystem::path& path, int hoursOld) {
  std::filesystem::create_directories(path.parent_path());
  TempFolder::WriteBytes(path, "x");
  std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - std::chrono::hours(hoursOld));
}

TEST_F(UploadThreadTest, ClearLogAndDicomFoldersByAge) {
  auto thread = MakeThread();
  struct Entry {
    const char* path;
    int hoursOld;
    bool kept;
  };
  // The ages lie on both sides of each folder's limit without fixing it exactly: in the error
  // folder 3 days stay and 6 days and an hour go, in the dicom folder 13 days stay and 15 days and
  // an hour go.
  const Entry entries[] = {
      {"Logs/yesterday.log", 24, true},
      {"Logs/old.log", 15 * 24, false},
      {"Logs/old.txt", 15 * 24, true},        // only logs go from the log folder
      {"Logs/sub/old.log", 15 * 24, true},    // sub-folders are never entered
      {"tempfile/g/error/a.dcm", 6 * 24 + 1, false},
      {"tempfile/g/error/b.dcm", 3 * 24, true},
      {"tempfile/g/transfer/c.dcm", 8 * 24 + 1, false},
      {"tempfile/g/dicom/d", 13 * 24, true},
      {"tempfile/g/dicom/e", 15 * 24 + 1, false},
      // A job waits for its store as long as it must: what any record names stays.
      {"tempfile/g/dicom/listed.dcm", 30 * 24, true},
      {"tempfile/g/dicom/error.dcm", 30 * 24, true},
      {"tempfile/g/dicom/temp.dcm", 30 * 24, true},
      {"tempfile/g/dicom/journal.dcm", 30 * 24, true},
  };
  for (const Entry& e : entries) WriteAged(ModulePath(e.path), e.hoursOld);
  const auto wide = [this](const char* name) { return FromOsPath(ModulePath(name).string()); };
  // Three kinds of record can name a file: the Files and Errors sections of a _data.ini, the
  // fourth field of a _temp.txt line and the "file" member of a _intake.txt line. Each named file
  // is 30 days old and would go by age alone, as the 15-day-old e does.
  LIniFileConfig data;
  data.WriteString(u"Files", u"0", wide("tempfile/g/dicom/listed.dcm"));
  data.WriteString(u"Errors", u"0", wide("tempfile/g/dicom/error.dcm"));
  data.SaveToFile(wide("tempfile/g/1.2_data.ini"));
  TempFolder::WriteBytes(ModulePath("tempfile/g/1.3_temp.txt"),
                         "1.3.1|1.3.9|1|" + ModulePath("tempfile/g/dicom/temp.dcm").string() + "|1\r\n");
  TempFolder::WriteBytes(ModulePath("tempfile/g/1.4_intake.txt"),
                         R"({"StudyUID":"1.4","SopUID":"1.4.1","file":")" + ModulePath("tempfile/g/dicom/journal.dcm").string() + "\"}\n");
  LAccountInfo account;
  account.GUID = u"g";
  // The folders to clean are those of the last account, so without this tempfile/g would not be
  // visited.
  thread->SetLastAccount(account);
  CapturingLogSink log;
  thread->ClearOldFiles();
  for (const Entry& e : entries) EXPECT_EQ(std::filesystem::exists(ModulePath(e.path)), e.kept) << e.path;
  // The count is 1 because only old.log goes: yesterday.log is too new, old.txt is no log and the
  // other old.log lies in a sub-folder.
  EXPECT_TRUE(log.Contains(u"ClearLog succeeded! file count:1,dir:" + Module() + u"/Logs/"));
}

// Reads a value of the device section and deciphers it with the identity key, so a test can
// compare it with the plain text it stored.
AnsiString Deciphered(LSysConfig& settings, const char16_t* key) {
  const LCipherKey identity(LOVSettings::Instance().IdentityKey(), 0);
  return identity.Decrypt(AnsiString(settings.ReadString(u"device", key, u"")));
}

TEST_F(UploadThreadTest, DeviceIdentityWithoutAnyServerFileCreatesOneInTheModuleFolder) {
  // The capture starts before the thread is made, because the line about the new file is logged
  // during that step.
  CapturingLogSink log;
  auto thread = MakeThread();
  const auto file = ModulePath("conf/server.ini");
  ASSERT_TRUE(std::filesystem::exists(file));
  // The folder above is looked at too, as the next test shows, but nothing is created there.
  EXPECT_FALSE(std::filesystem::exists(folder_.Path("conf")));
  EXPECT_TRUE(log.Contains(u"ConfigFile not Exist, Create New: " + Module() + u"/conf/server.ini"));
  LIniFileConfig server;
  server.LoadFromFile(folder_.Wide("module/conf/server.ini"));
  EXPECT_EQ(server.ReadString(u"server", u"Mode", u""), u"CBCT");
  EXPECT_EQ(server.ReadString(u"server", u"Version", u""), u"2.3.20.0");

  LAccountInfo account;
  account.GUID = u"user-7";
  account.dentalid = u"dental-8";
  account.clinicid = u"clinic-9";
  thread->SetDeviceInfo(account, u"SAAS_dental-8");
  // Opened only after SetDeviceInfo, so the values come from what was stored.
  LSysConfig software(LSysConfig::kSoftware);
  EXPECT_EQ(Deciphered(software, u"deviceID"), "SAAS_dental-8");
  EXPECT_EQ(Deciphered(software, u"UserGUID"), "user-7");
  EXPECT_EQ(Deciphered(software, u"DentalID"), "dental-8");
  EXPECT_EQ(Deciphered(software, u"ClinicID"), "clinic-9");
  EXPECT_NE(software.ReadString(u"device", u"UserGUID", u""), u"user-7") << "stored enciphered";
}

TEST_F(UploadThreadTest, DeviceIdentityPrefersTheServerFileAboveTheModuleFolder) {
  std::filesystem::create_directories(folder_.Path("conf"));
  // The mode is deliberately not CBCT, so the check below can tell a rewritten file from an
  // untouched one.
  TempFolder::WriteBytes(folder_.Path("conf/server.ini"), "[server]\nMode=OV\nDistributionServer=http://127.0.0.1:9\n");
  auto thread = MakeThread();
  EXPECT_FALSE(std::filesystem::exists(ModulePath("conf/server.ini")));
  LIniFileConfig server;
  server.LoadFromFile(folder_.Wide("conf/server.ini"));
  // Making the thread changes the mode in the file from OV to CBCT, while the address next to it
  // must survive that rewrite.
  EXPECT_EQ(server.ReadString(u"server", u"Mode", u""), u"CBCT");
  EXPECT_EQ(server.ReadString(u"server", u"DistributionServer", u""), u"http://127.0.0.1:9");
  EXPECT_EQ(thread->WorkUrl(), u"http://127.0.0.1:9");
}

TEST_F(UploadThreadTest, WithoutAnAddressTheDefaultSettingIsUsedAndLogged) {
  CapturingLogSink log;
  // The default is static and shared by all threads, so it is set before this one is made and
  // cleared right after, to keep it out of other tests.
  LUploadThread::SetDefaultWorkUrl(u"http://127.0.0.1:7");
  auto thread = MakeThread();
  LUploadThread::SetDefaultWorkUrl(u"");
  // The address is still there although the default was cleared, so the thread took it over when
  // it was made.
  EXPECT_EQ(thread->WorkUrl(), u"http://127.0.0.1:7");
  EXPECT_TRUE(log.Contains(u"WorkUrl is NOT Set, Using Default: http://127.0.0.1:7"));
}

}  // namespace
