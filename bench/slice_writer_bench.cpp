// The upload thread's slice writer over every frame of the native multi-frame source in
// SLICE_BENCH_SOURCE, written into SLICE_BENCH_OUT.
// bench/slice_writer_bench.sh makes the source and prints the ratio against dcmcjpeg +e1.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "DicomSet/DataSetHandle.h"
#include "Strandel/UploadThread.h"

// Times one pass of LUploadThread::ConvertImageToDicom over the frames of a multi-frame data set.
// The source is opened and its pixel data located before the timed loop, so the measurement covers
// the per-frame conversions alone. Each call gets a pointer into the same pixel buffer, which
// belongs to the source's element.
static WideString Wide(const std::string& text) {
  WideString w;
  w.AssignUtf8(text.c_str(), -1);
  return w;
}

static void SliceWriter(benchmark::State& state) {
  const char* sourcePath = std::getenv("SLICE_BENCH_SOURCE");
  const char* out = std::getenv("SLICE_BENCH_OUT");
  if (!sourcePath || !out) {
    state.SkipWithError("SLICE_BENCH_SOURCE and SLICE_BENCH_OUT are not set");
    return;
  }
  dicom::DataSetHandle source(Wide(sourcePath));
  const int32_t frames = source.FindElement(0x00280008)->GetValue().ToInt();
  LDicomElement* pixels = source.FindElement(0x7FE00010);
  const uint8_t* bytes = pixels->GetData();
  // Splits the pixel data evenly: 5,242,880 bytes over 10 frames give 524,288 each. A frame count
  // of zero yields size 0 instead of a division by zero, and the loop below then converts nothing.
  const uint32_t frameSize = frames > 0 ? pixels->GetDataLength() / static_cast<uint32_t>(frames) : 0;
  LJSON request;
  request.LoadUtf8("{}");
  request["tempdir"].SetString(Wide(out));
  // Rows run along x and columns along y, so the slices stack along z: with the 0.2 step, frame 10
  // lies at z = 2.0.
  const LVector<LVariant> orientation = {LVariant(1.0f), LVariant(0.0f), LVariant(0.0f),
                                         LVariant(0.0f), LVariant(1.0f), LVariant(0.0f)};
  for (auto _ : state) {
    for (int32_t k = 0; k < frames; ++k) {
      const WideString path = LUploadThread::ConvertImageToDicom(source, k, LPoint3F(0, 0, 0.2f * k), LPointF(0.2f, 0.2f), orientation,
                                                                 0.2f, -1024, 1, 400, 40, bytes + uint64_t(frameSize) * k, frameSize,
                                                                 request);
      if (path.empty()) state.SkipWithError("a slice was not written");
    }
  }
}
BENCHMARK(SliceWriter)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

BENCHMARK_MAIN();
