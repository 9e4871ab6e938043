// Shared by the benchmarks that time us against a peer in the same run: prints Google Benchmark's
// usual table, then one line per pair of runs named BM_<pair>_<ours> and BM_<pair>_<peer> with
// both rates and their ratio (above 1: we are faster).
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // counter: "bytes_per_second" or "items_per_second"; scale and unit say how to print it.
  RatioReporter(const char* counter, double scale, const char* unit) : counter_(counter), scale_(scale), unit_(unit) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      auto it = run.counters.find(counter_);
      // Options such as /real_time or /iterations:1 follow the name after a slash.
      const std::string name = run.benchmark_name();
      if (it != run.counters.end()) rates_[name.substr(0, name.find('/'))] = it->second;
    }
  }

  void PrintRatios(std::initializer_list<const char*> pairs, const char* ours, const char* peer) {
    for (const char* pair : pairs) {
      const std::string name(pair);
      const double a = rates_["BM_" + name + "_" + ours], b = rates_["BM_" + name + "_" + peer];
      if (a > 0 && b > 0)
        std::printf("%-16s %s %8.2f %s  %s %8.2f %s  ratio %.2f\n", pair, ours, a / scale_, unit_, peer, b / scale_, unit_, a / b);
    }
  }

 private:
  std::string counter_;
  double scale_;
  const char* unit_;
  std::map<std::string, double> rates_;
};

// main() of such a benchmark: runs everything, then prints the ratio lines.
#define RATIO_BENCHMARK_MAIN(counter, scale, unit, ours, peer, ...) \
  int main(int argc, char** argv) {                                 \
    benchmark::Initialize(&argc, argv);                             \
    RatioReporter reporter(counter, scale, unit);                   \
    benchmark::RunSpecifiedBenchmarks(&reporter);                   \
    reporter.PrintRatios({__VA_ARGS__}, ours, peer);                \
    return 0;                                                       \
  }
