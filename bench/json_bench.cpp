// JSON parse and compact print rates on a 10 MB document. The document is read from
// $JSON_BENCH_FILE when set (bench/json_bench_vs_python.sh hands over the file it also times
// Python's json on), otherwise generated here: upload-queue style records with texts, Chinese
// names, integers, 64-bit identifiers, doubles, booleans and nested arrays.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "SysUtils/JsonNode.h"

namespace {

// Gives the same text on each run of a build, because the xorshift state starts from a constant
// and lives inside the call. Document keeps one copy for the whole process and both benchmarks
// work from it, so parsing and printing are timed on the same data.
std::string GeneratedDocument(size_t targetBytes) {
  uint64_t state = 88172645463325252ull;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  std::string doc = "{\"studies\":[";
  // The size is tested before a record is added, so the text passes the target by at most one
  // record and the closing brackets.
  for (int i = 0; doc.size() < targetBytes; ++i) {
    if (i) doc += ',';
    // The shift clears the top bit, which keeps the identifier within a signed 64-bit integer.
    // Progress runs from 0 to 99.999: a draw of 12345 prints as 12.345000.
    doc += "{\"id\":" + std::to_string(next() >> 1) + ",\"index\":" + std::to_string(i) +
           ",\"patient\":\"\xE5\xBC\xA0\xE4\xB8\x89 " + std::to_string(next() % 100000) + "\"" +
           ",\"uid\":\"1.2.826.0.1.3680043.8." + std::to_string(next() % 1000000000) + "\"" +
           ",\"progress\":" + std::to_string(static_cast<double>(next() % 100000) / 1000.0) +
           ",\"done\":" + ((next() & 1) ? "true" : "false") + ",\"note\":\"line\\nwith \\\"quotes\\\" and \\u00e9\"" +
           ",\"files\":[" + std::to_string(next() % 5000) + "," + std::to_string(next() % 5000) + "," + std::to_string(next() % 5000) +
           "],\"extra\":null}";
  }
  doc += "]}";
  return doc;
}

const std::string& Document() {
  static const std::string doc = [] {
    // A path that cannot be opened yields an empty document, not the generated one.
    if (const char* path = std::getenv("JSON_BENCH_FILE")) {
      std::ifstream in(path, std::ios::binary);
      return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return GeneratedDocument(10u << 20);
  }();
  return doc;
}

void BM_JsonParse(benchmark::State& state) {
  const std::string& doc = Document();
  for (auto _ : state) {
    JsonNode* root = JsonParse(doc.data(), doc.size());
    if (!root) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(root);
    // Freeing the tree is inside the timed loop, so the parse rate includes it.
    JsonDelete(root);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}

void BM_JsonPrint(benchmark::State& state) {
  const std::string& doc = Document();
  JsonNode* root = JsonParse(doc.data(), doc.size());
  size_t printed = 0;
  for (auto _ : state) {
    char* text = JsonPrintUnformatted(root);
    if (!text) state.SkipWithError("print failed");
    // The tree does not change between iterations, so the last length stands for each of them; the
    // rate counts bytes printed, not bytes parsed.
    printed = std::char_traits<char>::length(text);
    std::free(text);
  }
  JsonDelete(root);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * printed));
}

BENCHMARK(BM_JsonParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonPrint)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
