#include "SysUtils/Registry.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "TempFolder.h"

namespace {

class RegistryTest : public ::testing::Test {
 protected:
  RegistryTest() { ::setenv("STRANDEL_REGISTRY_ROOT", folder_.Path("reg").c_str(), 1); }
  TempFolder folder_;
};

TEST_F(RegistryTest, ValuesKeysAndSubKeys) {
  const auto hklm = LRegistryHive::LocalMachine;
  EXPECT_EQ(RegistrySetValue(hklm, u"SOFTWARE\\A\\B", u"Name", u"值"), kRegistryOk);
  WideString value;
  ASSERT_TRUE(RegistryReadValue(hklm, u"software\\a\\b", u"NAME", value));  // names ignore case
  EXPECT_EQ(value, u"值");
  EXPECT_FALSE(RegistryReadValue(hklm, u"SOFTWARE\\A\\B", u"Missing", value));
  EXPECT_FALSE(RegistryReadValue(LRegistryHive::CurrentUser, u"SOFTWARE\\A\\B", u"Name", value));
  EXPECT_TRUE(RegistryKeyExists(hklm, u"SOFTWARE\\A"));  // a parent of a key exists
  EXPECT_EQ(RegistryDeleteKey(hklm, u"SOFTWARE\\A"), kRegistryAccessDenied);
  EXPECT_EQ(RegistryDeleteKey(hklm, u"SOFTWARE\\Nothing"), kRegistryNotFound);
  EXPECT_EQ(RegistryDeleteValue(hklm, u"SOFTWARE\\A\\B", u"Missing"), kRegistryNotFound);
  EXPECT_EQ(RegistryDeleteKey(hklm, u"SOFTWARE\\A\\B"), kRegistryOk);
  EXPECT_FALSE(RegistryKeyExists(hklm, u"SOFTWARE\\A"));
}

TEST_F(RegistryTest, HiveIsAUtf16IniFile) {
  RegistrySetValue(LRegistryHive::LocalMachine, u"SOFTWARE\\K", u"InstallLocation", u"/opt/x");
  std::ifstream in(folder_.Path("reg/HKEY_LOCAL_MACHINE.ini"), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes.substr(0, 2), std::string("\xFF\xFE", 2));
  const std::u16string text(reinterpret_cast<const char16_t*>(bytes.data() + 2), (bytes.size() - 2) / 2);
  EXPECT_EQ(text, u"[SOFTWARE\\K]\r\nInstallLocation=/opt/x\r\n");
}

TEST_F(RegistryTest, ShellFoldersMustBeAbsolute) {
  const WideString key = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
  EXPECT_EQ(GetShellFolder(LShellFolder::CommonDesktop), u"");
  RegistrySetValue(LRegistryHive::LocalMachine, key, u"Common Desktop", u"/home/all/Desktop");
  RegistrySetValue(LRegistryHive::LocalMachine, key, u"Common Programs", u"relative/Programs");
  EXPECT_EQ(GetShellFolder(LShellFolder::CommonDesktop), u"/home/all/Desktop");
  EXPECT_EQ(GetShellFolder(LShellFolder::CommonPrograms), u"");
  EXPECT_FALSE(IsWow64());
}

}  // namespace
