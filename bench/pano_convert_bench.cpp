// The PointNix converter over the panoramic JPEGs in PANO_BENCH_EXPORT (each with its ".cix" and
// the folder's "ImageInfo.xml"), written into PANO_BENCH_SHARED; PANO_BENCH_LIB holds a copy of
// Faldmere for the monitor's start. bench/pano_convert_bench.sh makes the images and prints the
// ratio against Pillow + img2dcm.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Strandel/MonitorDev.h"

static WideString Wide(const std::string& text) {
  WideString w;
  w.AssignUtf8(text.c_str(), -1);
  return w;
}

static void PointNixPanoramas(benchmark::State& state) {
  const char* exportFolder = std::getenv("PANO_BENCH_EXPORT");
  const char* shared = std::getenv("PANO_BENCH_SHARED");
  const char* lib = std::getenv("PANO_BENCH_LIB");
  if (!exportFolder || !shared || !lib) {
    state.SkipWithError("PANO_BENCH_EXPORT, PANO_BENCH_SHARED and PANO_BENCH_LIB are not set");
    return;
  }
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(exportFolder))
    if (entry.path().extension() == ".jpg") names.push_back(entry.path().filename().string());
  LMonitorDev::SetLibraryFolder(Wide(lib));
  LMonitorDev* monitor = LMonitorDev::GetInstance();
  if (!monitor->Start(Wide(exportFolder), Wide(shared), u"PointNix", false)) {
    state.SkipWithError("the monitor did not start");
    return;
  }
  for (auto _ : state) {
    for (const std::string& name : names)
      if (!monitor->PointNixJpg2Dcm(Wide(exportFolder), Wide(name))) state.SkipWithError("a conversion failed");
  }
  state.counters["images"] = static_cast<double>(names.size());
  LMonitorDev::Shutdown();
}
BENCHMARK(PointNixPanoramas)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

BENCHMARK_MAIN();
