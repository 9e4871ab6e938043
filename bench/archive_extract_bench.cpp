// In-process extraction of the ZIP named by ARCHIVE_BENCH_ZIP into ARCHIVE_BENCH_OUT;
// bench/archive_extract_bench.sh makes a 400-entry, 200 MB archive and prints the ratio against
// `unzip -qo`.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "ArchiveExtract.h"

static void ExtractZip(benchmark::State& state) {
  const char* zip = std::getenv("ARCHIVE_BENCH_ZIP");
  const char* out = std::getenv("ARCHIVE_BENCH_OUT");
  if (!zip || !out) {
    state.SkipWithError("ARCHIVE_BENCH_ZIP and ARCHIVE_BENCH_OUT are not set");
    return;
  }
  WideString archive, destination;
  archive.AssignUtf8(zip, -1);
  destination.AssignUtf8(out, -1);
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove_all(out);
    state.ResumeTiming();
    if (ExtractArchive(archive, destination) != LExtraction::kExtracted) state.SkipWithError("extraction failed");
  }
}
BENCHMARK(ExtractZip)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

BENCHMARK_MAIN();
