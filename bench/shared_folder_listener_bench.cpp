// The shared-folder listener: one normal-mode tick over 2,000 files (the walk and the settle check
// of every file; then a tick that hands all of them on, with a per-file step that does nothing),
// against a plain walk that only lists and stats the same files; and the CPU the 5 ms fast mode
// takes while the shared folder is empty. Goals: a tick within 3x the plain walk, idle CPU below
// 2 % of one core.
#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "RatioReporter.h"
#include "Strandel/UploadList.h"
#include "SysUtils/Timer.h"

namespace fs = std::filesystem;

namespace {

class BenchList : public LUploadList {
 public:
  BenchList() : LUploadList(nullptr) {}
  ListenerClock::time_point now = ListenerClock::time_point{} + std::chrono::hours(1);
  size_t handed = 0;

 protected:
  SharedFileResult ProcessSharedFile(const WideString&, bool) override {
    ++handed;
    return SharedFileResult::kStored;
  }
  ListenerClock::time_point ListenerNow() const override { return now; }
  void ListenerPause(int64_t) override {}
  bool DeviceImportActive() const override { return false; }
};

WideString Wide(const fs::path& path) {
  WideString text;
  text.AssignUtf8(path.string().c_str(), -1);
  if (!text.empty() && text.back() == u'\0') text.pop_back();
  return text;
}

// 2,000 files of 4 KiB in 20 sub-folders.
fs::path MakeFolder() {
  const fs::path root = fs::temp_directory_path() / "shared_folder_listener_bench";
  fs::remove_all(root);
  const std::string bytes(4096, 'x');
  for (int folder = 0; folder < 20; ++folder) {
    const fs::path sub = root / ("study" + std::to_string(folder));
    fs::create_directories(sub);
    for (int file = 0; file < 100; ++file) std::ofstream(sub / (std::to_string(file) + ".dcm")) << bytes;
  }
  return root;
}

void BM_Tick_Listener(benchmark::State& state) {
  const fs::path root = MakeFolder();
  BenchList list;
  list.Listener().sharedFolder = Wide(root);
  list.OnTimerNor();  // every file seen once: the steady state of a settling folder
  for (auto _ : state) list.OnTimerNor();
  state.SetItemsProcessed(state.iterations() * 2000);
  fs::remove_all(root);
}
BENCHMARK(BM_Tick_Listener)->Unit(benchmark::kMillisecond);

void BM_Tick_PlainWalk(benchmark::State& state) {
  const fs::path root = MakeFolder();
  for (auto _ : state) {
    uintmax_t total = 0;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root))
      if (entry.is_regular_file()) total += fs::file_size(entry.path()) + static_cast<uintmax_t>(fs::last_write_time(entry.path()).time_since_epoch().count() & 1);
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() * 2000);
  fs::remove_all(root);
}
BENCHMARK(BM_Tick_PlainWalk)->Unit(benchmark::kMillisecond);

// A tick at the end of the settle period: all 2,000 files are handed on.
void BM_HandOnTick(benchmark::State& state) {
  const fs::path root = MakeFolder();
  BenchList list;
  list.Listener().sharedFolder = Wide(root);
  for (auto _ : state) {
    state.PauseTiming();
    list.Listener().pendingFiles.clear();
    list.Listener().handledFiles.clear();
    list.OnTimerNor();
    list.now += std::chrono::seconds(4);
    state.ResumeTiming();
    list.OnTimerNor();
  }
  state.SetItemsProcessed(state.iterations() * 2000);
  fs::remove_all(root);
}
BENCHMARK(BM_HandOnTick)->Unit(benchmark::kMillisecond);

double ProcessCpuSeconds() {
  timespec spent{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &spent);
  return static_cast<double>(spent.tv_sec) + static_cast<double>(spent.tv_nsec) / 1e9;
}

// CPU time over wall time, in percent, while the process sleeps for two seconds.
double BusyPercent() {
  const double cpuBefore = ProcessCpuSeconds();
  const auto wallBefore = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
  return 100.0 * (ProcessCpuSeconds() - cpuBefore) / wall;
}

// The fast mode's timer on an empty folder. The ticks read the mode from the upload thread, so
// the process's own background (the upload thread among it) is measured first and taken off.
void BM_FastModeIdleCpu(benchmark::State& state) {
  const fs::path root = fs::temp_directory_path() / "shared_folder_listener_idle";
  fs::create_directories(root);
  BenchList list;
  list.Listener().sharedFolder = Wide(root);
  list.OnTimer();
  double background = 0, listening = 0;
  for (auto _ : state) {
    background = BusyPercent();
    auto* timer = new LTimer(u"ListenDir", &list, 5);
    listening = BusyPercent();
    timer->Stop();
  }
  state.counters["background_percent"] = background;
  state.counters["listener_percent"] = listening - background;
  fs::remove_all(root);
}
BENCHMARK(BM_FastModeIdleCpu)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

RATIO_BENCHMARK_MAIN("items_per_second", 1e3, "k files/s", "Listener", "PlainWalk", "Tick")
