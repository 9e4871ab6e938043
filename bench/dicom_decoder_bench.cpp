// Decode MB/s of the body of a 200 MB multi-frame file: 1000 encapsulated frames of 200 KB behind
// a per-frame functional groups sequence of 1000 items. Our figure is the decoder over the body
// in memory (records only: values stay in place); the peer's is DCMTK's dcmdump reading the same
// file from a warm page cache, process start included. The ratio is printed at the end (above 1:
// we are faster).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "DicomSet/Decoder.h"
#include "DicomSet/Encoder.h"
#include "SysUtils/MemoryStream.h"

namespace {

constexpr uint32_t kFrames = 1000;
// 204,800 bytes, so 1000 frames make 204,800,000 bytes of pixel data.
constexpr uint32_t kFrameBytes = 200 * 1024;
// Written into the file's meta group and also passed to the decoder; the two have to agree on how
// the body is encoded.
constexpr const char* kSyntax = "1.2.840.10008.1.2.4.70";

// Appends explicit VR little-endian elements to bytes. It neither pads nor checks: callers pass
// values of even length, and short elements must fit a 16-bit length.
struct Writer {
  std::vector<uint8_t> bytes;
  void u16(uint16_t v) { bytes.insert(bytes.end(), {uint8_t(v), uint8_t(v >> 8)}); }
  void u32(uint32_t v) { u16(uint16_t(v)), u16(uint16_t(v >> 16)); }
  // The group goes before the element, each low byte first: 0x7FE00010 becomes E0 7F 10 00.
  void tag(uint32_t t) { u16(uint16_t(t >> 16)), u16(uint16_t(t)); }
  void text(const std::string& s) { bytes.insert(bytes.end(), s.begin(), s.end()); }
  void shortElement(uint32_t t, const char* vr, const std::string& value) {
    tag(t), text(vr), u16(uint16_t(value.size())), text(value);
  }
  // OB and SQ have two reserved bytes and a 32-bit length after the VR. A length of 0xFFFFFFFF
  // means undefined, and the element then has to be closed by a delimiter.
  void longHeader(uint32_t t, const char* vr, uint32_t length) { tag(t), text(vr), u16(0), u32(length); }
};

// DICOM values have even length: the 13 characters of "1.2.3.4.5.6.7" get one pad byte. UIDs are
// padded with NUL, text with a space.
std::string Even(std::string s, char pad = ' ') { return s.size() % 2 ? s + pad : s; }

// The whole DICOM file; body_start receives where the body begins.
const std::vector<uint8_t>& File(uint32_t& bodyStart) {
  // Set while the file is built, on the first call, and kept so that later calls can report it
  // too.
  static uint32_t start = 0;
  static const std::vector<uint8_t> file = [] {
    // Built apart from the file because the group length element, which comes first, needs its
    // size.
    Writer meta;
    meta.longHeader(0x00020001, "OB", 2), meta.u16(0x0100);
    meta.shortElement(0x00020002, "UI", Even("1.2.840.10008.5.1.4.1.1.7.4", '\0'));
    meta.shortElement(0x00020003, "UI", Even("1.2.3.4.5.6.7", '\0'));
    meta.shortElement(0x00020010, "UI", Even(kSyntax, '\0'));
    Writer w;
    w.bytes.assign(128, 0);
    w.text("DICM");
    // A placeholder of four zero bytes; the explicit length keeps the string from ending at the
    // first NUL.
    w.shortElement(0x00020000, "UL", std::string("\0\0\0\0", 4));
    const uint32_t metaLength = uint32_t(meta.bytes.size());
    // Offset 140 is the 128-byte preamble, 4 for "DICM" and the 8-byte header of the group length
    // element. The patch breaks if anything is inserted before it.
    for (int i = 0; i < 4; ++i) w.bytes[140 + i] = uint8_t(metaLength >> (8 * i));
    w.text(std::string(meta.bytes.begin(), meta.bytes.end()));
    start = uint32_t(w.bytes.size());
    w.shortElement(0x00080016, "UI", Even("1.2.840.10008.5.1.4.1.1.7.4", '\0'));
    w.shortElement(0x00100010, "PN", Even("Bench^Multi^Frame"));
    w.shortElement(0x00280008, "IS", Even(std::to_string(kFrames)));
    w.longHeader(0x52009230, "SQ", 0xFFFFFFFF);
    for (uint32_t i = 0; i < kFrames; ++i) {
      // Each outer item holds one sequence with one item with one element, all of undefined
      // length, so the decoder has to find the ends by their delimiters. These are written
      // innermost first: item, sequence, outer item.
      w.tag(0xFFFEE000), w.u32(0xFFFFFFFF);
      w.longHeader(0x00209111, "SQ", 0xFFFFFFFF);
      w.tag(0xFFFEE000), w.u32(0xFFFFFFFF);
      w.shortElement(0x00209157, "UL", std::string("\1\0\0\0", 4));
      w.tag(0xFFFEE00D), w.u32(0);
      w.tag(0xFFFEE0DD), w.u32(0);
      w.tag(0xFFFEE00D), w.u32(0);
    }
    w.tag(0xFFFEE0DD), w.u32(0);
    w.longHeader(0x7FE00010, "OB", 0xFFFFFFFF);
    // The first item of encapsulated pixel data is the offset table, left empty here; the frames
    // follow as one fragment each.
    w.tag(0xFFFEE000), w.u32(0);
    for (uint32_t i = 0; i < kFrames; ++i) {
      w.tag(0xFFFEE000), w.u32(kFrameBytes);
      // Fills the frame with the low byte of its index, so frame 256 holds zeros again like frame
      // 0.
      w.bytes.resize(w.bytes.size() + kFrameBytes, uint8_t(i));
    }
    w.tag(0xFFFEE0DD), w.u32(0);
    return w.bytes;
  }();
  bodyStart = start;
  return file;
}


void BM_DecodeBody(benchmark::State& state) {
  uint32_t start;
  const auto& file = File(start);
  auto* base = const_cast<uint8_t*>(file.data());
  const auto size = uint32_t(file.size());
  for (auto _ : state) {
    // A new map for each iteration, so no decode finds records of the one before; building and
    // destroying it is timed.
    dicom::RecordMap records;
    dicom::Buffer buffer(base, start, size, size - start, dicom::kLittleEndian);
    dicom::Decoder::DecodeAll(buffer, records, kSyntax);
    benchmark::DoNotOptimize(records);
  }
  // Only the body counts. The peer reads the whole file but is credited with the same number of
  // bytes, which keeps the ratio one of times.
  state.SetBytesProcessed(int64_t(state.iterations()) * (size - start));
}

void BM_DcmdumpPeer(benchmark::State& state) {
  uint32_t start;
  const auto& file = File(start);
  const std::string path = "/tmp/strandel_bench_multiframe.dcm";
  // Written just before the loop, which leaves the file in the page cache. If it cannot be
  // created, dcmdump fails and the benchmark is reported as an error.
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(file.data(), 1, file.size(), f);
    std::fclose(f);
  }
  const std::string command = "dcmdump -q " + path + " > /dev/null 2>&1";
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) state.SkipWithError("dcmdump failed");
  state.SetBytesProcessed(int64_t(state.iterations()) * (file.size() - start));
  std::remove(path.c_str());
}

}  // namespace

// Real time for both, since dcmdump runs in a child process whose work this process's CPU time
// leaves out.
BENCHMARK(BM_DecodeBody)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_DcmdumpPeer)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  struct Reporter : benchmark::ConsoleReporter {
    double ours = 0, peer = 0;
    void ReportRuns(const std::vector<Run>& runs) override {
      for (const Run& run : runs) {
        // A run that ended in an error may carry no such counter; its rate is then 0 and the ratio
        // line is not printed.
        const double rate = run.counters.count("bytes_per_second") ? double(run.counters.at("bytes_per_second")) : 0;
        // Matched by substring, because the reported name carries suffixes such as /real_time.
        if (run.benchmark_name().find("DecodeBody") != std::string::npos) ours = rate;
        if (run.benchmark_name().find("Dcmdump") != std::string::npos) peer = rate;
      }
      ConsoleReporter::ReportRuns(runs);
    }
  } reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Also covers a command-line filter that ran only one of the two, and avoids dividing by zero.
  if (reporter.ours > 0 && reporter.peer > 0)
    std::printf("decode body: ours %.0f MB/s, dcmdump %.0f MB/s, ratio %.1f\n", reporter.ours / 1e6, reporter.peer / 1e6,
                reporter.ours / reporter.peer);
  return 0;
}
