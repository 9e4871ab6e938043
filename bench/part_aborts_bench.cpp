// The waiting listings of partaborts.ini (the uploads in parts of stored objects to list and abort
// once the store answers): noting 1,000 to 8,000 of them one after another, as the workers do while
// the store does not answer the listings, and reading that many back, as the reload does at start.
// Both should take time that grows with the number of listings, not with its square: after the
// table, each prints the time per listing at each count and the ratio of the largest count's to
// the smallest's (about 1 when the time grows linearly, about 8 when it grows with the square).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Strandel/PartAborts.h"
#include "Strandel/QueueFolder.h"
#include "WebService/ObjStorageParam.h"

namespace {

struct QueueFolder {
  QueueFolder() {
    path = std::filesystem::temp_directory_path() / "part_aborts_bench";
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
    const WideString wide((path.string() + "/").c_str());  // plain ASCII temporary path
    SetQueueSources([wide] { return wide; }, {});
  }
  ~QueueFolder() {
    ForgetPartAborts();
    SetQueueSources({}, {});
    std::filesystem::remove_all(path);
  }
  WideString File() const { return WideString((path.string() + "/").c_str()) + kPartAbortsFile; }
  std::filesystem::path path;
};

// The account of the stored objects, and a client whose listing was not answered (not refused).
struct Store {
  Store() {
    account.AccessKey = u"key-id";
    account.AccessSecret = u"secret";
    account.Bucket = u"dicom-test";
    account.Domain = u"http://127.0.0.1:4568";
    account.ObjType = u"AWSS3";
    LObjParam local;
    local.ObjType = u"DEBUG";
    local.LocalPath = WideString(std::filesystem::temp_directory_path().string().c_str()) + u"/";
    unanswered = LObjStorageParam::Create(local);
  }
  LObjParam account;
  std::unique_ptr<LObjStorageParam> unanswered;
};

AnsiString Key(int i) {
  return AnsiString(("56/2/9/60/2.25.95433484978228073151225403941120285443/2.25.2856420478465672521972/2.25." +
                     std::to_string(1000000 + i) + ".dcm")
                        .c_str());
}

void NoteListings(const Store& store, int count) {
  for (int i = 0; i < count; ++i) ListUploadsLater(Key(i), store.account, *store.unanswered->GetClient());
}

void BM_NoteListings(benchmark::State& state) {
  QueueFolder folder;
  Store store;
  const int count = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    ForgetPartAborts();
    std::filesystem::remove(folder.path / "partaborts.ini");
    state.ResumeTiming();
    NoteListings(store, count);
  }
  if (PartAbortsWaiting() != static_cast<size_t>(count)) state.SkipWithError("not every listing waits");
  state.SetComplexityN(count);
  state.counters["per_listing"] = benchmark::Counter(count, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_NoteListings)->Arg(1000)->Arg(2000)->Arg(4000)->Arg(8000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

void BM_ReadListingsBack(benchmark::State& state) {
  QueueFolder folder;
  Store store;
  const int count = static_cast<int>(state.range(0));
  NoteListings(store, count);
  for (auto _ : state) {
    state.PauseTiming();
    ForgetPartAborts();
    state.ResumeTiming();
    LoadPartAborts(folder.File());
  }
  if (PartAbortsWaiting() != static_cast<size_t>(count)) state.SkipWithError("not every listing was read back");
  state.SetComplexityN(count);
  state.counters["per_listing"] = benchmark::Counter(count, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ReadListingsBack)->Arg(1000)->Arg(2000)->Arg(4000)->Arg(8000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

// Google Benchmark's table, then per benchmark the time per listing at each count and how much the
// largest count's exceeds the smallest's.
class GrowthReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.complexity_n <= 0) continue;
      const std::string name = run.benchmark_name().substr(0, run.benchmark_name().find('/'));
      perListing_[name][run.complexity_n] = run.GetAdjustedRealTime() / static_cast<double>(run.complexity_n);
    }
  }
  void PrintGrowth() const {
    for (const auto& [name, byCount] : perListing_) {
      std::printf("%s, time per listing:", name.c_str());
      for (const auto& [count, each] : byCount) std::printf("  %lld: %.1f us", static_cast<long long>(count), each * 1000.0);
      const double ratio = byCount.rbegin()->second / byCount.begin()->second;
      std::printf("\n  %lld listings take %.2f times as long each as %lld: %s\n", static_cast<long long>(byCount.rbegin()->first),
                  ratio, static_cast<long long>(byCount.begin()->first),
                  ratio < 2.0 ? "the time grows linearly" : "the time grows faster than the count");
    }
  }

 private:
  std::map<std::string, std::map<int64_t, double>> perListing_;  // milliseconds
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  GrowthReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintGrowth();
  return 0;
}
