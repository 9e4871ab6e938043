// The service exports: the cost of one IJSON_GetString call, and a GET of a large file into a
// memory stream through IHttpClient_GetStream (URL from SERVICE_BENCH_URL; bench/service_exports_bench.sh
// starts nginx and prints the ratio against curl).
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "Strandel/JsonExports.h"
#include "Strandel/ServiceExports.h"
#include "SysUtils/MemoryStream.h"

static void JsonGetString(benchmark::State& state) {
  JsonHandle document = IJson_Open();
  IJson_Load(document, u"{\"name\":\"张三\",\"studyUID\":\"1.2.840.113619.2.55.3.604688119\"}");
  const JsonHandle member = IJSON_Get(document, u"studyUID");
  for (auto _ : state) benchmark::DoNotOptimize(IJSON_GetString(member));
  IJson_Close(document);
}
BENCHMARK(JsonGetString);

static void HttpGetIntoMemoryStream(benchmark::State& state) {
  const char* url = std::getenv("SERVICE_BENCH_URL");
  if (!url) {
    state.SkipWithError("SERVICE_BENCH_URL not set");
    return;
  }
  const HttpHandle client = IHttpClient_Create(url);
  for (auto _ : state) {
    const StreamHandle stream = IMemoryStream_Open();
    if (!IHttpClient_GetStream(client, "", static_cast<LStream*>(static_cast<LMemoryStream*>(stream))))
      state.SkipWithError("GET failed");
    state.SetBytesProcessed(state.bytes_processed() + static_cast<int64_t>(IMemoryStream_Size(stream)));
    IMemoryStream_Close(stream);
  }
  IHttpClient_Destroy(client);
}
BENCHMARK(HttpGetIntoMemoryStream)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

BENCHMARK_MAIN();
