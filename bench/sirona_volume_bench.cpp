// The Sirona CT converter over the volume export in SIRONA_BENCH_EXPORT (parent folder with the
// exam and container files, "VOL/" with the parameter file and the ".dat" slices), written into
// SIRONA_BENCH_SHARED; SIRONA_BENCH_LIB holds a copy of Faldmere for the monitor's start. Reports
// the process's peak resident size. bench/sirona_volume_bench.sh makes the volumes and prints the
// ratio against dcmcjpeg +e1.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <string>

#include "Strandel/MonitorDev.h"

static WideString Wide(const std::string& text) {
  WideString w;
  w.AssignUtf8(text.c_str(), -1);
  return w;
}

static void SironaVolume(benchmark::State& state) {
  const char* exportFolder = std::getenv("SIRONA_BENCH_EXPORT");
  const char* shared = std::getenv("SIRONA_BENCH_SHARED");
  const char* lib = std::getenv("SIRONA_BENCH_LIB");
  if (!exportFolder || !shared || !lib) {
    state.SkipWithError("SIRONA_BENCH_EXPORT, SIRONA_BENCH_SHARED and SIRONA_BENCH_LIB are not set");
    return;
  }
  LMonitorDev::SetLibraryFolder(Wide(lib));
  LMonitorDev* monitor = LMonitorDev::GetInstance();
  if (!monitor->Start(Wide(exportFolder), Wide(shared), u"Sirona(SIDEXIS XG 2.56)", false)) {
    state.SkipWithError("the monitor did not start");
    return;
  }
  const AnsiString folder(Wide(std::string(exportFolder) + "/VOL/"));
  for (auto _ : state)
    if (!monitor->SironaCT2Dcm(folder, "EXAM1_VOL_7.xml", false)) state.SkipWithError("the conversion failed");
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_mb"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
  LMonitorDev::Shutdown();
}
BENCHMARK(SironaVolume)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

BENCHMARK_MAIN();
