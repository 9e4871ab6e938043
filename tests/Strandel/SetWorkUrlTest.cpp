// Where the work-server address is stored, and which addresses are taken.
#include "SysUtils/IniFileConfig.h"
#include "UploadThreadFixture.h"

namespace {

using SetWorkUrlTest = UploadThreadTest;

TEST_F(SetWorkUrlTest, WritesTheModuleFolderFileWhenNoneIsAboveIt) {
  auto thread = MakeThread();
  // With the folder gone, SetWorkUrl has to create both conf and server.ini.
  std::filesystem::remove_all(ModulePath("conf"));
  ASSERT_TRUE(thread->SetWorkUrl("https://work.example:8443/api", "https://web.example"));
  EXPECT_EQ(thread->WorkUrl(), u"https://work.example:8443/api");
  LIniFileConfig ini;
  // Read back through a separate config object, so the check sees what reached the file; the empty
  // default makes a missing key fail.
  ini.LoadFromFile(Module() + u"/conf/server.ini");
  EXPECT_EQ(ini.ReadString(u"server", u"DistributionServer", u""), u"https://work.example:8443/api");
}

TEST_F(SetWorkUrlTest, TakesOnlyAbsoluteHttpAddressesWithAHost) {
  const struct {
    const char* url;
    bool taken;
  } cases[] = {
      {"http://127.0.0.1:9000", true}, {"HTTPS://Work.Example/path?q=1", true}, {"http://user@host", true},
      {"", false},  {"work.example", false}, {"ftp://work.example", false}, {"file:///etc/passwd", false},
      {"http://", false}, {"https:///path", false}, {"http://:80/", false}, {"http://user@/x", false},
  };
  auto thread = MakeThread();
  thread->SetWorkUrl(u"http://before");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(thread->SetWorkUrl(c.url, ""), c.taken);
    EXPECT_EQ(thread->WorkUrl(), c.taken ? WideString(AnsiString(c.url)) : WideString(u"http://before"));
    thread->SetWorkUrl(u"http://before");
  }
}

}  // namespace
