// A file read through a mapping: the bytes are the file's, the stream never changes them, and the
// pages a reader is done with leave the process's memory and read back the same.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "PeakRss.h"
#include "SysUtils/FileStream.h"
#include "SysUtils/MappedFileStream.h"
#include "SysUtils/MemoryStream.h"
#include "TempFolder.h"
#include "ThrownText.h"

namespace {

std::string FileBytes(size_t n) {
  std::string bytes(n, '\0');
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>((i * 131 + i / 4096) & 0xFF);
  return bytes;
}

TEST(MappedFileStream, TheFileIsReadInPlaceAndNothingChangesIt) {
  TempFolder folder;
  const std::string bytes = FileBytes(10000);
  TempFolder::WriteBytes(folder.Path("object.dcm"), bytes);
  {
    LMappedFileStream s(folder.Wide("object.dcm"));
    EXPECT_EQ(s.StreamType(), kMemoryStreamType);
    ASSERT_EQ(s.GetSize(), bytes.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.Memory()), bytes.size()), bytes);
    s.SetPosition(9990);
    char tail[20] = {};
    EXPECT_EQ(s.Read(tail, sizeof tail), 10u);
    EXPECT_EQ(std::string(tail, 10), bytes.substr(9990));
    // Writes, loads and clearing leave the bytes as they are (the pages are read-only).
    s.SetPosition(0);
    EXPECT_EQ(s.Write("xy", 2), 0u);
    EXPECT_EQ(s.Write(AnsiString("text")), 0u);
    LMemoryStream other;
    other.Write(AnsiString("other"));
    other.SetPosition(0);
    EXPECT_EQ(s.CopyFrom(other, 0), 0u);
    other.SetPosition(0);
    s.LoadFromStream(other);
    s.Clear();
    s.SetSize(3);
    EXPECT_EQ(s.GetSize(), bytes.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.Memory()), bytes.size()), bytes);
    // A range outside the stream is no range of it.
    const uint8_t elsewhere[8] = {};
    s.Release(elsewhere, sizeof elsewhere);
    s.Release(s.Memory() + 100, 9900);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.Memory()), bytes.size()), bytes);
  }
  EXPECT_EQ(TempFolder::ReadBytes(folder.Path("object.dcm")), bytes);

  TempFolder::WriteBytes(folder.Path("empty.dcm"), "");
  LMappedFileStream empty(folder.Wide("empty.dcm"));
  EXPECT_EQ(empty.GetSize(), 0u);
  EXPECT_EQ(empty.Memory(), nullptr);
  const std::string missing = ThrownText([&] { LMappedFileStream(folder.Wide("missing.dcm")); });
  EXPECT_NE(missing.find("missing.dcm"), std::string::npos) << missing;
  EXPECT_FALSE(ThrownText([&] { LMappedFileStream(folder.Wide("")); }).empty()) << "a folder is no file to map";
}

// What a reader released leaves the process's resident memory; read again it is the file's.
TEST(MappedFileStream, ReleasedPagesLeaveTheProcessAndReadBackTheSame) {
  constexpr size_t kMb = 64;
  TempFolder folder;
  const std::string bytes = FileBytes(kMb << 20);
  TempFolder::WriteBytes(folder.Path("large.dcm"), bytes);
  LMappedFileStream s(folder.Wide("large.dcm"));
  ASSERT_EQ(s.GetSize(), bytes.size());
  const int64_t before = ResidentMb();
  uint64_t sum = 0;
  for (size_t i = 0; i < bytes.size(); i += 512) sum += s.Memory()[i];
  const int64_t touched = ResidentMb();
  // The two middle quarters, then the rest: releases in pieces, whose edges share pages.
  s.Release(s.Memory() + bytes.size() / 4, bytes.size() / 2);
  s.Release(s.Memory() + 1, bytes.size() / 4);
  s.Release(s.Memory() + bytes.size() / 4 * 3, bytes.size());
  const int64_t released = ResidentMb();
  if (kFreedMemoryLeavesTheProcess) {
    EXPECT_GE(touched - before, static_cast<int64_t>(kMb * 3 / 4)) << "MB resident once read";
    EXPECT_LE(released - before, 2) << "MB still resident after the release";
  }
  uint64_t again = 0;
  for (size_t i = 0; i < bytes.size(); i += 512) again += s.Memory()[i];
  EXPECT_EQ(again, sum);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.Memory()), bytes.size()), bytes);
}

// A mapped file written out through the releasing writer: the output holds its bytes, bytes from
// elsewhere go through too, and the pages written leave the process as the writing goes.
TEST(MappedFileStream, AWriterGivesBackThePagesItWroteOut) {
  constexpr size_t kMb = 64;
  TempFolder folder;
  const std::string bytes = FileBytes(kMb << 20);
  TempFolder::WriteBytes(folder.Path("large.dcm"), bytes);
  LMappedFileStream s(folder.Wide("large.dcm"));
  ASSERT_TRUE(ResetPeakRss());
  const int64_t before = PeakSinceResetMb();
  {
    LFileStream file(folder.Wide("copy.dcm"), CFile::modeCreate | CFile::modeWrite);
    LReleasingWriter writer(file, s);
    EXPECT_EQ(writer.StreamType(), kFileStreamType);
    writer.WriteBuffer("head", 4);
    EXPECT_EQ(stream_util::WriteAll(writer, s.Memory(), s.GetSize()), s.GetSize());
    EXPECT_EQ(writer.GetSize(), bytes.size() + 4);
  }
  const int64_t grew = PeakSinceResetMb() - before;
  if (kFreedMemoryLeavesTheProcess && kPeakRssIsTheProgramsOwn) {
    EXPECT_LT(grew, static_cast<int64_t>(kMb / 4)) << "MB added to the peak by writing the mapped file out";
  }
  EXPECT_EQ(TempFolder::ReadBytes(folder.Path("copy.dcm")), "head" + bytes);
}

}  // namespace
