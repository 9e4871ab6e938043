/*
 * Checks splitting a command line into arguments, starting programs from such a line, and finding
 * processes by listing or by program path. The start tests build a quoted line, let a helper
 * program write its arguments to a file separated by NUL bytes, and compare that file with what
 * was sent. The lookup tests compare results with what the system says through getpid and the exe
 * links under /proc, so they need Linux.
 */
#include "SysUtils/Processes.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "../common/CapturingLogSink.h"
#include "TempFolder.h"

namespace fs = std::filesystem;

namespace {

WideString Utf8(const std::string& text) {
  WideString w;
  w.AssignUtf8(text.c_str(), static_cast<int32_t>(text.size()));
  return w;
}

// The argument quoted so that a Windows-style split gives it back unchanged.
std::string Quote(const std::string& arg) {
  // Backslashes are held back until the next character is known, since they need doubling only
  // before a quote.
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Before a quote the held backslashes are doubled and one more escapes the quote: two
    // backslashes and a quote become five and a quote. Before other characters they are copied as
    // they are.
    out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  return out + "\"";
}

// Each part ends at its NUL, so empty arguments are kept, while bytes after the last NUL are
// dropped. A half-written argument is therefore not reported.
std::vector<std::string> NulSeparated(const std::string& bytes) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t i = 0; i < bytes.size(); ++i)
    if (bytes[i] == '\0') {
      parts.push_back(bytes.substr(start, i - start));
      start = i + 1;
    }
  return parts;
}

// The command goes through the shell, so callers must quote paths. A pipe that can't be opened
// gives an empty string, and the exit status is not reported.
std::string RunAndRead(const std::string& command) {
  std::string out;
  if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[512];
    while (size_t n = std::fread(buffer, 1, sizeof(buffer), pipe)) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

TEST(SplitCommandLine, FollowsWindowsQuotingRules) {
  using Args = std::vector<WideString>;
  // A quote in mid-word joins rather than splits, an unclosed quote runs to the end of the line,
  // and a blank line gives no arguments at all.
  const struct {
    const char16_t* line;
    Args expected;
  } cases[] = {
      {u"prog a b", {u"prog", u"a", u"b"}},
      {u"  prog\t a   b  ", {u"prog", u"a", u"b"}},
      {u"\"C:\\Program Files\\x.exe\" \"a b\" c", {u"C:\\Program Files\\x.exe", u"a b", u"c"}},
      {u"C:\\dir\\x.exe a\\b", {u"C:\\dir\\x.exe", u"a\\b"}},
      {u"p a\\\\b", {u"p", u"a\\\\b"}},          // backslashes not before a quote are literal
      {u"p \"a\\\"b\"", {u"p", u"a\"b"}},         // \" is a quote
      {u"p a\\\\\\\"b", {u"p", u"a\\\"b"}},       // \\\" is a backslash and a quote
      {u"p \"a\\\\\" b", {u"p", u"a\\", u"b"}},   // \\" is a backslash, then the closing quote
      {u"p \"a\"\"b\"", {u"p", u"a\"b"}},         // a doubled quote inside quotes
      {u"p \"\" x", {u"p", u"", u"x"}},
      {u"p ab\"c d\"e", {u"p", u"abc de"}},
      {u"p \"open", {u"p", u"open"}},
      {u"", {}},
      {u"   ", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(WideString(c.line).ToUtf8());
    EXPECT_EQ(SplitCommandLine(c.line), c.expected);
  }
}

TEST(CmdExcute, ArgumentsReachTheProgramLiterally) {
  TempFolder temp;
  const fs::path out = temp.Path("args");
  const fs::path marker = temp.Path("marker");
  // Several of these would create the marker file if a shell interpreted them. The others test
  // globbing, quotes, backslashes at the end or before a quote, an empty argument and non-ASCII
  // UTF-8.
  const std::vector<std::string> args = {
      "two words", "say \"hi\"", "a;b", ";", "$(touch " + marker.string() + ")", "`touch " + marker.string() + "`",
      "x | touch " + marker.string(), "&& touch " + marker.string(), "'single'", "*", "C:\\dir\\", "tail\\\\\"q",
      "", "\xE4\xB8\xAD\xE6\x96\x87"};
  std::string line = Quote(ARGV_ECHO) + " " + Quote(out.string());
  for (const std::string& arg : args) line += " " + Quote(arg);

  ASSERT_TRUE(CmdExcute(Utf8(line), true));
  // With wait the program has finished when the call returns.
  EXPECT_EQ(NulSeparated(TempFolder::ReadBytes(out)), args);
  // No marker means that none of the embedded touch commands ran.
  EXPECT_FALSE(fs::exists(marker));
}

TEST(CmdExcute, WithoutWaitTheProgramRunsOnItsOwn) {
  TempFolder temp;
  const fs::path out = temp.Path("args");
  ASSERT_TRUE(CmdExcute(Utf8(Quote(ARGV_ECHO) + " " + Quote(out.string()) + " one"), false));
  // The call may return before the program has written anything, so the file is polled for up to
  // 30 seconds (600 times 50 ms), until one complete argument is there.
  for (int i = 0; i < 600 && NulSeparated(TempFolder::ReadBytes(out)).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(NulSeparated(TempFolder::ReadBytes(out)), std::vector<std::string>{"one"});
}

TEST(CmdExcute, ProgramsAreFoundOnThePath) {
  TempFolder temp;
  const fs::path made = temp.Path("made");
  // The name has no slash, so it has to be looked up in PATH.
  ASSERT_TRUE(CmdExcute(Utf8("touch " + Quote(made.string())), true));
  EXPECT_TRUE(fs::exists(made));
}

TEST(CmdExcute, AFailedStartIsLoggedWithTheCommandLine) {
  TempFolder temp;
  const std::string missing = temp.Path("no_such_program").string();
  for (const std::string& line : {missing + " a", std::string("   ")}) {
    // A new sink for each line, so that the count of one record covers that attempt alone. A blank
    // line is reported with the same error as a missing program.
    CapturingLogSink sink;
    EXPECT_FALSE(CmdExcute(Utf8(line), true));
    const auto records = sink.Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, 2);
    EXPECT_EQ(records[0].tag, u"CmdExcute");
    EXPECT_EQ(records[0].text, Utf8(line) + u"(2)No such file or directory");
  }
}

TEST(Processes, TheListHoldsThisProcess) {
  // Seeded with an id above the highest that Linux hands out, to show that the list is replaced
  // and not appended to.
  std::vector<uint32_t> ids = {12345678};
  ASSERT_TRUE(GetProcessIdList(ids));
  EXPECT_NE(std::find(ids.begin(), ids.end(), static_cast<uint32_t>(::getpid())), ids.end());
  EXPECT_EQ(std::find(ids.begin(), ids.end(), 12345678u), ids.end());
}

TEST(Processes, LookupByPathFindsAProcessOfThatProgram) {
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const uint32_t found = GetProcessIdByPath(Utf8(self));
  ASSERT_NE(found, 0u);
  // Other copies of this test program may run at the same time; whichever was found runs it.
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(found) + "/exe").string(), self);
  EXPECT_EQ(GetProcessIdByPath(Utf8(self + ".none")), 0u);
  EXPECT_EQ(GetProcessIdByPath(u""), 0u);
}

TEST(Processes, AProgramFindsItsOwnId) {
  // A copy of its own, so that no other process runs the same program file.
  TempFolder temp;
  const fs::path program = temp.Path("system_probe");
  fs::copy_file(SYSTEM_PROBE, program);
  int pid = 0;
  unsigned found = 1;
  // The path is in single quotes for the shell. Both numbers must be parsed: the id the probe
  // reports for itself and the one its lookup found.
  ASSERT_EQ(std::sscanf(RunAndRead("'" + program.string() + "' own-pid").c_str(), "%d %u", &pid, &found), 2);
  EXPECT_EQ(static_cast<unsigned>(pid), found);
}

}  // namespace
