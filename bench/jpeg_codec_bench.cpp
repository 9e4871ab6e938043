// Encode and decode MB/s of our lossless JPEG (16-bit IJG build, predictor 1) and JPEG 2000 frames
// against dcmcjpeg +e1 / dcmdjpeg and opj_compress / opj_decompress, on 16 frames of 512x512
// 16-bit samples. The peers run as processes over the same frames (DCMTK: one multi-frame file
// per run; OpenJPEG: one process per frame), so their figures include process start-up. Ratios at
// the end: above 1, we are faster. Times are wall-clock.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "DicomJpg/DJCompressIJG.h"
#include "DicomJpg/DJDecompressIJG.h"
#include "DicomJpg/DicomJpeg2k.h"
#include "SysUtils/Log.h"

namespace {

// Measures both codecs on one generated set of frames, in this process for ours and through shell
// commands for the peers. Samples() makes the pixels once; Bytes(), DicomInput() and RawFrame()
// present them as memory, a DICOM file and a raw frame. Every benchmark reports uncompressed
// bytes, 16 frames per iteration, so encode and decode rates share one basis. RatioReporter
// collects those rates during the run, and main() prints the pairs afterwards.
constexpr int kRows = 512, kColumns = 512, kFrames = 16;
// 512 x 512 x 2 = 524288 bytes; the 16 frames together are 8 MiB.
constexpr size_t kFrameBytes = size_t(kRows) * kColumns * 2;

// A CT-like frame: smooth anatomy-ish gradients with noise in the low bits.
const std::vector<uint16_t>& Samples() {
  // Built once, from a fixed seed, so each benchmark and each run works on identical pixels.
  static const std::vector<uint16_t> samples = [] {
    std::mt19937 rng(7);
    std::vector<uint16_t> v(size_t(kRows) * kColumns * kFrames);
    size_t i = 0;
    for (int f = 0; f < kFrames; ++f)
      for (int y = 0; y < kRows; ++y)
        for (int x = 0; x < kColumns; ++x) {
          const int dx = x - 256, dy = y - 256;
          // Inside a circle of radius 200 the value runs from 1000 to 1899, outside it is 0. At x
          // = y = 256 in frame 0: (768 + 512) % 900 = 380, so 1380. The f * 5 term makes the
          // frames differ.
          const int body = dx * dx + dy * dy < 200 * 200 ? 1000 + (x * 3 + y * 2 + f * 5) % 900 : 0;
          // The noise adds 0 to 63, so samples stay at or below 1962 and fit easily in 16 bits.
          v[i++] = static_cast<uint16_t>(body + rng() % 64);
        }
    return v;
  }();
  return samples;
}

// The bytes are in the host's order. The peers' inputs are declared little-endian, so the
// comparison expects a little-endian machine.
const uint8_t* Bytes() { return reinterpret_cast<const uint8_t*>(Samples().data()); }

std::string TempDir() {
  static const std::string dir = [] {
    // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer to a
    // literal.
    char pattern[] = "/tmp/jpeg_codec_bench_XXXXXX";
    const char* made = mkdtemp(pattern);
    return std::string(made ? made : "/tmp");
  }();
  return dir;
}

void WriteFile(const std::string& path, const void* data, size_t size) {
  // The temporary stream closes at the end of the statement, so the file is complete when a peer
  // process opens it.
  std::ofstream(path, std::ios::binary).write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// True only for exit status 0. Both output streams are discarded, so a failure shows just as the
// caller's error text.
bool Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// ---- ours

std::vector<std::vector<uint8_t>> JpegStreams() {
  std::vector<std::vector<uint8_t>> streams;
  LDJCompressIJG16Bit encoder(1, kJpegModeLossless, 100, 0, 0, 0);
  for (int f = 0; f < kFrames; ++f) {
    // Encode() sets this to an array the caller must free with delete[]. Starting from null makes
    // the delete harmless if nothing was allocated.
    uint8_t* out = nullptr;
    uint32_t length = 0;
    if (encoder.Encode(kColumns, kRows, 2, 1, &Samples()[f * size_t(kRows) * kColumns], out, length))
      streams.emplace_back(out, out + length);
    delete[] out;
  }
  return streams;
}

void BM_JpegLosslessEncode_Ours(benchmark::State& state) {
  // One encoder serves all frames and iterations, so its construction is not timed.
  LDJCompressIJG16Bit encoder(1, kJpegModeLossless, 100, 0, 0, 0);
  for (auto _ : state)
    for (int f = 0; f < kFrames; ++f) {
      uint8_t* out = nullptr;
      uint32_t length = 0;
      // Frame f starts at sample f x 262144; the index counts 16-bit samples, not bytes.
      if (!encoder.Encode(kColumns, kRows, 2, 1, &Samples()[f * size_t(kRows) * kColumns], out, length))
        state.SkipWithError("encode failed");
      delete[] out;
    }
  // Raw pixel bytes, not compressed ones: 8388608 per iteration.
  state.SetBytesProcessed(int64_t(state.iterations()) * kFrames * kFrameBytes);
}

void BM_JpegLosslessDecode_Ours(benchmark::State& state) {
  // Encoding happens before the loop, so only decoding is timed.
  const auto streams = JpegStreams();
  std::vector<uint8_t> frame(kFrameBytes);
  for (auto _ : state)
    for (const auto& s : streams) {
      // A new decoder for each stream, so construction and Init() are part of the measured time.
      LDJDecompressIJG16Bit decoder(3, 0);
      if (!decoder.Init() || !decoder.Decode(s.data(), uint32_t(s.size()), frame.data(), uint32_t(frame.size())))
        state.SkipWithError("decode failed");
    }
  state.SetBytesProcessed(int64_t(state.iterations()) * kFrames * kFrameBytes);
}

void BM_Jpeg2kEncode_Ours(benchmark::State& state) {
  for (auto _ : state) {
    DicomFragmentList out;
    // All 16 frames go in one call. Rows come before columns here, the reverse of the JPEG
    // encoder's Encode(); as both are 512, a swap would not show in this benchmark.
    if (!DicomJpeg2kEncode(out, Bytes(), uint32_t(kFrames * kFrameBytes), kRows, kColumns, 16, 1, kFrames, 100))
      state.SkipWithError("encode failed");
    // The fragments are released in each iteration, because out is a new list every time; this is
    // timed too.
    ReleaseFragments(out);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kFrames * kFrameBytes);
}

void BM_Jpeg2kDecode_Ours(benchmark::State& state) {
  DicomFragmentList fragments;
  // Prepares the input outside the loop; the fragments are reused by every iteration and released
  // once after it.
  DicomJpeg2kEncode(fragments, Bytes(), uint32_t(kFrames * kFrameBytes), kRows, kColumns, 16, 1, kFrames, 100);
  std::vector<uint8_t> out(kFrames * kFrameBytes);
  for (auto _ : state)
    if (!DicomJpeg2kDecode(out.data(), uint32_t(out.size()), fragments, kRows, kColumns, 16, 1, kFrames))
      state.SkipWithError("decode failed");
  ReleaseFragments(fragments);
  state.SetBytesProcessed(int64_t(state.iterations()) * kFrames * kFrameBytes);
}

// ---- peers

// The frames as a little-endian multi-frame DICOM file, written by pydicom.
std::string DicomInput() {
  // The script runs on the first call only. If it fails, the path is empty, and the callers test
  // for that. The sizes and frame count inside the script are literals and must be changed
  // together with kRows, kColumns and kFrames.
  static const std::string path = [] {
    const std::string raw = TempDir() + "/frames.raw", dcm = TempDir() + "/frames.dcm";
    WriteFile(raw, Bytes(), kFrames * kFrameBytes);
    const std::string script =
        "import sys, pydicom\n"
        "from pydicom.dataset import Dataset, FileMetaDataset\n"
        "from pydicom.uid import ExplicitVRLittleEndian, generate_uid\n"
        "m = FileMetaDataset(); m.MediaStorageSOPClassUID = '1.2.840.10008.5.1.4.1.1.7'\n"
        "m.MediaStorageSOPInstanceUID = generate_uid(); m.TransferSyntaxUID = ExplicitVRLittleEndian\n"
        "d = Dataset(); d.file_meta = m; d.is_little_endian = True; d.is_implicit_VR = False\n"
        "d.SOPClassUID = m.MediaStorageSOPClassUID; d.SOPInstanceUID = m.MediaStorageSOPInstanceUID\n"
        "d.Rows = 512; d.Columns = 512; d.SamplesPerPixel = 1; d.PhotometricInterpretation = 'MONOCHROME2'\n"
        "d.BitsAllocated = 16; d.BitsStored = 16; d.HighBit = 15; d.PixelRepresentation = 0\n"
        "d.NumberOfFrames = 16; d.PixelData = open(sys.argv[1], 'rb').read()\n"
        "d.save_as(sys.argv[2], write_like_original=False)\n";
    WriteFile(TempDir() + "/make.py", script.data(), script.size());
    return Run("/usr/bin/python3 " + TempDir() + "/make.py " + raw + " " + dcm) ? dcm : std::string();
  }();
  return path;
}

void BM_JpegLosslessEncode_Dcmcjpeg(benchmark::State& state) {
  const std::string in = DicomInput(), out = TempDir() + "/e1.dcm";
  // SkipWithError before the loop makes the loop end without running its body.
  if (in.empty()) state.SkipWithError("pydicom missing");
  for (auto _ : state)
    if (!Run("dcmcjpeg +e1 " + in + " " + out)) state.SkipWithError("dcmcjpeg failed");
  state.SetBytesProcessed(int64_t(state.iterations()) * kFrames * kFrameBytes);
}

void BM_JpegLosslessDecode_Dcmdjpeg(benchmark::State& state) {
  const std::string in = TempDir() + "/e1.dcm", out = TempDir() + "/d1.dcm";
  // Makes its own compressed input, so this benchmark also works when a filter leaves out the
  // encode one.
  if (DicomInput().empty() || !Run("dcmcjpeg +e1 " + DicomInput() + " " + in)) state.SkipWithError("dcmcjpeg failed");
  for (auto _ : state)
    if (!Run("dcmdjpeg " + in + " " + out)) state.SkipWithError("dcmdjpeg failed");
  state.SetBytesProcessed(int64_t(state.iterations()) * kFrames * kFrameBytes);
}

std::string RawFrame() {
  static const std::string path = [] {
    // OpenJPEG chooses the format by extension, and .rawl stands for little-endian raw samples.
    const std::string p = TempDir() + "/frame.rawl";
    // Only the first frame is written; the OpenJPEG benchmarks process it 16 times to match the
    // byte count.
    WriteFile(p, Bytes(), kFrameBytes);
    return p;
  }();
  return path;
}

void BM_Jpeg2kEncode_OpjCompress(benchmark::State& state) {
  // A raw file has no header, so -F has to describe it: width, height, components, bits, unsigned.
  // These numbers must follow kRows and kColumns. The -r list gives one compression ratio per
  // quality layer, and the final 1 makes the last layer lossless.
  const std::string command = "opj_compress -i " + RawFrame() + " -o " + TempDir() +
                              "/frame.j2k -F 512,512,1,16,u -n 7 -r 40,20,10,5,1 -p RLCP";
  for (auto _ : state)
    for (int f = 0; f < kFrames; ++f)
      if (!Run(command)) state.SkipWithError("opj_compress failed");
  state.SetBytesProcessed(int64_t(state.iterations()) * kFrames * kFrameBytes);
}

void BM_Jpeg2kDecode_OpjDecompress(benchmark::State& state) {
  const std::string j2k = TempDir() + "/frame.j2k";
  // The compressed frame is made here, untimed, so the decode does not depend on the encode
  // benchmark having run.
  if (!Run("opj_compress -i " + RawFrame() + " -o " + j2k + " -F 512,512,1,16,u -n 7 -r 40,20,10,5,1 -p RLCP"))
    state.SkipWithError("opj_compress failed");
  const std::string command = "opj_decompress -i " + j2k + " -o " + TempDir() + "/back.rawl";
  for (auto _ : state)
    for (int f = 0; f < kFrames; ++f)
      if (!Run(command)) state.SkipWithError("opj_decompress failed");
  state.SetBytesProcessed(int64_t(state.iterations()) * kFrames * kFrameBytes);
}

// Wall-clock time is required for a fair ratio, as the peers' CPU time is spent in child
// processes.
BENCHMARK(BM_JpegLosslessEncode_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JpegLosslessEncode_Dcmcjpeg)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JpegLosslessDecode_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JpegLosslessDecode_Dcmdjpeg)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Jpeg2kEncode_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Jpeg2kEncode_OpjCompress)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Jpeg2kDecode_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Jpeg2kDecode_OpjDecompress)->Unit(benchmark::kMillisecond)->UseRealTime();

// Console output as usual, plus the MB/s of each run for the ratio lines.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Inside this class Run means the library's result type, which hides the function Run() above.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      // A failed run has no usable rate; leaving it out makes Find() return 0 for it.
      if (run.error_occurred) continue;
      const auto it = run.counters.find("bytes_per_second");
      // The stored name carries suffixes such as /real_time, which is why Find() compares only the
      // beginning.
      if (it != run.counters.end()) rates_[run.benchmark_name()] = it->second.value / 1e6;
    }
  }
  void PrintRatios() const {
    // These strings must match the benchmark function names; after a rename the pair's line
    // silently disappears.
    const char* pairs[][2] = {{"BM_JpegLosslessEncode_Ours", "BM_JpegLosslessEncode_Dcmcjpeg"},
                              {"BM_JpegLosslessDecode_Ours", "BM_JpegLosslessDecode_Dcmdjpeg"},
                              {"BM_Jpeg2kEncode_Ours", "BM_Jpeg2kEncode_OpjCompress"},
                              {"BM_Jpeg2kDecode_Ours", "BM_Jpeg2kDecode_OpjDecompress"}};
    for (const auto& pair : pairs) {
      const auto ours = Find(pair[0]), peer = Find(pair[1]);
      // A pair is printed only if both sides have a rate, which also avoids dividing by zero. The
      // + 3 skips "BM_".
      if (ours > 0 && peer > 0)
        std::printf("%-28s ours %8.1f MB/s  peer %8.1f MB/s  ratio %.2f\n", pair[0] + 3, ours, peer, ours / peer);
    }
  }

 private:
  double Find(const std::string& prefix) const {
    for (const auto& [name, rate] : rates_)
      if (name.rfind(prefix, 0) == 0) return rate;
    return 0;
  }
  std::map<std::string, double> rates_;
};

// The library's trace messages would otherwise go to standard error and be timed with the codec.
class QuietSink : public LLogSink {
 public:
  void Write(int32_t, const WideString&, const WideString&) override {}
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  QuietSink quiet;
  // Set before the benchmarks start. The sink is a local of main(), so it exists for as long as
  // they run.
  SetLogSink(&quiet);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  Run("rm -rf " + TempDir());
  benchmark::Shutdown();
  return 0;
}
