// LStream::CopyFrom as every stream without its own copy runs it: memory sources in one write,
// other sources through a bounded buffer in pieces.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "SysUtils/FileStream.h"
#include "SysUtils/MemoryStream.h"
#include "TempFolder.h"

namespace {

// A destination that is neither file nor memory: keeps the bytes and the size of each write.
class RecordingStream : public LStream {
 public:
  std::string bytes;
  std::vector<uint32_t> writes;
  uint64_t position = 0;

  uint64_t GetPosition() override { return position; }
  void SetPosition(uint64_t p) override { position = std::min<uint64_t>(p, bytes.size()); }
  uint64_t GetSize() override { return bytes.size(); }
  void SetSize(uint64_t n) override { bytes.resize(n); }
  uint32_t Read(void* buffer, uint32_t count) override {
    const auto n = static_cast<uint32_t>(std::min<uint64_t>(count, bytes.size() - position));
    std::memcpy(buffer, bytes.data() + position, n);
    position += n;
    return n;
  }
  uint32_t Write(const void* buffer, uint32_t count) override {
    writes.push_back(count);
    if (position + count > bytes.size()) bytes.resize(position + count);
    std::memcpy(bytes.data() + position, buffer, count);
    position += count;
    return count;
  }
  int32_t StreamType() override { return kQueueStreamType; }
};

TEST(StreamCopy, LargeFileCopiesInPiecesOfThirtyMillionBytes) {
  TempFolder dir;
  std::string content(70000000, '\0');
  for (size_t i = 0; i < content.size(); i += 4096) content[i] = static_cast<char>(i / 4096);
  content.back() = 'E';
  TempFolder::WriteBytes(dir.Path("big"), content);
  LFileStream source(dir.Wide("big"), CFile::modeRead);
  source.SetPosition(12345);  // count 0 starts from the beginning anyway
  RecordingStream target;
  EXPECT_EQ(target.CopyFrom(source, 0), 70000000u);
  EXPECT_EQ(target.writes, (std::vector<uint32_t>{30720000, 30720000, 8560000}));
  EXPECT_TRUE(target.bytes == content);
  EXPECT_EQ(source.GetPosition(), 70000000u);
}

TEST(StreamCopy, MemorySourceIsWrittenOnceAndKeepsItsPosition) {
  LMemoryStream source(8192);
  std::vector<uint8_t> bytes(1000);
  std::iota(bytes.begin(), bytes.end(), 0);
  source.Write(bytes.data(), 1000);
  source.SetPosition(500);
  RecordingStream target;
  EXPECT_EQ(target.CopyFrom(source, 0), 1000u);
  EXPECT_EQ(source.GetPosition(), 0u);
  EXPECT_EQ(target.writes, std::vector<uint32_t>{1000});

  source.SetPosition(900);
  RecordingStream part;
  EXPECT_EQ(part.CopyFrom(source, 5000), 100u);  // cut to what is left
  EXPECT_EQ(source.GetPosition(), 900u);
  EXPECT_EQ(static_cast<uint8_t>(part.bytes[0]), 900 % 256);
}

TEST(StreamCopy, FileToFileAtThePosition) {
  TempFolder dir;
  TempFolder::WriteBytes(dir.Path("a"), "0123456789");
  TempFolder::WriteBytes(dir.Path("b"), "abc");
  LFileStream a(dir.Wide("a"), CFile::modeRead);
  LFileStream b(dir.Wide("b"), CFile::modeReadWrite);
  a.SetPosition(4);
  b.SetPosition(2);
  EXPECT_EQ(b.CopyFrom(a, 3), 3u);
  b.Close();
  EXPECT_EQ(TempFolder::ReadBytes(dir.Path("b")), "ab456");
}

// A file source whose size claims more than it can deliver.
class ShortSource : public RecordingStream {
 public:
  uint64_t GetSize() override { return bytes.size() + 100; }
  int32_t StreamType() override { return kFileStreamType; }
};

TEST(StreamCopy, ShortSourceWritesOnlyWhatWasRead) {
  ShortSource source;
  source.bytes = "12345";
  RecordingStream target;
  EXPECT_EQ(target.CopyFrom(source, 0), 5u);
  EXPECT_EQ(target.bytes, "12345");

  source.SetPosition(0);
  LMemoryStream memory(8192);
  EXPECT_EQ(memory.CopyFrom(source, 0), 5u);
  EXPECT_EQ(memory.GetSize(), 5u);  // no unread gap at the end
  EXPECT_EQ(memory.GetPosition(), 5u);
}

}  // namespace
