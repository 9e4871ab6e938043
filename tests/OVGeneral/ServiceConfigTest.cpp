/*
 * Checks how the server settings are found, read and kept. The fixture gives each test an empty
 * module folder and a log sink; a test writes the main or the spare settings file, builds an
 * LServiceConfig over the module folder and asks it for values. The getters load the file
 * themselves when needed, so calling Init first is optional. Once a file has been found its values
 * stay with that object, which is why tests wanting other settings build a new one. Much of the
 * outcome is read from the log, whose levels and opening words are part of what is checked.
 */
#include "OVGeneral/ServiceConfig.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "TempFolder.h"
#include "CapturingLogSink.h"
#include "SysUtils/CipherKey.h"
#include "SysUtils/CipherSettings.h"

namespace fs = std::filesystem;

namespace {

// A module folder "lib" whose main settings file is "conf/server.ini" beside it and whose spare is
// "lib/conf/server.ini".
class ServiceConfigTest : public ::testing::Test {
 protected:
  // Neither "conf" folder is made here, so a test that writes no file starts with no settings at
  // all.
  void SetUp() override { fs::create_directories(temp_.Path("lib")); }
  void WriteMain(const std::string& text) { Write(temp_.Path("conf"), text); }
  void WriteSpare(const std::string& text) { Write(temp_.Path("lib") / "conf", text); }
  // Existing folders are accepted and the file is replaced, so a test can call this repeatedly, as
  // the mode cases do.
  static void Write(const fs::path& folder, const std::string& text) {
    fs::create_directories(folder);
    TempFolder::WriteBytes(folder / "server.ini", text);
  }
  WideString Module() const { return temp_.Wide("lib"); }

  TempFolder temp_;
  CapturingLogSink log_;
};

// rfind with position 0 can match at the very start only, so this is a prefix test: the rest of
// the message may change freely.
bool Logged(const CapturingLogSink& log, int32_t level, const WideString& start) {
  for (const auto& r : log.Records())
    if (r.level == level && r.text.rfind(start, 0) == 0) return true;
  return false;
}

}  // namespace

// The mode is upper-cased and falls back to OV when absent. Develop is on for "true" in any letter
// case; "yes" and "1" leave it off. The "[SERVER]" case shows that section and key names ignore
// case as well.
TEST_F(ServiceConfigTest, ModesAndTheDevelopmentSwitch) {
  const struct {
    const char* file;
    const char16_t* mode;
    bool develop;
  } cases[] = {
      {"[server]\r\nDistributionServer=http://x\r\n", u"OV", false},
      {"[server]\r\nMode=debug\r\nDevelop=true\r\n", u"DEBUG", true},
      {"[server]\r\nMode=Cbct\r\nDevelop=TRUE\r\n", u"CBCT", true},
      {"[server]\r\nMode=robot\r\nDevelop=yes\r\n", u"ROBOT", false},
      {"[SERVER]\r\nmode=is\r\ndevelop=True\r\n", u"IS", true},
      {"[server]\r\nMode=lab\r\nDevelop=1\r\n", u"LAB", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    WriteMain(c.file);
    LServiceConfig config(Module());
    EXPECT_TRUE(config.Init());
    EXPECT_EQ(config.GetMode(), WideString(c.mode));
    EXPECT_EQ(config.IsDevelop(), c.develop);
  }
}

TEST_F(ServiceConfigTest, MainFileBeforeSpare) {
  WriteMain("[server]\r\nMode=ov\r\nDistributionServer=https://main.example\r\nworklist=wl-main\r\n");
  WriteSpare("[server]\r\nMode=cbct\r\nDistributionServer=https://spare.example\r\n");
  LServiceConfig config(Module());
  EXPECT_EQ(config.GetDistributionServer(), u"https://main.example");
  EXPECT_EQ(config.ReadServerValue(u"worklist"), u"wl-main");
  // A key the file lacks reads as empty text, not as an error.
  EXPECT_EQ(config.ReadServerValue(u"absent"), u"");
  EXPECT_TRUE(Logged(log_, 1, u"ConfigFile loaded: " + temp_.Wide("conf/server.ini")));
}

// Falling back is reported in two steps: the missing main file at level 1, then the spare's path
// at level 0.
TEST_F(ServiceConfigTest, SpareFileWhenTheMainOneIsMissing) {
  WriteSpare("[server]\r\nMode=cbct\r\nDistributionServer=https://spare.example\r\n");
  LServiceConfig config(Module());
  EXPECT_EQ(config.GetMode(), u"CBCT");
  EXPECT_EQ(config.GetDistributionServer(), u"https://spare.example");
  EXPECT_TRUE(Logged(log_, 1, u"ConfigFile not Exist at " + temp_.Wide("conf/server.ini")));
  EXPECT_TRUE(Logged(log_, 0, u"Load Spare ConfigFile at " + temp_.Wide("lib/conf/server.ini")));
}

TEST_F(ServiceConfigTest, LooksAgainUntilAFileIsFoundThenKeepsItsValues) {
  LServiceConfig config(Module());
  EXPECT_FALSE(config.Init());
  // With no file loaded the mode is empty; the OV default applies once a file has been read.
  EXPECT_EQ(config.GetMode(), u"");
  EXPECT_EQ(config.ReadServerValue(u"worklist"), u"");
  EXPECT_FALSE(config.IsDevelop());
  EXPECT_TRUE(Logged(log_, 2, u"Spare ConfigFile not Exist at " + temp_.Wide("lib/conf/server.ini") +
                                   u", Load ServerConfig Failed!"));

  WriteSpare("[server]\r\nMode=robot\r\nDevelop=true\r\n");
  // The earlier failure was not kept: the same object looks again on this call and finds the
  // spare.
  EXPECT_EQ(config.GetMode(), u"ROBOT");
  EXPECT_TRUE(config.IsDevelop());
  WriteMain("[server]\r\nMode=ov\r\n");  // read once per process: no effect now
  EXPECT_EQ(config.GetMode(), u"ROBOT");
}

TEST_F(ServiceConfigTest, SecretsPlainOrEncipheredAndNeverLogged) {
  // The same key text that the reader takes from the cipher settings, so the value after "ENC:"
  // can be deciphered.
  const LCipherKey cipher(LCipherSettings::Instance().FileKeyText(), 0);
  const AnsiString enciphered = cipher.Encrypt(AnsiString("sEcReT-42"));
  WriteMain("[server]\r\nOSSAccessKey=plain-KEY-7\r\nOSSAccessSecret=ENC:" + enciphered +
            "\r\nOSSBucket=ENC:not-a-cipher-text\r\n");
  LIniFileConfig ini;
  ini.LoadFromFile(temp_.Wide("conf/server.ini"));
  EXPECT_EQ(LServiceConfig::ReadSecret(ini, u"OSSAccessKey"), u"plain-KEY-7");
  EXPECT_EQ(LServiceConfig::ReadSecret(ini, u"OSSAccessSecret"), u"sEcReT-42");
  // Text after "ENC:" that does not decipher reads as empty, the same as an absent key. The log
  // then names the key but must not show its value.
  EXPECT_EQ(LServiceConfig::ReadSecret(ini, u"OSSBucket"), u"");
  EXPECT_EQ(LServiceConfig::ReadSecret(ini, u"OSSDomain"), u"");
  EXPECT_TRUE(log_.Contains(u"[server] OSSBucket"));
  for (const auto& r : log_.Records()) {
    EXPECT_FALSE(r.text.Contains(u"sEcReT") || r.text.Contains(u"plain-KEY") || r.text.Contains(u"not-a-cipher"))
        << r.text.ToUtf8();
  }
}

TEST_F(ServiceConfigTest, ThreadsAskingAtOnceSeeOneLoad) {
  WriteMain("[server]\r\nMode=is\r\n");
  LServiceConfig config(Module());
  std::vector<std::thread> threads;
  // Sized before any thread starts, so each thread writes an element of its own and the vector
  // does not move under them.
  std::vector<WideString> modes(8);
  // The index is captured by value because the loop goes on changing i while the threads run.
  for (size_t i = 0; i < modes.size(); ++i) threads.emplace_back([&, i] { modes[i] = config.GetMode(); });
  for (auto& t : threads) t.join();
  for (const auto& m : modes) EXPECT_EQ(m, u"IS");
  // One "Mode:" record is logged per load, so a count of 1 means the eight callers shared a single
  // load.
  int loads = 0;
  for (const auto& r : log_.Records()) loads += r.text.rfind(u"Mode:", 0) == 0;
  EXPECT_EQ(loads, 1);
}
