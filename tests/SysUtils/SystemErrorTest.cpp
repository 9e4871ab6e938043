#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <locale.h>

#include "SysUtils/Paths.h"
#include "SysUtils/SystemError.h"

namespace {

TEST(SystemError, CodeInParenthesesThenTheEnglishMessage) {
  EXPECT_EQ(GetLastErrorText(0), "");
  EXPECT_EQ(GetLastErrorTextW(0), u"");
  EXPECT_EQ(GetLastErrorText(ENOENT), "(2)No such file or directory");
  EXPECT_EQ(GetLastErrorTextW(EACCES), u"(13)Permission denied");
}

TEST(SystemError, MessagesIgnoreTheProcessLocale) {
  // Even when the environment asks for another language, texts stay in the C locale's words.
  const char* previous = ::setlocale(LC_ALL, nullptr);
  const std::string saved = previous ? previous : "C";
  ::setlocale(LC_ALL, "");
  EXPECT_EQ(GetLastErrorText(EEXIST), "(17)File exists");
  ::setlocale(LC_ALL, saved.c_str());
}

TEST(SystemError, TwentyFirstOutOfMemoryTextLeavesLastErrorFile) {
  namespace fs = std::filesystem;
  const fs::path file = fs::path(ToOsPath(ExtractFileDir(GetModulePath()))) / "LastError.txt";
  fs::remove(file);
  for (int i = 0; i < 10; ++i) {
    GetLastErrorText(ENOMEM);
    GetLastErrorTextW(ENOMEM);  // both functions count
  }
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(GetLastErrorText(ENOMEM), "(12)Cannot allocate memory");
  ASSERT_TRUE(fs::exists(file));
  std::ifstream in(file, std::ios::binary);
  const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "{\"GetLastError\":8}");
  EXPECT_EQ(content.size(), 18u);
  fs::remove(file);
}

}  // namespace
