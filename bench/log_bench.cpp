// Log records per second through the file logger, from one thread and from eight, in daily
// (scrambled) and development mode. The reference is the least any per-record file log costs: the
// same bytes appended by open, write and close under one mutex.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include "SysUtils/FileLogger.h"

namespace fs = std::filesystem;

namespace {

// Sets the file logger's two modes against a plain locked append, all writing under one scratch
// folder per process. The folder is made on first use and holds a separate module tree for each
// mode, from which Logger builds its two shared loggers. The benchmark threads write through
// these, RateReporter collects the resulting rates by benchmark name, and main divides them by the
// reference rate of the same thread count.
struct Folder {
  fs::path root;
  Folder() {
    root = fs::temp_directory_path() / ("log_bench_" + std::to_string(::getpid()));
    fs::create_directories(root / "daily/bin");
    fs::create_directories(root / "develop/bin/conf");
    // The temporary stream closes at the end of this statement, so the setting is on disk before a
    // logger is built on this tree.
    std::ofstream(root / "develop/bin/conf/server.ini") << "[server]\r\nDevelop=TRUE\r\n";
  }
  ~Folder() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  WideString Module(const char* mode) const {
    WideString path;
    path.AssignUtf8((root / mode / "bin/bench").string().c_str(), -1);
    // Drops a terminator the conversion may have counted, which would otherwise sit inside any
    // path built from this one.
    if (!path.empty() && path.back() == u'\0') path.pop_back();
    return path;
  }
};

Folder& TheFolder() {
  static Folder folder;
  return folder;
}

LFileLogger& Logger(bool daily) {
  // Building the argument completes the folder first, so at exit the loggers are destroyed before
  // the folder is removed. Static initialisation also lets eight threads arrive here at once.
  static LFileLogger dailyLogger(TheFolder().Module("daily"));
  static LFileLogger developLogger(TheFolder().Module("develop"));
  return daily ? dailyLogger : developLogger;
}

const WideString kText = u"Storage SCP received 1.2.840.10008.5.1.4.1.1.2 from STORESCU, 524288 bytes";

void BM_FileLogger(benchmark::State& state, bool daily) {
  LFileLogger& logger = Logger(daily);
  for (auto _ : state) logger.Write(0, u"LDicomSCPApp::OnDicomStorageEndSCP", kText);
  state.SetItemsProcessed(state.iterations());
}

void BM_DailyFile(benchmark::State& state) { BM_FileLogger(state, true); }
void BM_DevelopmentFile(benchmark::State& state) { BM_FileLogger(state, false); }

void BM_ReferenceAppend(benchmark::State& state) {
  // Static, so that all threads of the run contend for one lock.
  static std::mutex lock;
  const std::string path = (TheFolder().root / "reference.log").string();
  // Built once outside the loop: the reference pays for no formatting.
  const std::u16string line = u"0,2024-01-01 12:00:00,1234,5678,LDicomSCPApp::OnDicomStorageEndSCP," + kText + u"\r\n";
  for (auto _ : state) {
    std::lock_guard<std::mutex> guard(lock);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    benchmark::DoNotOptimize(::write(fd, line.data(), line.size() * 2));
    ::close(fd);
  }
  state.SetItemsProcessed(state.iterations());
}

// Rates come from wall time, which includes waiting for locks. This also puts "/real_time" in the
// name that main looks up.
BENCHMARK(BM_DailyFile)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_DevelopmentFile)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_ReferenceAppend)->Threads(1)->Threads(8)->UseRealTime();

// Keeps each run's rate so the ratios to the reference can be printed after the table.
class RateReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const auto it = run.counters.find("items_per_second");
      // Keys look like "BM_DailyFile/real_time/threads:8"; a later run of the same name replaces
      // the earlier rate.
      if (it != run.counters.end()) rates[run.benchmark_name()] = it->second.value;
    }
  }
  std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* threads : {"1", "8"}) {
    const std::string suffix = std::string("/real_time/threads:") + threads;
    const double reference = reporter.rates["BM_ReferenceAppend" + suffix];
    for (const char* mode : {"BM_DailyFile", "BM_DevelopmentFile"}) {
      const double ours = reporter.rates[mode + suffix];
      // A benchmark left out by a filter reads as 0 from the map, so its line is skipped and
      // nothing is divided by zero.
      if (ours > 0 && reference > 0)
        std::printf("%s, %s thread(s): %.0f records/s, reference append %.0f/s, ratio %.2f\n", mode, threads, ours, reference,
                    ours / reference);
    }
  }
  benchmark::Shutdown();
  return 0;
}
