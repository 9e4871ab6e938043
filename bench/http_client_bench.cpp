// The HTTP client against the curl command line on the same nginx, in one run: small POSTs per
// second over one connection, and MB/s of ranged GETs (10 MB ranges) of a 200 MB file. Started by
// bench/http_client_bench.sh, which brings up nginx and passes its address in HTTP_BASE.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "RatioReporter.h"
#include "SysUtils/Stream.h"
#include "WebService/HttpClient.h"

namespace {

// Drives the same POSTs and ranged downloads through LHttpClient and through a curl process, and
// compares the rates. Ours loops over the requests in this process, while the curl benchmarks
// write all requests of an iteration into one config file and start curl once. Without a server
// address from Base() each benchmark skips itself. main() runs the two groups separately, because
// each has its own unit, and prints both ratios at the end.
constexpr int kPosts = 1000;
constexpr uint64_t kFileSize = 200ull << 20;
// The file size is a multiple of this, so the ranges cover it exactly: 200 / 10 = 20 requests.
constexpr uint64_t kPiece = 10ull << 20;

std::string Base() {
  const char* base = std::getenv("HTTP_BASE");
  // An empty string means the variable is not set; the benchmarks test for that before they build
  // a URL.
  return base ? base : "";
}

// Takes every byte and keeps none, so both sides only pay for the transfer.
class DiscardStream : public LStream {
 public:
  uint64_t GetPosition() override { return position_; }
  void SetPosition(uint64_t position) override { position_ = position; }
  uint64_t GetSize() override { return position_; }
  void SetSize(uint64_t size) override { position_ = size; }
  uint32_t Read(void*, uint32_t) override { return 0; }
  uint32_t Write(const void*, uint32_t count) override {
    // The position doubles as the size, so after a download GetSize() is the number of bytes
    // received.
    position_ += count;
    return count;
  }
  int32_t StreamType() override { return kMemoryStreamType; }

 private:
  uint64_t position_ = 0;
};

bool RunCurl(const std::string& config) {
  const std::string path = std::string(std::getenv("BENCH_SCRATCH")) + "/curl.conf";
  // The temporary stream is closed at the end of this statement, so the config is completely
  // written before curl reads it. BENCH_SCRATCH must name an existing folder.
  std::ofstream(path) << config;
  return std::system(("curl -s -K " + path + " > /dev/null").c_str()) == 0;
}

void BM_post_ours(benchmark::State& state) {
  if (Base().empty()) return state.SkipWithError("HTTP_BASE not set: run bench/http_client_bench.sh");
  for (auto _ : state) {
    // A new client for each iteration, so its set-up is timed once per 1000 POSTs, as curl's
    // start-up is.
    LHttpClient client(Base() + "/post");
    for (int i = 0; i < kPosts; ++i)
      if (client.PostAnsi("x") != "ok\n") return state.SkipWithError("POST failed");
  }
  state.SetItemsProcessed(state.iterations() * kPosts);
}

void BM_post_curl(benchmark::State& state) {
  if (Base().empty()) return state.SkipWithError("HTTP_BASE not set");
  // One data line serves all the URLs that follow, as they belong to the same group of options.
  std::string config = "data = \"x\"\n";
  for (int i = 0; i < kPosts; ++i) config += "url = \"" + Base() + "/post\"\n";
  for (auto _ : state)
    if (!RunCurl(config)) return state.SkipWithError("curl failed");
  state.SetItemsProcessed(state.iterations() * kPosts);
}

void BM_range_ours(benchmark::State& state) {
  if (Base().empty()) return state.SkipWithError("HTTP_BASE not set");
  for (auto _ : state) {
    LHttpClient client(Base() + "/big.bin");
    DiscardStream out;
    // Range ends are inclusive, hence the - 1: the first piece is 0 to 10485759, the last
    // 199229440 to 209715199.
    for (uint64_t from = 0; from < kFileSize; from += kPiece)
      if (!client.GetStream(u"", from, from + kPiece - 1, &out)) return state.SkipWithError("GET failed");
    // Catches pieces that were accepted but did not add up to the whole file.
    if (out.GetSize() != kFileSize) return state.SkipWithError("short download");
  }
  state.SetBytesProcessed(state.iterations() * kFileSize);
}

void BM_range_curl(benchmark::State& state) {
  if (Base().empty()) return state.SkipWithError("HTTP_BASE not set");
  std::string config;
  for (uint64_t from = 0; from < kFileSize; from += kPiece) {
    // "next" starts a new group of options in curl, so each URL gets its own range and output. The
    // first group needs none before it.
    if (from) config += "next\n";
    config += "url = \"" + Base() + "/big.bin\"\nrange = \"" + std::to_string(from) + "-" + std::to_string(from + kPiece - 1) +
              "\"\noutput = \"/dev/null\"\n";
  }
  for (auto _ : state)
    if (!RunCurl(config)) return state.SkipWithError("curl failed");
  state.SetBytesProcessed(state.iterations() * kFileSize);
}

// Wall-clock time, since curl's work happens in another process and ours waits on the network.
BENCHMARK(BM_post_ours)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_post_curl)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_range_ours)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_range_curl)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter posts("items_per_second", 1.0, "POST/s");
  // The name passed here selects the group, so a benchmark must begin with BM_post or BM_range to
  // be run.
  benchmark::RunSpecifiedBenchmarks(&posts, "BM_post");
  RatioReporter ranges("bytes_per_second", 1048576.0, "MB/s");
  benchmark::RunSpecifiedBenchmarks(&ranges, "BM_range");
  posts.PrintRatios({"post"}, "ours", "curl");
  ranges.PrintRatios({"range"}, "ours", "curl");
  return 0;
}
