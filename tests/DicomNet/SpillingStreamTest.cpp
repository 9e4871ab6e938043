// A received object's stream: in memory while small, in a private spill file once it passes its
// threshold, whichever way it grows; the bytes and the position come along, and the file goes with
// the stream.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>

#include <filesystem>
#include <functional>
#include <string>

#include "DicomNet/SpillingStream.h"
#include "SysUtils/MemoryStream.h"
#include "OwnProcess.h"
#include "TempFolder.h"

namespace {

std::string Bytes(size_t n, char seed) {
  std::string bytes(n, '\0');
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>(seed + i * 7 + i / 251);
  return bytes;
}

std::string Content(LStream& s) {
  std::string bytes(s.GetSize(), '\0');
  s.SetPosition(0);
  stream_util::ReadAll(s, bytes.data(), bytes.size());
  return bytes;
}

TEST(SpillingStream, PassingTheThresholdMovesTheBytesIntoAPrivateFileThatGoesWithTheStream) {
  constexpr uint64_t kThreshold = 100000;
  const std::string head = Bytes(60000, 'a');
  const std::string tail = Bytes(50000, 'q');
  struct Case {
    const char* name;
    std::function<void(LSpillingStream&)> grow;
    std::string expected;
  } cases[] = {
      {"a write", [&](LSpillingStream& s) { s.Write(tail.data(), static_cast<uint32_t>(tail.size())); }, head + tail},
      {"a copy of a count",
       [&](LSpillingStream& s) {
         LMemoryStream source;
         source.Write(tail.data(), static_cast<uint32_t>(tail.size()));
         source.SetPosition(0);
         EXPECT_EQ(s.CopyFrom(source, tail.size()), tail.size());
       },
       head + tail},
      {"a copy of a whole source",
       [&](LSpillingStream& s) {
         LMemoryStream source;
         source.Write(tail.data(), static_cast<uint32_t>(tail.size()));
         EXPECT_EQ(s.CopyFrom(source, 0), tail.size());
       },
       head + tail},
      {"a larger size", [&](LSpillingStream& s) { s.SetSize(kThreshold + 1); },
       head + std::string(kThreshold + 1 - head.size(), '\0')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string spilled;
    {
      LSpillingStream s(kThreshold, 4096);
      s.Write(head.data(), static_cast<uint32_t>(head.size()));
      ASSERT_NE(s.InMemory(), nullptr) << "below the threshold the bytes stay in memory";
      EXPECT_TRUE(s.SpillPath().empty());
      EXPECT_EQ(s.StreamType(), kFileStreamType) << "no memory stream, whose memory a caller could take";
      c.grow(s);
      EXPECT_EQ(s.InMemory(), nullptr);
      spilled = s.SpillPath().c_str();
      ASSERT_FALSE(spilled.empty());
      EXPECT_EQ(s.GetPosition(), c.name == std::string("a larger size") ? head.size() : c.expected.size());
      EXPECT_EQ(Content(s), c.expected);
      EXPECT_EQ(TempFolder::ReadBytes(spilled), c.expected) << "the file holds the content once a write returned";
      struct stat info {};
      ASSERT_EQ(::stat(spilled.c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 0777, 0600u);
      // Reads and writes go on in the file.
      s.SetPosition(1);
      EXPECT_EQ(s.Write("!", 1), 1u);
      s.SetPosition(0);
      char first[2] = {};
      EXPECT_EQ(s.Read(first, 2), 2u);
      EXPECT_EQ(std::string(first, 2), c.expected.substr(0, 1) + "!");
    }
    EXPECT_FALSE(std::filesystem::exists(spilled)) << "the spill file goes with the stream";
  }
}

// A temporary disk with no room must not refuse an object memory can hold, as every object was held
// before there were spill files: with no spill file to be had (no temporary folder), and with one
// that stops taking bytes part way (a file size limit), the object arrives whole in memory.
void ObjectsOutgrowTheirSpillFileIntoMemory() {
  constexpr uint64_t kThreshold = 100000;
  const std::string object = Bytes(400000, 'k');
  TempFolder folder;
  const std::string notAFolder = (folder.Path("") / "plain-file").string();
  TempFolder::WriteBytes(notAFolder, "x");
  std::filesystem::create_directories(folder.Path("temporary"));
  struct Case {
    const char* name;
    std::string tmpdir;    // where spill files go
    rlim_t fileSizeLimit;  // the largest file this process may write
  } cases[] = {
      {"no temporary folder", notAFolder + "/temporary", RLIM_INFINITY},
      {"a spill file that stops taking bytes", folder.Path("temporary").string(), 250000},
  };
  std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead of ending the process
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::setenv("TMPDIR", c.tmpdir.c_str(), 1);
    const rlimit limit{c.fileSizeLimit, RLIM_INFINITY};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    LSpillingStream s(kThreshold, 4096);
    for (size_t at = 0; at < object.size(); at += 50000)
      EXPECT_NO_THROW(s.Write(object.data() + at, 50000)) << at;
    EXPECT_NE(s.InMemory(), nullptr);
    EXPECT_TRUE(s.SpillPath().empty());
    EXPECT_EQ(s.GetPosition(), object.size());
    EXPECT_TRUE(Content(s) == object) << "the object arrives whole";
  }
}

TEST(SpillingStream, WhenTheSpillFileCannotBeMadeOrWrittenTheObjectIsHeldInMemory) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ObjectsOutgrowTheirSpillFileIntoMemory();
        ExitWithOutcome();
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
