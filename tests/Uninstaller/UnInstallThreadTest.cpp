#include "UnInstallThread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "CapturingLogSink.h"
#include "SysUtils/MessageLoop.h"
#include "SysUtils/Registry.h"
#include "UninstallFixture.h"
#include "UninstallWnd.h"

namespace {

// Waits of the worker (retry pauses, removal passes) run 50 times faster.
const bool kScaled = [] { return ::setenv("STRANDEL_TIME_SCALE", "50", 1) == 0; }();

// Runs the worker to its end while another thread reads the status record throughout.
void RunToEnd(LUnInstallThread* worker, const std::shared_ptr<LUninstallStatus>& status) {
  std::atomic<bool> reading{true};
  std::thread reader([&] {
    while (reading) {
      (void)status->Message();
      (void)status->progress.load();
      std::this_thread::yield();
    }
  });
  worker->Start();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (status->status != LUninstallStatus::kDone && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  reading = false;
  reader.join();
  // The worker sets the done status as its last step; give its thread time to delete itself.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

TEST(UnInstallThread, RemovesTheInstallationAndEndsItsPrograms) {
  ASSERT_TRUE(kScaled);
  UninstallFixture f;
  CapturingLogSink log;
  const pid_t carvelin = f.StartProgram(f.install_ / "Carvelin");
  const pid_t archiver = f.StartProgram(f.install_ / "7z");
  const pid_t watcher = f.StartProgram(f.install_ / "Faldmere");
  const pid_t elsewhere = f.StartProgram(f.root_.Path("elsewhere/Carvelin"));

  auto status = std::make_shared<LUninstallStatus>();
  auto* worker = new LUnInstallThread(status, Wide(f.install_));
  std::mutex seenLock;
  std::vector<std::u16string> messages;
  std::set<int32_t> statusesSeen, progressSeen;
  worker->SetDeletionFault([&](const WideString&) {
    std::lock_guard<std::mutex> hold(seenLock);
    messages.push_back(status->Message());
    statusesSeen.insert(status->status.load());
    progressSeen.insert(status->progress.load());
    return false;
  });
  RunToEnd(worker, status);

  EXPECT_EQ(status->status.load(), LUninstallStatus::kDone);
  EXPECT_EQ(status->progress.load(), 100);
  EXPECT_EQ(status->Message(), u"即将完成卸载...");
  EXPECT_TRUE(status->Left().empty());
  EXPECT_EQ(statusesSeen, std::set<int32_t>{LUninstallStatus::kWorking});
  EXPECT_EQ(progressSeen, (std::set<int32_t>{10, 30}));  // start-menu files at 10, the tree at 30
  const std::multiset<std::u16string> deleted(messages.begin(), messages.end());
  for (const char16_t* name : {u"删除文件uninstall", u"删除文件libStrandel.so", u"删除文件DcmConfig.ini",
                               u"删除文件deep.log", u"删除文件Carvelin.lnk", u"删除文件uninstall.lnk"})
    EXPECT_EQ(deleted.count(name), 1u) << std::string(WideString(name).ToUtf8());

  EXPECT_FALSE(fs::exists(f.install_));
  EXPECT_FALSE(fs::exists(f.programs_ / "Carvelin"));
  EXPECT_TRUE(fs::exists(f.programs_ / "Other/keep.lnk"));
  EXPECT_FALSE(fs::exists(f.desktop_ / "Vistrane.lnk"));
  EXPECT_TRUE(fs::exists(f.desktop_ / "keep.lnk"));
  EXPECT_FALSE(RegistryKeyExists(LRegistryHive::LocalMachine, UninstallKeyPath(false)));
  WideString value;
  EXPECT_FALSE(RegistryReadValue(LRegistryHive::LocalMachine, RunKeyPath(false), kRunValue, value));
  EXPECT_TRUE(RegistryReadValue(LRegistryHive::LocalMachine, RunKeyPath(false), u"Other", value));

  EXPECT_TRUE(UninstallFixture::HasEnded(carvelin));
  EXPECT_TRUE(UninstallFixture::HasEnded(archiver));
  EXPECT_TRUE(UninstallFixture::HasEnded(watcher));
  EXPECT_FALSE(UninstallFixture::HasEnded(elsewhere));
  for (const auto& r : log.Records()) EXPECT_NE(r.level, 2) << std::string(r.tag.ToUtf8()) << " " << std::string(r.text.ToUtf8());
}

TEST(UnInstallThread, KeyWithSubKeyStaysAndIsLogged) {
  UninstallFixture f;
  CapturingLogSink log;
  RegistrySetValue(LRegistryHive::LocalMachine, UninstallKeyPath(false) + u"\\Sub", u"v", u"1");
  auto status = std::make_shared<LUninstallStatus>();
  RunToEnd(new LUnInstallThread(status, Wide(f.install_)), status);
  EXPECT_TRUE(RegistryKeyExists(LRegistryHive::LocalMachine, UninstallKeyPath(false)));
  EXPECT_TRUE(log.Contains(u"RegDeleteKey error5"));
  EXPECT_FALSE(fs::exists(f.install_));
  EXPECT_EQ(status->Left(), std::vector<WideString>{UninstallKeyPath(false)});
}

TEST(UnInstallThread, Wow64UsesTheWow6432NodeKeys) {
  UninstallFixture f;
  RegistrySetValue(LRegistryHive::LocalMachine, UninstallKeyPath(true), kInstallLocationValue, Wide(f.install_));
  RegistrySetValue(LRegistryHive::LocalMachine, RunKeyPath(true), kRunValue, u"x");
  auto status = std::make_shared<LUninstallStatus>();
  auto* worker = new LUnInstallThread(status, Wide(f.install_));
  worker->SetWow64(true);
  RunToEnd(worker, status);
  EXPECT_FALSE(RegistryKeyExists(LRegistryHive::LocalMachine, UninstallKeyPath(true)));
  EXPECT_TRUE(RegistryKeyExists(LRegistryHive::LocalMachine, UninstallKeyPath(false)));
  WideString value;
  EXPECT_FALSE(RegistryReadValue(LRegistryHive::LocalMachine, RunKeyPath(true), kRunValue, value));
  EXPECT_TRUE(RegistryReadValue(LRegistryHive::LocalMachine, RunKeyPath(false), kRunValue, value));
}

TEST(UnInstallThread, UndeletableFileIsTriedInTwentyPasses) {
  UninstallFixture f;
  CapturingLogSink log;
  auto status = std::make_shared<LUninstallStatus>();
  auto* worker = new LUnInstallThread(status, Wide(f.install_));
  worker->SetDeletionFault([](const WideString& path) { return path.Contains(u"DcmConfig.ini"); });
  RunToEnd(worker, status);
  int fileRecords = 0, folderRecords = 0;
  for (const auto& r : log.Records()) {
    if (r.tag == u"ClearDirectory" && r.text.Contains(u"DcmConfig.ini")) ++fileRecords;
    if (r.tag == u"RemoveDir" && r.text.Contains(u"RemoveDirectory() failed with error")) ++folderRecords;
  }
  EXPECT_EQ(fileRecords, 20);
  EXPECT_EQ(folderRecords, 20);
  EXPECT_EQ(status->status.load(), LUninstallStatus::kDone);
  EXPECT_EQ(status->progress.load(), 100);
  EXPECT_TRUE(fs::exists(f.install_ / "Config/DcmConfig.ini"));
  EXPECT_TRUE(fs::exists(f.install_ / "Logs/a/b"));  // sub-folders stay while a file does
  EXPECT_FALSE(fs::exists(f.install_ / "libStrandel.so"));
  EXPECT_EQ(status->Left(), std::vector<WideString>{Wide(f.install_)});
}

TEST(UnInstallThread, EachPlaceStillThereAtTheEndIsReportedAndNotShownAsDone) {
  // Each place the removal cleans is put back while the installation folder goes (as a program
  // still running from elsewhere would), or the installation folder keeps a file.
  struct Case {
    const char* place;
    std::function<bool(UninstallFixture&, const WideString& path)> beforeInstallFileDeleted;  // true: it fails
    std::function<WideString(UninstallFixture&)> left;
  };
  const Case cases[] = {
      {"nothing", [](UninstallFixture&, const WideString&) { return false; }, nullptr},
      {"the installation folder",
       [](UninstallFixture&, const WideString& path) { return path.Contains(u"DcmConfig.ini"); },
       [](UninstallFixture& f) { return Wide(f.install_); }},
      {"the uninstall key",
       [](UninstallFixture& f, const WideString&) {
         RegistrySetValue(LRegistryHive::LocalMachine, UninstallKeyPath(false), kInstallLocationValue, Wide(f.install_));
         return false;
       },
       [](UninstallFixture&) { return UninstallKeyPath(false); }},
      {"the start-up value",
       [](UninstallFixture&, const WideString&) {
         RegistrySetValue(LRegistryHive::LocalMachine, RunKeyPath(false), kRunValue, u"x");
         return false;
       },
       [](UninstallFixture&) { return RunValuePath(false); }},
      {"the desktop shortcut",
       [](UninstallFixture& f, const WideString&) {
         WriteFile(f.desktop_ / "Vistrane.lnk");
         return false;
       },
       [](UninstallFixture& f) { return Wide(f.desktop_ / "Vistrane.lnk"); }},
      {"the start-menu folder",
       [](UninstallFixture& f, const WideString&) {
         WriteFile(f.programs_ / "Carvelin/Carvelin.lnk");
         return false;
       },
       [](UninstallFixture& f) { return Wide(f.programs_ / "Carvelin"); }},
  };
  for (const Case& c : cases) {
    UninstallFixture f;
    auto* window = new LUninstallWnd(Wide(f.install_));
    ASSERT_TRUE(window->Create(u"Vistrane卸载", 0, 0, 800, 572)) << c.place;
    const HWND hwnd = window->Handle();
    const std::shared_ptr<LUninstallStatus> status = window->Status();
    auto* worker = new LUnInstallThread(status, Wide(f.install_));
    const WideString installFolder = Wide(f.install_);
    worker->SetDeletionFault([&](const WideString& path) {
      return path.starts_with(installFolder) && c.beforeInstallFileDeleted(f, path);
    });
    RunToEnd(worker, status);
    window->OnStatusTimer();
    std::string left;
    for (const WideString& item : status->Left()) left += (left.empty() ? "" : "; ") + std::string(item.ToUtf8());
    EXPECT_EQ(left, c.left ? std::string(c.left(f).ToUtf8()) : "") << c.place;
    const LSkinControl* result = window->Skin().FindControl(u"LabelResult");
    ASSERT_NE(result, nullptr);
    const WideString shown = c.left ? u"Vistrane工具 未能完全卸载" : u"Vistrane工具 已卸载";
    EXPECT_EQ(std::string(result->text.ToUtf8()), std::string(shown.ToUtf8())) << c.place;
    DestroyWindow(hwnd);
  }
}

// A program of the installation that cannot be ended (another user's) goes on running from the
// deleted files: the done page names it instead of saying the tool is removed.
TEST(UnInstallThread, AProgramThatCannotBeEndedIsNamedOnTheDonePage) {
  UninstallFixture f;
  const pid_t watcher = f.StartProgram(f.install_ / "Faldmere");
  ASSERT_NE(watcher, 0);
  auto* window = new LUninstallWnd(Wide(f.install_));
  ASSERT_TRUE(window->Create(u"Vistrane卸载", 0, 0, 800, 572));
  const HWND hwnd = window->Handle();
  const std::shared_ptr<LUninstallStatus> status = window->Status();
  auto* worker = new LUnInstallThread(status, Wide(f.install_));
  const WideString program = Wide(f.install_ / "Faldmere");
  worker->SetEndingFault([&](const WideString& path) { return path == program; });
  RunToEnd(worker, status);
  window->OnStatusTimer();
  EXPECT_EQ(status->Left(), std::vector<WideString>{program + u"（仍在运行）"});
  const LSkinControl* result = window->Skin().FindControl(u"LabelResult");
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(std::string(result->text.ToUtf8()), std::string(WideString(u"Vistrane工具 未能完全卸载").ToUtf8()));
  const LSkinControl* thanks = window->Skin().FindControl(u"LabelThanks");
  ASSERT_NE(thanks, nullptr);
  EXPECT_TRUE(thanks->text.Contains(program)) << thanks->text.ToUtf8();
  EXPECT_EQ(::kill(watcher, 0), 0) << "it still runs";
  DestroyWindow(hwnd);
}

TEST(UnInstallThread, RefusedInstallFoldersRemoveNothing) {
  struct Case {
    const char* title;
    std::function<fs::path(UninstallFixture&)> folder;
  };
  const Case cases[] = {
      {"the root", [](UninstallFixture&) { return fs::path("/"); }},
      {"a top-level system folder", [](UninstallFixture&) { return fs::path("/usr"); }},
      {"a relative path", [](UninstallFixture&) { return fs::path("Program Files/Carvelin"); }},
      {"dot-dot components", [](UninstallFixture& f) { return f.install_ / ".." / "Carvelin"; }},
      {"the home folder",
       [](UninstallFixture& f) {
         WriteFile(f.root_.Path("home/uninstall"));
         ::setenv("HOME", f.root_.Path("home").c_str(), 1);
         return f.root_.Path("home");
       }},
      {"a link to the tree",
       [](UninstallFixture& f) {
         fs::create_directory_symlink(f.install_, f.root_.Path("link"));
         return f.root_.Path("link");
       }},
      {"a folder without the uninstaller",
       [](UninstallFixture& f) {
         fs::remove(f.install_ / "uninstall");
         return f.install_;
       }},
  };
  const char* home = std::getenv("HOME");
  const std::string savedHome = home ? home : "";
  for (const Case& c : cases) {
    UninstallFixture f;
    CapturingLogSink log;
    const fs::path folder = c.folder(f);
    auto status = std::make_shared<LUninstallStatus>();
    RunToEnd(new LUnInstallThread(status, Wide(folder)), status);
    ::setenv("HOME", savedHome.c_str(), 1);
    EXPECT_EQ(status->status.load(), LUninstallStatus::kDone) << c.title;
    EXPECT_TRUE(fs::exists(f.install_ / "libStrandel.so")) << c.title;
    EXPECT_TRUE(fs::exists(f.desktop_ / "Vistrane.lnk")) << c.title;
    EXPECT_TRUE(RegistryKeyExists(LRegistryHive::LocalMachine, UninstallKeyPath(false))) << c.title;
    EXPECT_TRUE(log.Contains(u"the installation folder is refused")) << c.title;
    // Nothing went: the window is told what is still there, the uninstall key at least.
    const std::vector<WideString> left = status->Left();
    EXPECT_NE(std::find(left.begin(), left.end(), UninstallKeyPath(false)), left.end()) << c.title;
  }
  EXPECT_TRUE(fs::exists("/usr/bin"));
}

TEST(UnInstallThread, ShellFoldersThatAreNotSetOrRelativeAreSkipped) {
  UninstallFixture f;
  const WideString shell = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
  RegistryDeleteValue(LRegistryHive::LocalMachine, shell, u"Common Desktop");
  RegistrySetValue(LRegistryHive::LocalMachine, shell, u"Common Programs", u"shell/Programs");
  auto status = std::make_shared<LUninstallStatus>();
  RunToEnd(new LUnInstallThread(status, Wide(f.install_)), status);
  EXPECT_TRUE(fs::exists(f.desktop_ / "Vistrane.lnk"));
  EXPECT_TRUE(fs::exists(f.programs_ / "Carvelin/Carvelin.lnk"));
  EXPECT_FALSE(fs::exists(f.install_));
}

TEST(UnInstallThread, LinkInsideTheTreeIsRemovedNotFollowed) {
  UninstallFixture f;
  WriteFile(f.root_.Path("outside/precious.dcm"));
  fs::create_directory_symlink(f.root_.Path("outside"), f.install_ / "data");
  fs::create_symlink(f.root_.Path("outside/precious.dcm"), f.install_ / "file-link");
  auto status = std::make_shared<LUninstallStatus>();
  RunToEnd(new LUnInstallThread(status, Wide(f.install_)), status);
  EXPECT_FALSE(fs::exists(f.install_));
  EXPECT_TRUE(fs::exists(f.root_.Path("outside/precious.dcm")));
}

}  // namespace
