// What the upload workers hold in memory: a large object that needs no recompression (its pixel
// data already encapsulated) goes from its file, so a worker's memory grows by a part at most,
// never by the object; the stored copy is the file byte for byte. The object is written here
// piece by piece, so that writing it costs no memory of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "PeakRss.h"
#include "Strandel/QueueThread.h"
#include "Strandel/UploadQueue.h"
#include "SysUtils/Paths.h"
#include "UpQueueDataFixture.h"
#include "WebService/DebugFolder.h"

namespace {

class UnheardQueue : public LUploadQueue {
 protected:
  void Send(LUpQueueData*, const LJSON&) override {}
};

// Little-endian explicit-VR elements, written as they go.
class ElementWriter {
 public:
  explicit ElementWriter(std::ofstream& out) : out_(out) {}
  void Text(uint16_t group, uint16_t element, const char vr[2], std::string value) {
    if (value.size() % 2) value += std::strcmp(vr, "UI") == 0 ? '\0' : ' ';
    Header(group, element, vr, static_cast<uint32_t>(value.size()));
    out_.write(value.data(), static_cast<std::streamsize>(value.size()));
  }
  void Header(uint16_t group, uint16_t element, const char vr[2], uint32_t length) {
    U16(group);
    U16(element);
    out_.write(vr, 2);
    if (std::strcmp(vr, "OB") == 0 || std::strcmp(vr, "SQ") == 0) {
      U16(0);
      U32(length);
    } else {
      U16(static_cast<uint16_t>(length));
    }
  }
  void Item(uint16_t element, uint32_t length) {
    U16(0xFFFE);
    U16(element);
    U32(length);
  }
  void U16(uint16_t v) { out_.write(reinterpret_cast<const char*>(&v), 2); }
  void U32(uint32_t v) { out_.write(reinterpret_cast<const char*>(&v), 4); }

 private:
  std::ofstream& out_;
};

// A JPEG-lossless multi-frame CT of frames fragments of 1 MiB (opaque bytes: nothing decodes them).
void WriteMultiFrame(const std::string& path, int frames) {
  std::ofstream out(path, std::ios::binary);
  out.write(std::string(128, '\0').data(), 128);
  out.write("DICM", 4);
  ElementWriter w(out);
  const std::string syntax = "1.2.840.10008.1.2.4.70";
  const std::string sopClass = "1.2.840.10008.5.1.4.1.1.2";
  const std::string sop = "1.2.826.0.1.3680043.2.1125.9.1";
  // The group length counts the three elements after it, 8 header bytes each.
  const auto padded = [](const std::string& s) { return static_cast<uint32_t>(s.size() + s.size() % 2); };
  w.Header(0x0002, 0x0000, "UL", 4);
  w.U32(8 + padded(sopClass) + 8 + padded(sop) + 8 + padded(syntax));
  w.Text(0x0002, 0x0002, "UI", sopClass);
  w.Text(0x0002, 0x0003, "UI", sop);
  w.Text(0x0002, 0x0010, "UI", syntax);
  w.Text(0x0008, 0x0016, "UI", sopClass);
  w.Text(0x0008, 0x0018, "UI", sop);
  w.Text(0x0008, 0x0060, "CS", "CT");
  w.Text(0x0020, 0x000D, "UI", "1.2.826.0.1.3680043.2.1125.9.2");
  w.Text(0x0020, 0x000E, "UI", "1.2.826.0.1.3680043.2.1125.9.3");
  w.Text(0x0028, 0x0008, "IS", std::to_string(frames));
  w.Header(0x7FE0, 0x0010, "OB", 0xFFFFFFFF);
  w.Item(0xE000, 0);  // an empty offset table
  std::string fragment(1 << 20, '\0');
  for (int f = 0; f < frames; ++f) {
    for (size_t k = 0; k < fragment.size(); ++k) fragment[k] = static_cast<char>((k * 7 + f) & 0xFF);
    w.Item(0xE000, static_cast<uint32_t>(fragment.size()));
    out.write(fragment.data(), static_cast<std::streamsize>(fragment.size()));
  }
  w.Item(0xE0DD, 0);
}

bool SameBytes(const std::string& a, const std::string& b) {
  std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
  std::string p(1 << 20, '\0'), q(1 << 20, '\0');
  while (x && y) {
    x.read(p.data(), static_cast<std::streamsize>(p.size()));
    y.read(q.data(), static_cast<std::streamsize>(q.size()));
    if (x.gcount() != y.gcount() || std::memcmp(p.data(), q.data(), static_cast<size_t>(x.gcount())) != 0) return false;
  }
  return !x && !y;
}

class UploadMemoryTest : public UpQueueDataTest {
 protected:
  void TearDown() override {
    LUploadQueue::StopWorkers();
    SetDebugFolder(u"");
    UpQueueDataTest::TearDown();
  }
  UnheardQueue queue_;
};

TEST_F(UploadMemoryTest, AnEncapsulatedObjectGoesFromItsFile) {
  constexpr int kFrames = 192;
  const std::string source = folder_.Path("volume.dcm").string();
  WriteMultiFrame(source, kFrames);
  SetDebugFolder(folder_.Wide("store"));
  LUpQueueData job;
  job.StudyInstanceUID = u"1.2.826.0.1.3680043.2.1125.9.2";
  job.UploadMode = 2;
  job.OSSParam.ObjType = u"DEBUG";
  job.Files.push_back(FromOsPath(source));
  job.FilesUpState.push_back(0);
  job.FileSizes.push_back(static_cast<int64_t>(std::filesystem::file_size(source)));

  const int64_t before = PeakRssMb();
  queue_.PostCommand(115, &job);
  queue_.RunPendingCommands();
  for (int i = 0; i < queue_.GetWorkerCount(); ++i)
    while (LQueueThread::GetInstance(i)->Go) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const int64_t grew = PeakRssMb() - before;

  EXPECT_FALSE(LQueueThread::GetInstance(0)->Failed);
  std::string stored;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder_.Path("store")))
    if (entry.is_regular_file()) stored = entry.path().string();
  ASSERT_FALSE(stored.empty()) << "nothing stored";
  EXPECT_TRUE(SameBytes(source, stored)) << "the stored object is the file as it is";
  if (kPeakRssIsTheProgramsOwn) {
    EXPECT_LT(grew, kFrames / 2) << "MB of peak memory added by uploading a " << kFrames << " MB object";
  }
}

}  // namespace
