/*
 * Checks LFileLogger against real files in a temporary module folder. A server.ini switch selects
 * development mode, with one plain UTF-16 file, or daily mode, with a dated file whose bytes
 * LLogScrambler substitutes. Helpers read either form back into lines, which the tests compare
 * column by column. The tests also cover the ring of recent records, the queue that holds records
 * while the file cannot be written, rotation by size, and a separate program that logs from
 * several threads.
 */
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <stdexcept>
#include <vector>

#include "SysUtils/DateTime.h"
#include "SysUtils/FileLogger.h"
#include "SysUtils/LogScrambler.h"
#include "TempFolder.h"

namespace fs = std::filesystem;

namespace {

// A module folder "<temp>/bin" holding the program "prog.exe", with optional server.ini files
// beside it ("bin/conf") and beside its parent ("conf").
struct ModuleFolder {
  TempFolder temp;
  ModuleFolder() { fs::create_directories(temp.Path("bin")); }
  // Only the path matters: no prog.exe is created, and the logger takes its folder and the base
  // name "prog" from this text.
  WideString ModulePath() const { return temp.Wide("bin/prog.exe"); }
  fs::path Logs() const { return temp.Path("bin/Logs"); }
  void Conf(const std::string& where, const std::string& bytes) const {
    fs::create_directories(temp.Path(where));
    TempFolder::WriteBytes(temp.Path(where + "/server.ini"), bytes);
  }
  void Develop() const { Conf("bin/conf", "[server]\r\nDevelop=TRUE\r\n"); }
  fs::path DevelopFile() const { return Logs() / "prog.log"; }
  // For 5 July 2023 this gives prog20230705.log. The default day is read at each call.
  fs::path DailyFile(const LDateTime& day = LDateTime::Today()) const {
    char name[32];
    std::snprintf(name, sizeof name, "prog%04d%02d%02d.log", day.GetYear(), day.GetMonth(), day.GetDay());
    return Logs() / name;
  }
};

// Joins byte pairs with the low byte first. The casts to uint8_t keep bytes from 0x80 up from
// spreading their sign into the high half. Callers strip the byte-order mark first, and an odd
// last byte is ignored.
std::u16string Utf16(const std::string& bytes) {
  std::u16string text(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < text.size(); ++i)
    text[i] = static_cast<char16_t>(static_cast<uint8_t>(bytes[2 * i]) | (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
  return text;
}

// The lines of decoded log text (each ends in CR LF).
std::vector<std::string> Lines(const std::u16string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end = text.find(u"\r\n"); end != std::u16string::npos; end = text.find(u"\r\n", start)) {
    lines.push_back(WideString(text.substr(start, end - start)).ToUtf8());
    start = end + 2;
  }
  // start stands just behind the last line end, so a record cut short shows up as a failure
  // instead of being dropped quietly.
  EXPECT_EQ(start, text.size()) << "text after the last CR LF";
  return lines;
}

std::vector<std::string> DailyLines(const fs::path& file) {
  std::u16string text;
  EXPECT_TRUE(LLogScrambler::Decode(TempFolder::ReadBytes(file), text)) << file;
  return Lines(text);
}

// Column 6 (the text) of a line: everything after the fifth comma.
std::string TextColumn(const std::string& line) {
  size_t at = 0;
  // The text may hold commas of its own, so the search stops after five. The line must have that
  // many, because a miss turns npos + 1 into 0 and starts over from the front.
  for (int i = 0; i < 5; ++i) at = line.find(',', at) + 1;
  return line.substr(at);
}

// Returns what the command prints. If the pipe cannot be opened, status stays as it was, so
// callers set it to -1 beforehand. Otherwise it is the raw value from pclose, where 0 means a
// normal exit with code 0.
std::string RunCommand(const std::string& command, int& status) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  status = pclose(pipe);
  return out;
}

TEST(FileLogger, DevelopmentFileFormat) {
  ModuleFolder module;
  module.Develop();
  {
    // The inner block destroys the logger before the file is read.
    LFileLogger logger(module.ModulePath());
    EXPECT_FALSE(logger.IsDailyMode());
    EXPECT_EQ(logger.GetLogPath(), WideString(module.Logs().string().c_str()) + u"/prog");
    EXPECT_EQ(logger.GetLevel(), 0);
    // A record has to stay on one line: each run of line breaks becomes a single " <CR> ", and the
    // trailing blanks are trimmed.
    logger.Write(2, u"LClass::Method", u"first\nsecond, with comma\r\n\nthird  ");
    logger.Write(-7, u"Thread", u"");
  }
  const std::string bytes = TempFolder::ReadBytes(module.DevelopFile());
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
  const auto lines = Lines(Utf16(bytes.substr(2)));
  ASSERT_EQ(lines.size(), 2u);
  // The third and fourth columns hold the process id and the kernel's thread id. Write is called
  // on this thread, so both can be worked out here.
  const std::string ids = "," + std::to_string(getpid()) + "," + std::to_string(syscall(SYS_gettid)) + ",";
  // The fourth group stops at a comma and the last one does not, so commas in the text stay in the
  // text column.
  const std::regex shape(R"((-?\d+),(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)(,\d+,\d+,)([^,]*),(.*))");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines[0], m, shape)) << lines[0];
  EXPECT_EQ(m[1], "2");
  EXPECT_EQ(m[3], ids);
  EXPECT_EQ(m[4], "LClass::Method");
  EXPECT_EQ(m[5], "first <CR> second, with comma <CR> third");
  ASSERT_TRUE(std::regex_match(lines[1], m, shape)) << lines[1];
  EXPECT_EQ(m[1], "-7");
  EXPECT_EQ(m[4], "Thread");
  EXPECT_EQ(m[5], "");
}

TEST(FileLogger, DevelopSwitchBesideTheParentFolderComesFirst) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // folder, content
    bool daily;
  };
  // The file beside the parent folder decides as soon as it exists: without the key it still gives
  // daily mode, whatever the module's own file says. Section, key and value match in either case,
  // but the value has to be the word true, as 1 does not count.
  const Case cases[] = {
      {"none", {}, true},
      {"module only", {{"bin/conf", "[Server]\r\ndevelop=true\r\n"}}, false},
      {"parent only", {{"conf", "[server]\r\nDevelop=TRUE\r\n"}}, false},
      {"parent wins", {{"conf", "[server]\r\nDevelop=FALSE\r\n"}, {"bin/conf", "[server]\r\nDevelop=TRUE\r\n"}}, true},
      {"parent without the key", {{"conf", "[server]\r\n"}, {"bin/conf", "[server]\r\nDevelop=TRUE\r\n"}}, true},
      {"other value", {{"bin/conf", "[server]\r\nDevelop=1\r\n"}}, true},
  };
  for (const Case& c : cases) {
    ModuleFolder module;
    for (const auto& [folder, content] : c.files) module.Conf(folder, content);
    LFileLogger logger(module.ModulePath());
    EXPECT_EQ(logger.IsDailyMode(), c.daily) << c.name;
    // The Logs folder is made in both modes, before anything is written.
    EXPECT_TRUE(fs::is_directory(module.Logs())) << c.name;
  }
}

TEST(FileLogger, DailyFileHeaderBlocksAndDecoding) {
  ModuleFolder module;
  {
    LFileLogger logger(module.ModulePath());
    ASSERT_TRUE(logger.IsDailyMode());
    EXPECT_EQ(logger.CurrentFileName(), WideString(module.DailyFile().string().c_str()));
    logger.Write(0, u"A::B", u"\u4e2d\u6587 one");
  }
  const fs::path file = module.DailyFile();
  const std::string first = TempFolder::ReadBytes(file);
  // k: the path's bytes as signed values, summed, modulo 20 (the path is ASCII here).
  int32_t sum = 0;
  // The table number depends on the full path of the file, so the same records under another path
  // can come out as other bytes.
  for (const char c : file.string()) sum += static_cast<int8_t>(c);
  const uint32_t k = static_cast<uint32_t>(sum) % 20;
  ASSERT_GE(first.size(), 4u);
  // The first two bytes, low byte first, hold 0xFDFF + k, which tells a reader the table to use.
  // With k = 3 that is 0xFE02, stored as 02 FE.
  EXPECT_EQ(static_cast<uint8_t>(first[0]) | (static_cast<uint8_t>(first[1]) << 8), 0xFDFF + static_cast<int>(k));
  // The block starts with the substituted byte-order mark.
  EXPECT_EQ(static_cast<uint8_t>(first[2]), LLogScrambler::Entry(k, 0xFF));
  EXPECT_EQ(static_cast<uint8_t>(first[3]), LLogScrambler::Entry(k, 0xFE));
  {
    // A second logger on the same path stands for a restart of the program on the same day.
    LFileLogger again(module.ModulePath());
    again.Write(1, u"A::C", u"two");
  }
  const std::string both = TempFolder::ReadBytes(file);
  ASSERT_GT(both.size(), first.size());
  EXPECT_EQ(both.substr(0, first.size()), first);  // appended: no second header
  // Each block carries its own substituted mark, so the second one begins right where the first
  // file content ended.
  EXPECT_EQ(static_cast<uint8_t>(both[first.size()]), LLogScrambler::Entry(k, 0xFF));
  const auto lines = DailyLines(file);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(TextColumn(lines[0]), "\xE4\xB8\xAD\xE6\x96\x87 one");
  EXPECT_EQ(lines[1].substr(0, 2), "1,");
  EXPECT_EQ(TextColumn(lines[1]), "two");

  int status = -1;
  // LOG_DECODE is the path of the decoding program. It must give the same lines as the in-process
  // decoder, ended by a bare LF, and the quotes keep the path together in the shell.
  const std::string decoded = RunCommand(std::string(LOG_DECODE) + " '" + file.string() + "'", status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(decoded, lines[0] + "\n" + lines[1] + "\n");
}

TEST(FileLogger, TablesArePermutationsAndFixed) {
  for (uint32_t k = 0; k < LLogScrambler::kTableCount; ++k) {
    std::vector<bool> seen(256, false);
    // 256 different results for 256 inputs mean that no two bytes share a code, without which a
    // file could not be decoded unambiguously.
    for (int b = 0; b < 256; ++b) seen[LLogScrambler::Entry(k, static_cast<uint8_t>(b))] = true;
    EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 256) << k;
  }
  // Files written earlier must stay readable: the tables never change.
  uint32_t digest = 0;
  // The digest depends on the order of the entries, so it also guards against tables that are
  // still permutations but have been rearranged. It wraps modulo 2^32.
  for (uint32_t k = 0; k < LLogScrambler::kTableCount; ++k)
    for (int b = 0; b < 256; ++b) digest = digest * 31 + LLogScrambler::Entry(k, static_cast<uint8_t>(b));
  EXPECT_EQ(digest, 3882963506u) << "table digest";
}

TEST(FileLogger, RingWrapsAfter500Records) {
  ModuleFolder module;
  LFileLogger logger(module.ModulePath());
  for (int i = 0; i < 501; ++i) logger.Write(0, u"T::M", WideString(u"r") + WideString(i));
  // 501 records in 500 slots: r500 has replaced r0 in slot 0, and slot 1, the next to be
  // overwritten, still holds r1. The file below keeps all 501.
  EXPECT_EQ(logger.RingIndex(), 1u);
  EXPECT_EQ(logger.RingRecord(0).text, u"r500");
  EXPECT_EQ(logger.RingRecord(1).text, u"r1");
  EXPECT_EQ(logger.RingRecord(499).text, u"r499");
  EXPECT_EQ(DailyLines(module.DailyFile()).size(), 501u);
}

TEST(FileLogger, ExceptionRecords) {
  ModuleFolder module;
  module.Develop();
  {
    LFileLogger logger(module.ModulePath());
    logger.LogException(std::runtime_error("disk full"));
    // Only the file name of the source path goes into the record, and backslashes count as
    // separators for that.
    logger.LogException(std::runtime_error("bad value"), "C:\\src\\mod\\Module.cpp", 139);
  }
  const std::string bytes = TempFolder::ReadBytes(module.DevelopFile());
  const auto lines = Lines(Utf16(bytes.substr(2)));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].substr(0, 2), "2,");
  EXPECT_NE(lines[0].find(",Exception,disk full"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find(",Exception,Module.cpp:139 bad value"), std::string::npos) << lines[1];
}

TEST(FileLogger, UnwritableRecordsStayQueuedAsCopies) {
  ModuleFolder module;
  LFileLogger logger(module.ModulePath());
  // With the folder gone the daily file cannot be opened, so each write leaves its record in the
  // queue.
  fs::remove_all(module.Logs());
  // More than a ring's worth: queued records must not follow their slots as the ring wraps.
  for (int i = 0; i < 600; ++i) logger.Write(0, u"T::M", WideString(u"q") + WideString(i));
  EXPECT_EQ(logger.QueuedCount(), 600u);
  EXPECT_FALSE(logger.FlushQueued());
  // 600 records leave the ring at 600 - 500 = 100, so slots 0 to 99 now hold q500 to q599. A queue
  // that pointed into the ring would write those in place of q0 to q99.
  EXPECT_EQ(logger.RingIndex(), 100u);
  fs::create_directories(module.Logs());
  // One write that succeeds empties the queue first and adds its own record last, which gives 601
  // lines in order.
  logger.Write(0, u"T::M", u"q600");
  EXPECT_EQ(logger.QueuedCount(), 0u);
  const auto lines = DailyLines(module.DailyFile());
  ASSERT_EQ(lines.size(), 601u);
  for (int i = 0; i < 601; ++i) EXPECT_EQ(TextColumn(lines[i]), "q" + std::to_string(i));
}

TEST(FileLogger, FullQueueDropsTheOldestAndSaysSo) {
  ModuleFolder module;
  LFileLogger logger(module.ModulePath());
  fs::remove_all(module.Logs());
  // Five more than the queue holds, so d0 to d4 are pushed out and d5 becomes the oldest record
  // kept.
  const int total = static_cast<int>(LFileLogger::kMaxQueuedRecords) + 5;
  for (int i = 0; i < total; ++i) logger.Write(0, u"T::M", WideString(u"d") + WideString(i));
  EXPECT_EQ(logger.QueuedCount(), LFileLogger::kMaxQueuedRecords);
  fs::create_directories(module.Logs());
  EXPECT_TRUE(logger.FlushQueued());
  const auto lines = DailyLines(module.DailyFile());
  // The extra line is the notice about the loss. It goes in front of the kept records, where the
  // missing ones would have stood, at level 1.
  ASSERT_EQ(lines.size(), LFileLogger::kMaxQueuedRecords + 1);
  EXPECT_EQ(lines[0].substr(0, 2), "1,");
  EXPECT_EQ(TextColumn(lines[0]), "5 log records were dropped while the log file could not be written");
  EXPECT_EQ(TextColumn(lines[1]), "d5");
  EXPECT_EQ(TextColumn(lines.back()), "d" + std::to_string(total - 1));
  // Said once.
  logger.Write(0, u"T::M", u"after");
  // The notice, the full queue and "after" make up the two extra lines. A repeated notice would
  // add a third.
  EXPECT_EQ(DailyLines(module.DailyFile()).size(), LFileLogger::kMaxQueuedRecords + 2);
}

TEST(FileLogger, RecordsWrittenTogetherKeepEachLineAndTheirOrder) {
  // More records at once than the queue holds: a long batch goes out in parts, none dropped.
  ModuleFolder module;
  LFileLogger logger(module.ModulePath());
  logger.Write(0, u"T::M", u"before");
  std::vector<WideString> texts;
  const size_t total = LFileLogger::kMaxQueuedRecords + 7;
  for (size_t i = 0; i < total; ++i) texts.push_back(WideString(u"e") + WideString(static_cast<int32_t>(i)));
  // WriteEach gives every text a line of its own under the same level and tag, and nothing remains
  // queued afterwards.
  logger.WriteEach(0, u"T::Each", texts);
  EXPECT_EQ(logger.QueuedCount(), 0u);
  // The batch passes through the ring like single records, and "before" accounts for the added
  // one.
  EXPECT_EQ(logger.RingIndex(), (total + 1) % LFileLogger::kRingSize);
  const auto lines = DailyLines(module.DailyFile());
  ASSERT_EQ(lines.size(), total + 1);
  EXPECT_EQ(TextColumn(lines[0]), "before");
  for (size_t i = 0; i < total; ++i) {
    EXPECT_EQ(TextColumn(lines[i + 1]), "e" + std::to_string(i));
    EXPECT_NE(lines[i + 1].find(",T::Each,"), std::string::npos);
  }
}

// Development mode does not queue: a record that cannot be written is gone, and the logger does
// not create the folder again. Daily mode keeps such records.
TEST(FileLogger, DevelopmentModeWithoutTheFolderLosesTheBatch) {
  ModuleFolder module;
  module.Develop();
  LFileLogger logger(module.ModulePath());
  fs::remove_all(module.Logs());
  logger.Write(0, u"T::M", u"lost");
  EXPECT_EQ(logger.QueuedCount(), 0u);
  EXPECT_FALSE(fs::exists(module.Logs()));
}

TEST(FileLogger, DevelopmentFileRotatesOnceBeyond16MiB) {
  struct Case {
    const char* name;
    bool nameTaken;  // yesterday's name exists when the first test runs
  };
  for (const Case c : {Case{"free name", false}, Case{"name taken", true}}) {
    ModuleFolder module;
    module.Develop();
    LFileLogger logger(module.ModulePath());
    const fs::path file = module.DevelopFile();
    // A file that has grown too large moves to the name yesterday's daily file would have.
    const fs::path rotated = module.DailyFile(LDateTime::Today().SubDays(1));
    TempFolder::WriteBytes(file, "\xFF\xFE");
    // Growing the file by resizing fills it with zeros, which puts it one byte over the limit
    // without writing 16 MiB of records.
    fs::resize_file(file, LFileLogger::kRotateSize + 1);
    if (c.nameTaken) TempFolder::WriteBytes(rotated, "old");
    // Each Write here is one flush. The size is not looked at during the first 101, so the file
    // stays in place although it is already too large.
    for (int i = 1; i <= 101; ++i) logger.Write(0, u"T::M", u"x");
    EXPECT_FALSE(fs::exists(rotated) && !c.nameTaken) << c.name;
    logger.Write(0, u"T::M", u"102nd");  // the size test runs on this flush
    if (!c.nameTaken) {
      ASSERT_TRUE(fs::exists(rotated)) << c.name;
      EXPECT_GT(fs::file_size(rotated), LFileLogger::kRotateSize);
      // The new file holds the 102nd record alone.
      const std::string bytes = TempFolder::ReadBytes(file);
      const auto lines = Lines(Utf16(bytes.substr(2)));
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(TextColumn(lines[0]), "102nd");
      continue;
    }
    // A file that already has the target name is left alone, and the log simply goes on growing
    // until a later test.
    EXPECT_EQ(TempFolder::ReadBytes(rotated), "old") << c.name;
    fs::remove(rotated);
    // Records 103 to 202 are 100 flushes, one short of the next size test, so the freed name is
    // not used yet.
    for (int i = 103; i <= 202; ++i) logger.Write(0, u"T::M", u"x");
    EXPECT_FALSE(fs::exists(rotated)) << c.name;
    logger.Write(0, u"T::M", u"203rd");  // 101 flushes after the last test
    EXPECT_TRUE(fs::exists(rotated)) << c.name;
    // Once moved, never again in this process.
    fs::resize_file(file, LFileLogger::kRotateSize + 1);
    // With the name free and the file too large again, only the once-per-process rule can hold
    // back a second move. The 250 writes below span at least two of the 101-flush intervals.
    fs::remove(rotated);
    for (int i = 0; i < 250; ++i) logger.Write(0, u"T::M", u"y");
    EXPECT_FALSE(fs::exists(rotated)) << c.name;
  }
}

TEST(FileLogger, BrokenServerIniStillGivesAWorkingLogger) {
  struct Case {
    const char* name;
    std::function<void(const ModuleFolder&)> make;
    bool logsAFailure;
  };
  // The folder named server.ini exists but cannot be read as a file, the one case here that leaves
  // an exception record. The garbage string is given a length because it contains zero bytes. The
  // UTF-16 literal ends at its first zero, which leaves three bytes and so half a code unit.
  const Case cases[] = {
      {"a folder", [](const ModuleFolder& m) { fs::create_directories(m.temp.Path("bin/conf/server.ini")); }, true},
      {"binary garbage", [](const ModuleFolder& m) { m.Conf("bin/conf", std::string("\x00\xFF[server\x00]\x81\x30", 11)); }, false},
      {"odd UTF-16", [](const ModuleFolder& m) { m.Conf("bin/conf", "\xFF\xFE[\x00s\x00]"); }, false},
      {"empty", [](const ModuleFolder& m) { m.Conf("bin/conf", ""); }, false},
  };
  for (const Case& c : cases) {
    ModuleFolder module;
    c.make(module);
    {
      LFileLogger logger(module.ModulePath());
      EXPECT_TRUE(logger.IsDailyMode()) << c.name;
      logger.Write(0, u"T::M", u"works");
    }
    const auto lines = DailyLines(module.DailyFile());
    ASSERT_EQ(lines.size(), c.logsAFailure ? 2u : 1u) << c.name;
    if (c.logsAFailure) {
      // The failure is met while the logger is being set up, so its record comes before the first
      // one the caller writes.
      EXPECT_NE(lines[0].find(",Exception,FileLogger.cpp:"), std::string::npos) << lines[0];
    }
    EXPECT_EQ(TextColumn(lines.back()), "works") << c.name;
  }
}

// The process's own logger, as a program meets it at start: a copy of a small program in a
// temporary module folder logs through Log().
struct ProgramRun {
  // Must stay declared before program, whose initialiser uses this folder.
  ModuleFolder module;
  fs::path program;
  // The program is copied because its log folder follows from where it lies, and this keeps its
  // files inside the temporary folder.
  ProgramRun() : program(module.temp.Path("bin/log_writer")) { fs::copy_file(LOG_WRITER, program); }
  fs::path DailyFile() const {
    const fs::path prog = module.DailyFile();
    // Cutting the four letters of "prog" leaves the date and extension, so prog20230705.log
    // becomes log_writer20230705.log.
    return prog.parent_path() / ("log_writer" + prog.filename().string().substr(4));
  }
  std::string Start(int threads, int records, int& status) const {
    // The timeout turns a hang into a nonzero status after 120 seconds instead of blocking the
    // whole test run.
    return RunCommand("timeout 120 '" + program.string() + "' " + std::to_string(threads) + " " + std::to_string(records), status);
  }
};

TEST(FileLogger, EightThreadsTenThousandRecordsEach) {
  ProgramRun run;
  int status = -1;
  const std::string out = run.Start(8, 10000, status);
  ASSERT_EQ(status, 0) << out;
  // The program prints its log path without date or extension.
  EXPECT_EQ(out, (run.module.Logs() / "log_writer").string() + "\n");
  const auto lines = DailyLines(run.DailyFile());
  ASSERT_EQ(lines.size(), 80000u);
  std::map<int, int> next;  // thread -> next record number
  const std::regex text(R"(thread (\d) record (\d+))");
  for (const std::string& line : lines) {
    const std::string column = TextColumn(line);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(column, m, text)) << line;
    const int thread = std::stoi(m[1]);
    // Lines of different threads may mix, but the numbers of each thread have to rise one by one
    // from 0, the value a new map entry starts with. This catches lost, doubled and reordered
    // records.
    ASSERT_EQ(std::stoi(m[2]), next[thread]) << "thread " << thread;
    ++next[thread];
  }
  EXPECT_EQ(next.size(), 8u);
}

TEST(FileLogger, ProgramWithBrokenServerIniNeitherHangsNorCrashes) {
  ProgramRun run;
  fs::create_directories(run.module.temp.Path("bin/conf/server.ini"));
  int status = -1;
  run.Start(4, 50, status);
  ASSERT_EQ(status, 0);
  const auto lines = DailyLines(run.DailyFile());
  // Four threads with 50 records each make 200, and the record of the unreadable server.ini comes
  // first.
  ASSERT_EQ(lines.size(), 201u);
  EXPECT_NE(lines[0].find(",Exception,"), std::string::npos) << lines[0];
}

}  // namespace
