/*
 * Exercises LFileStream on real files: reading, seeking, resizing, the open flags and the ways an
 * open or a call fails. Each test works in its own TempFolder and prepares or checks the bytes on
 * disk beside the stream. Failure has two forms: the constructor and the later calls throw
 * std::runtime_error, while Open answers false. In the tests that look at the text, it starts with
 * the error number in brackets or names the cause. Two tests lean on the pauses between the tries
 * of an open, so they take real time.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <numeric>
#include <stdexcept>
#include <thread>
#include <vector>

#include "SysUtils/FileStream.h"
#include "SysUtils/MemoryStream.h"
#include "TempFolder.h"

namespace {

// Byte i is (7i + i / 251) mod 256. The second term moves the pattern on by one every 251 bytes:
// byte 250 is 214 and byte 251 is 222, not 221. Without it each 64 KiB piece would equal the next,
// and pieces read twice or in the wrong order would pass.
std::string Bytes(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return s;
}

TEST(FileStream, ReadsWholeFilesAndShortAtTheEnd) {
  TempFolder dir;
  const std::string content = Bytes(200000);
  TempFolder::WriteBytes(dir.Path("f"), content);
  LFileStream f(dir.Wide("f"), CFile::modeRead);
  EXPECT_EQ(f.StreamType(), kFileStreamType);
  EXPECT_EQ(f.GetSize(), 200000u);
  std::string out(250000, '\0');
  EXPECT_EQ(f.Read(out.data(), 200000), 200000u);  // more than three pieces of 64 KiB
  EXPECT_EQ(out.substr(0, 200000), content);
  // At the end of the file a read gives 0 and does not throw.
  EXPECT_EQ(f.Read(out.data(), 10), 0u);
  f.SetPosition(199990);
  // Only 10 bytes are left after position 199990, so a request for 131072 comes back short.
  EXPECT_EQ(f.Read(out.data(), 65536 * 2), 10u);
  EXPECT_EQ(out.substr(0, 10), content.substr(199990));
}

TEST(FileStream, WriteSeekAndLength) {
  TempFolder dir;
  LFileStream f(dir.Wide("w"), CFile::modeCreate | CFile::modeReadWrite);
  const std::string content = Bytes(150000);
  EXPECT_EQ(f.Write(content.data(), 150000), 150000u);
  EXPECT_EQ(f.GetPosition(), 150000u);
  // Origin 2 counts from the end, 1 from the current position and 0 from the start: 150000 - 100 =
  // 149900, then 149900 + 50 = 149950.
  EXPECT_EQ(f.Seek(-100, 2), 149900u);
  EXPECT_EQ(f.Seek(50, 1), 149950u);
  EXPECT_EQ(f.Seek(7, 0), 7u);
  EXPECT_EQ(f.Seek(7, 9), 7u);  // unknown origin: no move
  f.SetSize(100);
  EXPECT_EQ(f.GetSize(), 100u);
  // Cutting the file leaves the position alone; 7 still lies within the 100 bytes.
  EXPECT_EQ(f.GetPosition(), 7u);
  // From position 7 this would land at -993, before the start of the file.
  EXPECT_THROW(f.Seek(-1000, 1), std::runtime_error);
  f.Close();
  EXPECT_EQ(TempFolder::ReadBytes(dir.Path("w")), content.substr(0, 100));
}

TEST(FileStream, OpenFlagsCreateTruncateOrKeep) {
  struct Case {
    uint32_t flags;
    bool existsBefore;
    bool opens;
    uint64_t sizeAfterOpen;
  };
  // Without modeCreate an existing file keeps its 5 bytes and a missing one is an error. With
  // modeCreate the file is emptied unless modeNoTruncate is given too. The size of a row that does
  // not open is not looked at.
  const Case cases[] = {
      {CFile::modeRead | CFile::shareDenyNone, true, true, 5},
      {CFile::modeRead, false, false, 0},
      {CFile::modeWrite, true, true, 5},
      {CFile::modeCreate | CFile::modeWrite, true, true, 0},
      {CFile::modeCreate | CFile::modeWrite, false, true, 0},
      {CFile::modeCreate | CFile::modeNoTruncate | CFile::modeReadWrite, true, true, 5},
      {CFile::modeCreate | CFile::modeNoTruncate | CFile::modeWrite, false, true, 0},
  };
  for (const Case& c : cases) {
    TempFolder dir;
    if (c.existsBefore) TempFolder::WriteBytes(dir.Path("f"), "hello");
    LFileStream f;
    // An assertion and not an expectation: GetSize on a stream that failed to open would throw.
    ASSERT_EQ(f.Open(dir.Wide("f"), c.flags), c.opens) << std::hex << c.flags;
    if (c.opens) {
      EXPECT_EQ(f.GetSize(), c.sizeAfterOpen) << std::hex << c.flags;
    }
  }
}

TEST(FileStream, ReadOnlyFileRefusesWrites) {
  TempFolder dir;
  TempFolder::WriteBytes(dir.Path("r"), "abc");
  LFileStream f(dir.Wide("r"), CFile::modeRead);
  try {
    f.Write("x", 1);
    FAIL();
  } catch (const std::runtime_error& e) {
    // rfind with start 0 can match only at the very beginning, so this is a test for the prefix.
    EXPECT_EQ(std::string(e.what()).rfind("(9)", 0), 0u) << e.what();  // EBADF
  }
}

TEST(FileStream, UnopenedStreamThrows) {
  LFileStream f;
  char c;
  EXPECT_THROW(f.GetSize(), std::runtime_error);
  EXPECT_THROW(f.Read(&c, 1), std::runtime_error);
  // Close is allowed without an open, unlike the calls that need a file.
  EXPECT_NO_THROW(f.Close());
}

TEST(FileStream, OpenFailsAfterSevenTriesWithTextAndPath) {
  TempFolder dir;
  const auto start = std::chrono::steady_clock::now();
  try {
    LFileStream f(dir.Wide("absent"), CFile::modeRead);
    FAIL();
  } catch (const std::runtime_error& e) {
    const std::string text = e.what();
    // 2 is ENOENT; the number of the error stands first and the path last in the text.
    EXPECT_EQ(text.rfind("(2)", 0), 0u) << text;
    const std::string path = dir.Path("absent").string();
    EXPECT_EQ(text.substr(text.size() - path.size()), path);
  }
  // Six pauses of 100 ms between the seven tries.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(600));
}

// A folder where a writer opens a file stays a folder: the open fails at once, saying so, without
// the pauses that wait for another program to let go of a file.
TEST(FileStream, AFolderInThePlaceOfAFileToWriteIsSaidToBeOne) {
  TempFolder dir;
  // The inner folder makes record.txt a folder that is not empty, so it cannot simply be removed
  // to make room for the file.
  std::filesystem::create_directories(dir.Path("record.txt") / "in-the-way");
  for (const uint32_t flags : {CFile::modeCreate | CFile::modeNoTruncate | CFile::modeReadWrite,
                               CFile::modeCreate | CFile::modeWrite}) {
    try {
      LFileStream f(dir.Wide("record.txt"), flags);
      FAIL();
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("not a regular file"), std::string::npos) << e.what();
    }
  }
}

TEST(FileStream, OpenSucceedsWhenTheFileAppearsWithinTheRetries) {
  TempFolder dir;
  std::thread late([&] {
    // 200 ms is well inside the 600 ms that the pauses of an open add up to, so the first try
    // misses the file and a later one finds it.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    TempFolder::WriteBytes(dir.Path("late"), "ok");
  });
  LFileStream f(dir.Wide("late"), CFile::modeRead);
  // The open can succeed as soon as the file exists, perhaps before its bytes are in it. Joining
  // first makes sure that both are written when the size is asked.
  late.join();
  EXPECT_EQ(f.GetSize(), 2u);
}

TEST(FileStream, ChinesePathsAreUtf8OnDisk) {
  TempFolder dir;
  LMemoryStream s(8192);
  s.Write("x");
  s.SetPosition(0);
  WideString name = dir.Wide("") + u"\u5f71\u50cf.bin";
  s.SaveToFile(name);
  // The name is spelled here as UTF-8 bytes, three for each of the two characters, so the check
  // does not go through the conversion under test.
  EXPECT_TRUE(std::filesystem::exists(dir.Root() / "\xe5\xbd\xb1\xe5\x83\x8f.bin"));
}

}  // namespace
