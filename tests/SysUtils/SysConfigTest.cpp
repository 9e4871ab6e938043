/*
 * Checks LSysConfig against real ini files in a temporary folder: which file a kind maps to, how
 * long cached contents answer for it, and what causes them to be written out. Objects of one kind
 * share the cached contents, so a write through one is seen through another before the file
 * changes. The fixture steers this through static hooks for the clock and the module folder. Tests
 * change files from outside or move the clock, then compare what LSysConfig returns with what a
 * separate ini reader finds on disk.
 */
#include "SysUtils/SysConfig.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "../common/CapturingLogSink.h"
#include "TempFolder.h"

namespace fs = std::filesystem;

namespace {

// Kept at namespace scope because the clock lambda captures nothing and reads the time from here.
LDateTime g_now;

// Every test gets its own module folder and a clock it moves by hand.
class SysConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_now = LDateTime(2024, 3, 1, 12, 0, 0);
    LSysConfig::SetClock([] { return g_now; });
    LSysConfig::SetModuleFolder(temp.Wide(""));
  }
  void TearDown() override {
    // The hooks are static and outlive the fixture, so they are reset here, while temp still
    // exists; members are destroyed only after TearDown.
    LSysConfig::SetModuleFolder(u"");
    LSysConfig::SetClock(nullptr);
  }
  // AddSpan is given days, so 6 seconds become 6 / 86400 of a day.
  static void Advance(double seconds) { g_now = g_now.AddSpan(seconds / 86400.0); }
  fs::path Software() const { return temp.Path("Settings/SOFTWARE.ini"); }
  // Opens the file with its own LIniFileConfig, past the LSysConfig cache, so the result is what
  // is on disk. The default marks a key that is missing there.
  static WideString ReadFile(const fs::path& path, const WideString& section, const WideString& key) {
    WideString wide;
    wide.AssignUtf8(path.string().c_str(), static_cast<int32_t>(path.string().size()));
    return LIniFileConfig(wide).ReadString(section, key, u"<none>");
  }

  TempFolder temp;
};

TEST_F(SysConfigTest, FirstReadCreatesTheFolderAndWritesNothingUntilSaved) {
  LSysConfig config(LSysConfig::kSoftware);
  EXPECT_EQ(config.ReadString(u"Server", u"Port", u"104"), u"104");
  EXPECT_TRUE(fs::is_directory(temp.Path("Settings")));
  EXPECT_FALSE(fs::exists(Software()));
  EXPECT_TRUE(LSysConfig::Save(LSysConfig::kSoftware));
  // The test never sets this entry: LSysConfig supplies it, and finding it proves that Save wrote
  // the file.
  EXPECT_EQ(ReadFile(Software(), u"Version", u"Number"), u"7.0");
}

TEST_F(SysConfigTest, EachKindHasItsOwnFile) {
  const struct {
    int32_t kind;
    const char* file;
  } cases[] = {{0, "Settings/SYSTEM.ini"}, {1, "Settings/SOFTWARE.ini"}, {2, "Config/USER.ini"},
               {3, "Settings/OTHER.ini"},  {4, "Settings/.ini"},        {6, "Settings/.ini"}};
  // Kinds 4 and 6 map to the same path, so each value is checked in its own turn, before the next
  // kind writes.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    LSysConfig config(c.kind);
    config.WriteInteger(u"Kind", u"Value", c.kind);
    LSysConfig::Save(c.kind);
    EXPECT_EQ(ReadFile(temp.Path(c.file), u"Kind", u"Value"), WideString(c.kind));
  }
}

TEST_F(SysConfigTest, ReadsWithinFiveSecondsUseTheCacheLaterOnesTheFile) {
  // Files that hold the version already: loading them changes nothing, so dropping the cached
  // object writes nothing back over the other program's change.
  fs::create_directories(temp.Path("Settings"));
  TempFolder::WriteBytes(Software(), "[Server]\r\nPort=104\r\n[Version]\r\nNumber=7.0\r\n");
  LSysConfig config(LSysConfig::kSoftware);
  ASSERT_EQ(config.ReadString(u"Server", u"Port", u""), u"104");

  // Another program changes the file.
  TempFolder::WriteBytes(Software(), "[Server]\r\nPort=11112\r\n[Version]\r\nNumber=7.0\r\n");
  Advance(5);  // exactly five seconds is not too old
  EXPECT_EQ(config.ReadString(u"Server", u"Port", u""), u"104");
  Advance(1);
  EXPECT_EQ(config.ReadString(u"Server", u"Port", u""), u"11112");
  // The age counts from the reload.
  TempFolder::WriteBytes(Software(), "[Server]\r\nPort=4242\r\n[Version]\r\nNumber=7.0\r\n");
  Advance(4);
  // Now 4 seconds after the reload but 10 after the first load: an age counted from the first load
  // would give 4242 here.
  EXPECT_EQ(config.ReadString(u"Server", u"Port", u""), u"11112");
}

TEST_F(SysConfigTest, WritesAreSharedAndReachTheFileWhenTheCacheIsReplaced) {
  LSysConfig writer(LSysConfig::kOther);
  writer.WriteString(u"Upload", u"Folder", u"D:\\Images");
  {
    LSysConfig reader(LSysConfig::kOther);
    EXPECT_EQ(reader.ReadString(u"Upload", u"Folder", u""), u"D:\\Images");
  }
  // The reader's destruction saved the shared object; the writer's next change waits for a reload.
  writer.WriteInteger(u"Upload", u"Retries", 3);
  EXPECT_EQ(ReadFile(temp.Path("Settings/OTHER.ini"), u"Upload", u"Retries"), u"<none>");
  Advance(6);
  // Must come before the file check, because this read triggers the save: at 6 seconds the cached
  // object is too old, and replacing it writes its pending change out first. The reloaded file
  // therefore still gives 3.
  EXPECT_EQ(writer.ReadInteger(u"Upload", u"Retries", 0), 3);
  EXPECT_EQ(ReadFile(temp.Path("Settings/OTHER.ini"), u"Upload", u"Retries"), u"3");
}

TEST_F(SysConfigTest, DestroyingUserKindDoesNotWriteOtherKindsAlwaysWrite) {
  // Both files hold the version already, in narrow text: nothing is modified by loading them.
  const std::string narrow = "[Version]\r\nNumber=7.0\r\n";
  fs::create_directories(temp.Path("Config"));
  fs::create_directories(temp.Path("Settings"));
  TempFolder::WriteBytes(temp.Path("Config/USER.ini"), narrow);
  TempFolder::WriteBytes(Software(), narrow);
  {
    LSysConfig user(LSysConfig::kUser);
    LSysConfig software(LSysConfig::kSoftware);
    EXPECT_EQ(user.ReadString(u"Version", u"Number", u""), u"7.0");
    EXPECT_EQ(software.ReadString(u"Version", u"Number", u""), u"7.0");
  }
  // Compares raw bytes, not values: a save that kept the value but changed the encoding, as
  // happens to the other file below, would be noticed.
  EXPECT_EQ(TempFolder::ReadBytes(temp.Path("Config/USER.ini")), narrow);
  const std::string rewritten = TempFolder::ReadBytes(Software());
  ASSERT_GE(rewritten.size(), 2u);
  EXPECT_EQ(rewritten.substr(0, 2), "\xFF\xFE");  // saved again, as UTF-16
  EXPECT_EQ(ReadFile(Software(), u"Version", u"Number"), u"7.0");
}

TEST_F(SysConfigTest, NewUserFileIsNotWrittenByDestruction) {
  { LSysConfig(LSysConfig::kUser).WriteBool(u"View", u"Grid", true); }
  EXPECT_FALSE(fs::exists(temp.Path("Config/USER.ini")));
  // The temporary object is gone, but its value stayed in the shared cache, so an explicit Save
  // can still write it.
  LSysConfig::Save(LSysConfig::kUser);
  EXPECT_EQ(ReadFile(temp.Path("Config/USER.ini"), u"View", u"Grid"), u"TRUE");
}

TEST_F(SysConfigTest, KindsOutOfRangeAreRefused) {
  // -1 and 7 lie just outside the kinds 0 to 6, the lowest and highest used above.
  for (int32_t kind : {-1, 7, 1000}) {
    SCOPED_TRACE(kind);
    CapturingLogSink sink;
    {
      LSysConfig config(kind);
      config.WriteString(u"A", u"B", u"C");
      EXPECT_EQ(config.ReadString(u"A", u"B", u"default"), u"default");
      EXPECT_EQ(config.ReadInteger(u"A", u"B", -5), -5);
      LStringList sections;
      config.ReadSections(u"", sections);
      EXPECT_EQ(sections.Count(), 0u);
    }
    EXPECT_TRUE(sink.Contains(u"out of range"));
    // Checked after the object is destroyed, so a write on destruction would show too. Not even
    // the Settings folder may appear.
    EXPECT_TRUE(fs::is_empty(temp.Root()));
  }
}

TEST_F(SysConfigTest, ThreadsShareOneObjectPerKind) {
  constexpr int kThreads = 4, kWrites = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      LSysConfig config(t % 2 == 0 ? LSysConfig::kSoftware : LSysConfig::kOther);
      WideString key;
      key.Format("Thread%d", t);
      // Each thread counts under its own key, so the separate read and write need no lock around
      // them here. Threads 0 and 2 share one kind, 1 and 3 the other; an update lost in the shared
      // object would leave a count below 50. The clock stands still, so no reload for age
      // interferes.
      for (int i = 0; i < kWrites; ++i) config.WriteInteger(u"Counts", key, config.ReadInteger(u"Counts", key, 0) + 1);
    });
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    WideString key;
    key.Format("Thread%d", t);
    EXPECT_EQ(LSysConfig(t % 2 == 0 ? LSysConfig::kSoftware : LSysConfig::kOther).ReadInteger(u"Counts", key, 0), kWrites);
  }
}

}  // namespace
