// Commands 143 to 146 and 149 to 152: the shared-folder listener's start and stop, the third mode's
// folder record, the folder offered to the host, and the device import's start and stop.
#include <chrono>
#include <thread>

#include "Strandel/MonitorDev.h"
#include "SysUtils/IniFileConfig.h"
#include "SysUtils/StringList.h"
#include "UploadListCommandsFixture.h"

namespace {

namespace fs = std::filesystem;

// Drives the commands through JSON as the host does, then checks the reply, the listener's state
// and the files on disk. The folder `shared` is only named here, so a test can tell whether a
// command created it.
class UploadListSharedFolderTest : public UploadListCommandsTest {
 protected:
  void TearDown() override {
    // The monitor is reached through a static GetInstance() and not owned by the fixture, so it is
    // ended after each test, while the base fixture's objects still exist.
    LMonitorDev::Shutdown();
    UploadListCommandsTest::TearDown();
  }
  std::string Shared() const { return folder_.Path("shared").string(); }
  // `members` is raw JSON that must bring its own leading comma: `,"path":""` with 144 gives
  // `{"command":144,"path":""}`. Nothing is escaped, so a path must hold no quote or backslash.
  std::string Start(int command, const std::string& members) {
    return list_->Run(R"({"command":)" + std::to_string(command) + members + "}");
  }
  std::string ListeningReply() const {
    return Utf8(u"{\"state\":true,\"startup\":true,\"message\":\"共享目录 (") + Shared() + Utf8(u") ，等待接收中...\"}");
  }
  // Waits until the listener has ticked a few times.
  void WaitForTicks() {
    // One tick beyond the current count is enough. The loop polls 400 times at 5 ms, so it gives
    // up after about two seconds.
    const int from = list_->ticks;
    for (int i = 0; i < 400 && list_->ticks < from + 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // A failed ASSERT leaves only this helper; the calling test is marked failed but runs on.
    ASSERT_GE(list_->ticks, from + 1);
  }
  void WriteVendor(const char16_t* vendor) {
    LJSON settings;
    settings["factoryname"].SetString(WideString(vendor));
    settings.SaveToFile(thread_->GetFactoryNamePath());
  }
  // Reads the record back from disk, not from the list's memory. The keys of section `dir` are the
  // folder paths and their values the times.
  std::vector<WideString> ListedFolders() const {
    LIniFileConfig list(thread_->GetThirdDirIniPath());
    LStringList keys;
    list.ReadSection(u"dir", keys);
    std::vector<WideString> folders;
    for (size_t i = 0; i < keys.Count(); ++i) folders.push_back(keys[i]);
    return folders;
  }
};

TEST_F(UploadListSharedFolderTest, ListenerStartRepliesAndNeedsAPath) {
  // With startup false the path is stored, but no timer is made and the folder is not created.
  EXPECT_EQ(Start(143, R"(,"startup":false,"path":")" + Shared() + "\""), R"({"state":true})");
  EXPECT_EQ(list_->Listener().listenTimer, nullptr);
  EXPECT_EQ(list_->Listener().sharedFolder, folder_.Wide("shared"));
  EXPECT_FALSE(fs::exists(Shared()));

  const std::string refused = Utf8(u"{\"state\":false,\"message\":\"服务启动失败，共享目录不能为空！\"}");
  // A shared folder is already held from the call above, yet an empty path is refused rather than
  // replaced by it.
  EXPECT_EQ(Start(143, R"(,"startup":true,"path":"")"), refused);
  EXPECT_EQ(Start(144, R"(,"path":"")"), refused);
  EXPECT_EQ(list_->Listener().listenTimer, nullptr);

  // Startup is accepted as the string "true" as well as the boolean the other tests send.
  EXPECT_EQ(Start(143, R"(,"startup":"true","path":")" + Shared() + "\""), ListeningReply());
  EXPECT_TRUE(fs::is_directory(Shared()));
  ASSERT_NE(list_->Listener().listenTimer, nullptr);
  WaitForTicks();
}

// A folder that cannot be made (a file stands in its place, or below a file: an unmounted share)
// is named in a refusal, and no listener waits on it.
TEST_F(UploadListSharedFolderTest, AFolderThatCannotBeMadeIsRefusedByName) {
  TempFolder::WriteBytes(folder_.Path("plain-file"), "x");
  for (const fs::path& path : {folder_.Path("plain-file"), folder_.Path("plain-file") / "below"}) {
    SCOPED_TRACE(path.string());
    // A good start comes first, so the null timer after the refused 143 shows that a refusal also
    // ends a listener that was running.
    EXPECT_EQ(Start(143, R"(,"startup":true,"path":")" + Shared() + "\""), ListeningReply());
    for (int command : {143, 144}) {
      const std::string members = (command == 143 ? R"(,"startup":true,"path":")" : R"(,"path":")") + path.string() + "\"";
      EXPECT_EQ(Start(command, members), Utf8(u"{\"state\":false,\"message\":\"服务启动失败，共享目录 (") + path.string() +
                                                 Utf8(u") 无法创建或不是文件夹！\"}"));
      EXPECT_EQ(list_->Listener().listenTimer, nullptr);
    }
  }
}

TEST_F(UploadListSharedFolderTest, ASecondStartLeavesOneTimerAndStopEndsIt) {
  const std::string path = R"(,"startup":true,"path":")" + Shared() + "\"";
  EXPECT_EQ(Start(143, path), ListeningReply());
  EXPECT_EQ(Start(143, path), ListeningReply());
  LTimer* running = list_->Listener().listenTimer;
  // The fast start keeps a running listener and answers nothing.
  EXPECT_EQ(Start(144, path), "null");
  // The same pointer shows that 144 did not replace the timer.
  EXPECT_EQ(list_->Listener().listenTimer, running);
  WaitForTicks();

  const std::string stopped = Utf8(u"{\"message\":\"共享目录 监听已停止！\"}");
  bool result = false;
  EXPECT_EQ(list_->Run(R"({"command":145})", &result), stopped);
  EXPECT_TRUE(result);
  EXPECT_EQ(list_->Listener().listenTimer, nullptr);
  // No timer of either start ticks any more.
  const int ticks = list_->ticks;
  // A null pointer says nothing of a timer the second start might have left behind; only the tick
  // count does. The pause must outlast the timer's interval, or such a timer would go unnoticed.
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  EXPECT_EQ(list_->ticks, ticks);
  // Stopping with no listener running gives the same reply.
  EXPECT_EQ(list_->Run(R"({"command":145})"), stopped);

  EXPECT_EQ(Start(144, R"(,"path":")" + Shared() + "\""),
            Utf8(u"{\"state\":true,\"message\":\"共享目录 (") + Shared() + Utf8(u") ，等待接收中...\"}"));
  WaitForTicks();  // the fast listener ticks every 5 ms
}

TEST_F(UploadListSharedFolderTest, FolderOfferedWithoutASharedFolderIsTemp0BesideTheLibraryFolder) {
  const std::string expected = R"({"path":")" + folder_.Path("root/temp0").string() + "\"}";
  EXPECT_EQ(list_->Run(R"({"command":146})"), expected);
  EXPECT_TRUE(fs::is_directory(folder_.Path("root/temp0")));
  // The second call meets an existing temp0 and offers it again, not a new name.
  EXPECT_EQ(list_->Run(R"({"command":146})"), expected);
  // Offering temp0 must not make it the shared folder, or later commands would take it as one the
  // host had chosen.
  EXPECT_TRUE(list_->Listener().sharedFolder.empty());
  Start(143, R"(,"startup":false,"path":")" + Shared() + "\"");
  EXPECT_EQ(list_->Run(R"({"command":146})"), R"({"path":")" + Shared() + "\"}");
}

TEST_F(UploadListSharedFolderTest, ThirdModeTakesTheFoldersPresentAtTheFirstStartAsImported) {
  fs::create_directories(folder_.Path("shared/study-a"));
  fs::create_directories(folder_.Path("shared/study-b"));
  // A loose file beside the study folders: only folders go into the record.
  TempFolder::WriteBytes(folder_.Path("shared/loose.dcm"), "x");
  WriteVendor(u"三星");
  list_->Listener().sharedFolder = folder_.Wide("shared");
  EXPECT_TRUE(list_->PrepareSharedFolder());
  const std::vector<WideString> expected = {folder_.Wide("shared/study-a"), folder_.Wide("shared/study-b")};
  EXPECT_EQ(ListedFolders(), expected);
  EXPECT_TRUE(thread_->LastAccount().ThirdMode);
  EXPECT_TRUE(thread_->LastAccount().ThirdDirsReady);
  ASSERT_EQ(list_->Listener().thirdDirs.size(), 2u);
  const LDateTime now = LDateTime::Now();
  for (const auto& [folder, state] : list_->Listener().thirdDirs) {
    EXPECT_TRUE(state.done);
    // The times count in days, so the factor 86400 gives seconds: a difference of 0.001 is 86.4 s
    // and passes the limit of 120.
    EXPECT_LT(std::abs(now.Value() - state.time.Value()) * 86400.0, 120.0) << folder.ToUtf8().c_str();
  }

  // A later start (a new list) loads the record; a folder created since is not in it.
  fs::create_directories(folder_.Path("shared/study-c"));
  // The new list starts without the old one's memory, so the two folders it holds come from the
  // record file.
  list_ = MakeList();
  list_->Listener().sharedFolder = folder_.Wide("shared");
  EXPECT_TRUE(list_->PrepareSharedFolder());
  EXPECT_EQ(list_->Listener().thirdDirs.size(), 2u);
  // If study-c were added here it would count as already imported, though it arrived after the
  // first start.
  EXPECT_EQ(list_->Listener().thirdDirs.count(folder_.Wide("shared/study-c")), 0u);
  EXPECT_EQ(ListedFolders(), expected);
}

TEST_F(UploadListSharedFolderTest, AnExistingFolderRecordSwitchesToTheThirdMode) {
  fs::create_directories(folder_.Path("shared/old"));
  {
    LIniFileConfig list(thread_->GetThirdDirIniPath());
    // This path lies outside the shared folder, so it can only come from the record and not from a
    // scan.
    list.WriteString(u"dir", u"/elsewhere/kept", u"2024-05-06 07:08:09");
    list.Save();
  }
  WriteVendor(u"Vatech");
  list_->Listener().sharedFolder = folder_.Wide("shared");
  EXPECT_TRUE(list_->PrepareSharedFolder());
  // The record decides over the vendor name: the mode switches although the settings say Vatech,
  // and the settings are rewritten to match.
  EXPECT_TRUE(thread_->LastAccount().ThirdMode);
  // The switch adds the folders present now and keeps the entries already recorded.
  EXPECT_EQ(ListedFolders(), (std::vector<WideString>{u"/elsewhere/kept", folder_.Wide("shared/old")}));
  LJSON settings;
  settings.LoadFromFile(thread_->GetFactoryNamePath());
  EXPECT_EQ(settings["factoryname"].GetString(), WideString(u"三星"));

  list_->LoadThirdDirs();
  // Checked before the lookup below, because operator[] on a map would insert a missing key and
  // hide the failure.
  ASSERT_EQ(list_->Listener().thirdDirs.count(u"/elsewhere/kept"), 1u);
  EXPECT_EQ(list_->Listener().thirdDirs[u"/elsewhere/kept"].time.ToString(), WideString(u"2024-05-06 07:08:09"));

  list_->Listener().sharedFolder.clear();
  EXPECT_FALSE(list_->PrepareSharedFolder());
  EXPECT_FALSE(list_->SnapshotSharedFolder());
}

TEST_F(UploadListSharedFolderTest, DeviceImportNeedsTheListenerAndRepliesTheMonitorsRefusal) {
  const std::string needListener = Utf8(u"{\"state\":false,\"message\":\"需要先启用 [共享目录] 监听服务！\"}");
  EXPECT_EQ(Start(149, R"(,"startup":true,"path":"/x","device":"Vatech")"), needListener);
  EXPECT_EQ(Start(150, R"(,"path":"/x","device":"Vatech")"), needListener);
  // Only a start needs the listener; startup false succeeds without it.
  EXPECT_EQ(Start(149, R"(,"startup":false,"path":"/x","device":"Vatech")"), R"({"state":true})");

  // With the listener running, the request gets past the first check and the empty device path is
  // what refuses it.
  Start(143, R"(,"startup":true,"path":")" + Shared() + "\"");
  const std::string refused = Utf8(u"{\"state\":false,\"message\":\"设备存储目录不能为空！\"}");
  EXPECT_EQ(Start(149, R"(,"startup":true,"path":"","device":"Vatech")"), refused);
  EXPECT_EQ(Start(150, R"(,"path":"","device":"Vatech")"), refused);
  EXPECT_FALSE(LMonitorDev::GetInstance()->monitoring.load());

  EXPECT_EQ(list_->Run(R"({"command":151})"), Utf8(u"{\"message\":\"影像同步已停止！\"}"));
  EXPECT_EQ(list_->Run(R"({"command":152})"), "null");
  // Command 152 answers null, so this flag is what shows that it took effect.
  EXPECT_TRUE(LMonitorDev::GetInstance()->resetHistory.load());
}

}  // namespace
