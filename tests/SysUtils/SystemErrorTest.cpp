#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <locale.h>

#include "SysUtils/Paths.h"
#include "SysUtils/SystemError.h"
#include "TempFolder.h"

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
  // The count is per process: a fresh one, from a module folder of its own, sees it from zero
  // whatever other tests of this program asked for.
  namespace fs = std::filesystem;
  TempFolder temp;
  const fs::path program = temp.Path("system_probe");
  fs::copy_file(SYSTEM_PROBE, program);
  std::string out;
  if (std::FILE* pipe = ::popen(("'" + program.string() + "' out-of-memory-texts").c_str(), "r")) {
    char buffer[256];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    ASSERT_EQ(::pclose(pipe), 0);
  }
  EXPECT_EQ(out, "absent present (12)Cannot allocate memory\n");
  const std::string content = TempFolder::ReadBytes(temp.Path("LastError.txt"));
  EXPECT_EQ(content, "{\"GetLastError\":8}");
  EXPECT_EQ(content.size(), 18u);
}

}  // namespace
