// Whole-image throughput of the codec front ends against the peers on a CT series: 200 frames of
// 512 x 512 16-bit samples (CODEC_BENCH_FRAMES overrides the count). Encoders: lossless JPEG
// against dcmcjpeg +e1, JPEG 2000 against gdcmconv --j2k. Decoders, each on the peer's own
// fragments: JPEG against dcmdjpeg, JPEG-LS against dcmdjpls, RLE against dcmdrle, JPEG 2000
// against gdcmconv --raw. The peers run as processes on one multi-frame file, so their figures
// include start-up and file I/O. Ratios at the end (each peer is "Peer"): above 1, we are faster.
// Wall-clock times.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "DicomJpg/DicomJpegCodec.h"
#include "DicomJpg/DicomJpegLs.h"
#include "DicomJpg/DicomRLE.h"
#include "RatioReporter.h"
#include "SysUtils/Log.h"

namespace {

// The Python script in Source() writes Rows and Columns as the literal 512, so a change of size
// here has to be made there too.
constexpr int kRows = 512, kColumns = 512;
// Two bytes for each 16-bit sample: 512 * 512 * 2 = 524,288 bytes a frame.
constexpr size_t kFrameBytes = size_t(kRows) * kColumns * 2;

// The variable is read once, on the first call, so the image, the DICOM file and the fragment
// check agree on one count for the whole run. Text that atoi cannot read gives 0, and an unset
// variable, 0 or a negative count falls back to 200.
int Frames() {
  static const int frames = [] {
    const char* text = std::getenv("CODEC_BENCH_FRAMES");
    const int n = text ? std::atoi(text) : 0;
    return n > 0 ? n : 200;
  }();
  return frames;
}

// Multiplied in 64 bits: 200 frames give 104,857,600. The codec calls take the size as uint32_t,
// which holds up to 8191 frames of this size.
uint64_t ImageBytes() { return uint64_t(Frames()) * kFrameBytes; }

// CT-like frames: a disc of tissue with gradients and noise in the low bits.
const std::vector<uint8_t>& Image() {
  static const std::vector<uint8_t> image = [] {
    // A fixed seed gives the same samples on each run, so figures from different runs are for the
    // same image.
    std::mt19937 rng(7);
    std::vector<uint8_t> v(ImageBytes());
    size_t i = 0;
    for (int f = 0; f < Frames(); ++f)
      for (int y = 0; y < kRows; ++y)
        for (int x = 0; x < kColumns; ++x) {
          const int dx = x - 256, dy = y - 256;
          // Inside a circle of radius 200 around (256, 256) the value lies between 1000 and 1899;
          // outside it is 0. At the centre of frame 0 it is 1000 + (768 + 512) % 900 = 1380. The f
          // * 5 term shifts the gradient, so neighbouring frames are not copies of each other.
          const int body = dx * dx + dy * dy < 200 * 200 ? 1000 + (x * 3 + y * 2 + f * 5) % 900 : 0;
          // Noise of 0 to 63 fills the low six bits, also outside the disc, so no area is a
          // constant run that would compress to almost nothing. The largest sample is 1899 + 63 =
          // 1962.
          const uint16_t s = static_cast<uint16_t>(body + rng() % 64);
          // Low byte first, as the explicit little-endian syntax declared in Source() requires.
          v[i++] = static_cast<uint8_t>(s);
          v[i++] = static_cast<uint8_t>(s >> 8);
        }
    return v;
  }();
  return image;
}

std::string TempDir() {
  static const std::string dir = [] {
    // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer to a
    // literal.
    char pattern[] = "/tmp/codec_frontend_bench_XXXXXX";
    const char* made = mkdtemp(pattern);
    return std::string(made ? made : "/tmp");
  }();
  return dir;
}

// True only for exit status 0, so a tool that is not installed counts as a failure just as a
// failed conversion does. Both output streams are dropped to keep the benchmark table readable.
bool Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// A file that cannot be opened gives an empty string, not an error.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The frames as a little-endian multi-frame DICOM file written by pydicom.
const std::string& Source() {
  // Built on the first call and kept. When Python or pydicom fails, the path stays empty for the
  // whole run, and PeerFile and PeerRun test for that.
  static const std::string path = [] {
    const std::string raw = TempDir() + "/frames.raw", dcm = TempDir() + "/frames.dcm";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before Python opens it. The scripts are written the same way.
    std::ofstream(raw, std::ios::binary).write(reinterpret_cast<const char*>(Image().data()), Image().size());
    // Arguments: the raw samples, the DICOM file to write and the frame count. The sample layout
    // declared here has to describe exactly what Image() produces.
    const std::string script =
        "import sys, pydicom\n"
        "from pydicom.dataset import Dataset, FileMetaDataset\n"
        "from pydicom.uid import ExplicitVRLittleEndian, generate_uid\n"
        "m = FileMetaDataset(); m.MediaStorageSOPClassUID = '1.2.840.10008.5.1.4.1.1.2'\n"
        "m.MediaStorageSOPInstanceUID = generate_uid(); m.TransferSyntaxUID = ExplicitVRLittleEndian\n"
        "d = Dataset(); d.file_meta = m; d.is_little_endian = True; d.is_implicit_VR = False\n"
        "d.SOPClassUID = m.MediaStorageSOPClassUID; d.SOPInstanceUID = m.MediaStorageSOPInstanceUID\n"
        "d.Modality = 'CT'; d.Rows = 512; d.Columns = 512; d.SamplesPerPixel = 1\n"
        "d.PhotometricInterpretation = 'MONOCHROME2'; d.BitsAllocated = 16; d.BitsStored = 16\n"
        "d.HighBit = 15; d.PixelRepresentation = 0; d.NumberOfFrames = int(sys.argv[3])\n"
        "d.PixelData = open(sys.argv[1], 'rb').read()\n"
        "d.save_as(sys.argv[2], write_like_original=False)\n";
    std::ofstream(TempDir() + "/make.py") << script;
    return Run("/usr/bin/python3 " + TempDir() + "/make.py " + raw + " " + dcm + " " + std::to_string(Frames()))
               ? dcm
               : std::string();
  }();
  return path;
}

// A peer's compressed file (made once per name) and its fragments, one per frame.
struct Compressed {
  // Set even when the peer failed; a failure shows only in the fragments being empty.
  std::string path;
  // These strings own the compressed bytes that the lists made by ListOf are built on.
  std::vector<std::string> fragments;
};

// The cache is keyed by name alone: a second call with the same name returns the first result and
// ignores its command. Failures are cached too. References to map elements stay valid as other
// files are added, so callers may hold on to the result.
const Compressed& PeerFile(const std::string& name, const std::string& command) {
  static std::map<std::string, Compressed> files;
  auto it = files.find(name);
  if (it != files.end()) return it->second;
  Compressed c;
  c.path = TempDir() + "/" + name + ".dcm";
  const std::string list = TempDir() + "/" + name + ".frags";
  // The output path is appended to the command, so the command has to end where that path belongs:
  // after the input for the DCMTK tools, after "-o" for gdcmconv.
  if (!Source().empty() && Run(command + " " + c.path)) {
    const std::string script = TempDir() + "/frags.py";
    // pydicom joins the fragments of each frame, so there is one output file per frame, numbered
    // from 0: frame 3 of "jpeg" goes to jpeg.frags.3.
    std::ofstream(script) << "import sys, pydicom\n"
                             "d = pydicom.dcmread(sys.argv[1])\n"
                             "n = int(d.NumberOfFrames)\n"
                             "for i, f in enumerate(pydicom.encaps.generate_pixel_data_frame(d.PixelData, n)):\n"
                             "    open('%s.%d' % (sys.argv[2], i), 'wb').write(f)\n";
    if (Run("/usr/bin/python3 " + script + " " + c.path + " " + list))
      for (int f = 0; f < Frames(); ++f) c.fragments.push_back(ReadFile(list + "." + std::to_string(f)));
  }
  return files[name] = std::move(c);
}

// Entries are made from the strings' own pointers, so c has to outlive the list. The memory
// belongs to those strings, which is why Decode never passes this list to ReleaseFragments.
DicomFragmentList ListOf(const Compressed& c) {
  DicomFragmentList list;
  for (const auto& f : c.fragments)
    list.emplace_back(reinterpret_cast<uint8_t*>(const_cast<char*>(f.data())), static_cast<uint32_t>(f.size()));
  return list;
}

// Counts uncompressed image bytes for encoders and decoders, ours and the peer's alike, so the two
// rates of a pair differ only through time. One pass over 200 frames in 0.5 s reports about 210
// MB/s.
void SetBytes(benchmark::State& state) { state.SetBytesProcessed(int64_t(state.iterations()) * ImageBytes()); }

// ---- encoders

void Encode(benchmark::State& state, uint8_t isJpeg2000) {
  for (auto _ : state) {
    DicomFragmentList out;
    if (!DicomJpegEncode(out, Image().data(), uint32_t(ImageBytes()), kRows, kColumns, 16, 1, Frames(), isJpeg2000,
                         100))
      state.SkipWithError("encode failed");
    // Runs after a failed encode as well, and inside the timed loop, so releasing the output is
    // part of our figure.
    ReleaseFragments(out);
  }
  SetBytes(state);
}

// The command arrives complete, so the files named in it were already made while the caller built
// the string, before timing starts.
void PeerRun(benchmark::State& state, const std::string& command) {
  // An error set before the loop gives the loop no iterations, so no return is needed here; Decode
  // relies on the same.
  if (Source().empty()) state.SkipWithError("pydicom missing");
  for (auto _ : state)
    if (!Run(command)) state.SkipWithError(command.c_str());
  SetBytes(state);
}

void BM_JpegLosslessEncode_Ours(benchmark::State& state) { Encode(state, 0); }
void BM_JpegLosslessEncode_Peer(benchmark::State& state) {
  // Both encoder peers overwrite e.dcm, which is never read back; the decoder peers do the same
  // with d.dcm.
  PeerRun(state, "dcmcjpeg +e1 " + Source() + " " + TempDir() + "/e.dcm");
}
void BM_Jpeg2kEncode_Ours(benchmark::State& state) { Encode(state, 1); }
void BM_Jpeg2kEncode_Peer(benchmark::State& state) {
  PeerRun(state, "gdcmconv --j2k -i " + Source() + " -o " + TempDir() + "/e.dcm");
}

// ---- decoders, on the peer's own fragments

enum class Kind { kJpeg, kJpegLs, kRle, kJpeg2000 };

void Decode(benchmark::State& state, const Compressed& c, Kind kind) {
  // Catches a missing peer tool as well as a file split into some other number of frames.
  if (c.fragments.size() != size_t(Frames())) state.SkipWithError("no peer fragments");
  const DicomFragmentList list = ListOf(c);
  // Allocated and zero-filled before the loop, so neither the allocation nor the first touch of
  // its pages is timed.
  std::vector<uint8_t> out(ImageBytes());
  for (auto _ : state) {
    bool ok = false;
    switch (kind) {
      case Kind::kJpeg:
      case Kind::kJpeg2000:
        // One entry point serves both formats; the last argument selects JPEG 2000.
        ok = DicomJpegDecode(out.data(), uint32_t(out.size()), list, kRows, kColumns, 16, 1, Frames(),
                             kind == Kind::kJpeg2000);
        break;
      case Kind::kJpegLs:
        ok = DicomJpegLsDecode(out.data(), uint32_t(out.size()), list, kRows, kColumns, 16, 1, Frames());
        break;
      case Kind::kRle:
        ok = DicomRLEDecode(out.data(), uint32_t(out.size()), list, kRows, kColumns, 16, 1, Frames());
        break;
    }
    if (!ok) state.SkipWithError("decode failed");
  }
  SetBytes(state);
}

// The Ours and Peer benchmarks of a format share one cached file. Whichever runs first makes it,
// outside its timed loop.
const Compressed& JpegFile() { return PeerFile("jpeg", "dcmcjpeg +e1 " + Source()); }
const Compressed& JpegLsFile() { return PeerFile("jls", "dcmcjpls " + Source()); }
const Compressed& RleFile() { return PeerFile("rle", "dcmcrle " + Source()); }
const Compressed& J2kFile() { return PeerFile("j2k", "gdcmconv --j2k -i " + Source() + " -o"); }

void BM_JpegDecode_Ours(benchmark::State& state) { Decode(state, JpegFile(), Kind::kJpeg); }
void BM_JpegDecode_Peer(benchmark::State& state) {
  PeerRun(state, "dcmdjpeg " + JpegFile().path + " " + TempDir() + "/d.dcm");
}
void BM_JpegLsDecode_Ours(benchmark::State& state) { Decode(state, JpegLsFile(), Kind::kJpegLs); }
void BM_JpegLsDecode_Peer(benchmark::State& state) {
  PeerRun(state, "dcmdjpls " + JpegLsFile().path + " " + TempDir() + "/d.dcm");
}
void BM_RleDecode_Ours(benchmark::State& state) { Decode(state, RleFile(), Kind::kRle); }
void BM_RleDecode_Peer(benchmark::State& state) {
  PeerRun(state, "dcmdrle " + RleFile().path + " " + TempDir() + "/d.dcm");
}
void BM_Jpeg2kDecode_Ours(benchmark::State& state) { Decode(state, J2kFile(), Kind::kJpeg2000); }
void BM_Jpeg2kDecode_Peer(benchmark::State& state) {
  PeerRun(state, "gdcmconv --raw -i " + J2kFile().path + " -o " + TempDir() + "/d.dcm");
}

// Real time is needed because a peer's work happens in a child process, which this process's CPU
// time does not include. One iteration is already a pass over the whole series.
#define CODEC_BENCHMARK(fn) BENCHMARK(fn)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(1)
CODEC_BENCHMARK(BM_JpegLosslessEncode_Ours);
CODEC_BENCHMARK(BM_JpegLosslessEncode_Peer);
CODEC_BENCHMARK(BM_Jpeg2kEncode_Ours);
CODEC_BENCHMARK(BM_Jpeg2kEncode_Peer);
CODEC_BENCHMARK(BM_JpegDecode_Ours);
CODEC_BENCHMARK(BM_JpegDecode_Peer);
CODEC_BENCHMARK(BM_JpegLsDecode_Ours);
CODEC_BENCHMARK(BM_JpegLsDecode_Peer);
CODEC_BENCHMARK(BM_RleDecode_Ours);
CODEC_BENCHMARK(BM_RleDecode_Peer);
CODEC_BENCHMARK(BM_Jpeg2kDecode_Ours);
CODEC_BENCHMARK(BM_Jpeg2kDecode_Peer);

// Discards log messages, so that writing them neither adds to the timings nor breaks up the table.
class QuietSink : public LLogSink {
 public:
  void Write(int32_t, const WideString&, const WideString&) override {}
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  QuietSink quiet;
  // Installed before the benchmarks run; the sink is a local of main and so outlives them.
  SetLogSink(&quiet);
  RatioReporter reporter("bytes_per_second", 1e6, "MB/s");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Each entry has to match the middle of two registered names: "JpegDecode" looks up
  // BM_JpegDecode_Ours and BM_JpegDecode_Peer. A pair lacking either rate is left out.
  reporter.PrintRatios({"JpegLosslessEncode", "Jpeg2kEncode", "JpegDecode", "JpegLsDecode", "RleDecode", "Jpeg2kDecode"},
                       "Ours", "Peer");
  Run("rm -rf " + TempDir());
  benchmark::Shutdown();
  return 0;
}
