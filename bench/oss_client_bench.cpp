// Upload throughput of the OSS client to the OSS fake against `curl -T` of the same files to the
// same fake, in one run: 1000 files of 500 KB (one signed PUT each, plus the client's existence
// check) and 5 files of 20 MB (multipart for the client, one PUT each for curl). Started by
// bench/oss_client_bench.sh, which brings up the fake and writes the files.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "RatioReporter.h"
#include "SysUtils/MemoryStream.h"
#include "WebService/HttpClient.h"
#include "WebService/OSSClient.h"

namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::string Host() { return Env("OSS_BUCKET") + "." + Env("OSS_DOMAIN"); }

void Setup() {
  LHttpClient::SetCaFile(Env("OSS_CA"));
  LHttpClient::SetConnectTo(Host() + ":443:127.0.0.1:" + Env("OSS_PORT"));
}

void Ours(benchmark::State& state, const char* set, int count, uint64_t size) {
  if (Env("OSS_PORT").empty()) return state.SkipWithError("run bench/oss_client_bench.sh");
  Setup();
  LOSSClient client(Env("OSS_DOMAIN"), Env("OSS_BUCKET"), Env("OSS_KEY_ID"), Env("OSS_SECRET"));
  for (auto _ : state) {
    for (int i = 0; i < count; ++i) {
      LMemoryStream file;
      file.LoadFromFile(WideString(AnsiString(Env("BENCH_SCRATCH") + "/" + set + "/" + std::to_string(i) + ".bin")));
      if (!client.PutStream(WideString(AnsiString(std::string("ours/") + set + "/" + std::to_string(i))), &file, nullptr))
        return state.SkipWithError("upload failed");
    }
  }
  state.SetBytesProcessed(state.iterations() * count * size);
}

void Curl(benchmark::State& state, const char* set, int count, uint64_t size) {
  if (Env("OSS_PORT").empty()) return state.SkipWithError("run bench/oss_client_bench.sh");
  const std::string config = Env("BENCH_SCRATCH") + "/" + set + ".curl";
  {
    std::ofstream out(config);
    for (int i = 0; i < count; ++i)
      out << "upload-file = \"" << Env("BENCH_SCRATCH") << "/" << set << "/" << i << ".bin\"\nurl = \"https://" << Host() << "/curl/" << set
          << "/" << i << "\"\n";
  }
  const std::string command = "curl -sf -o /dev/null --cacert " + Env("OSS_CA") + " --connect-to " + Host() + ":443:127.0.0.1:" +
                              Env("OSS_PORT") + " -K " + config;
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) return state.SkipWithError("curl failed");
  state.SetBytesProcessed(state.iterations() * count * size);
}

void BM_small_ours(benchmark::State& state) { Ours(state, "small", 1000, 500 * 1024); }
void BM_small_curl(benchmark::State& state) { Curl(state, "small", 1000, 500 * 1024); }
void BM_large_ours(benchmark::State& state) { Ours(state, "large", 5, 20 << 20); }
void BM_large_curl(benchmark::State& state) { Curl(state, "large", 5, 20 << 20); }

BENCHMARK(BM_small_ours)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_small_curl)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_large_ours)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_large_curl)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

RATIO_BENCHMARK_MAIN("bytes_per_second", 1048576.0, "MB/s", "ours", "curl", "small", "large")
