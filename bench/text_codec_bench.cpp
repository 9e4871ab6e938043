// MB/s of our UTF-8 -> UTF-16 and GB18030 -> UTF-16 conversions against glibc iconv on the same
// large Chinese-heavy text, with the ratio printed at the end (above 1: we are faster).
#include <benchmark/benchmark.h>

#include "RatioReporter.h"
#include <iconv.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>

#include "SysUtils/CodePage.h"
#include "SysUtils/Utf8Codec.h"

namespace {

const std::u16string& SampleText() {
  static const std::u16string text = [] {
    std::mt19937 rng(42);
    std::u16string t;
    t.reserve(8 << 20);
    while (t.size() < (8u << 20)) {
      const unsigned r = rng() % 10;
      if (r < 7) t.push_back(static_cast<char16_t>(0x4E00 + rng() % (0x9FA5 - 0x4E00)));
      else if (r < 9) t.push_back(static_cast<char16_t>(0x20 + rng() % 0x5F));
      else t.push_back(u'\u3002');
    }
    return t;
  }();
  return text;
}

const std::string& Utf8Text() {
  static const std::string bytes = utf8::Encode(SampleText());
  return bytes;
}
const std::string& Gb18030Text() {
  static const std::string bytes = codepage::Encode(codepage::kGB18030, SampleText());
  return bytes;
}

void RunIconv(benchmark::State& state, const char* from, const std::string& input) {
  iconv_t cd = iconv_open("UTF-16LE", from);
  std::u16string out(input.size() + 16, u'\0');
  for (auto _ : state) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(input.data());
    size_t inLeft = input.size();
    char* dst = reinterpret_cast<char*>(out.data());
    size_t dstLeft = out.size() * 2;
    iconv(cd, &in, &inLeft, &dst, &dstLeft);
    benchmark::DoNotOptimize(out.data());
  }
  iconv_close(cd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}

void Ours(benchmark::State& state, uint32_t codePage, const std::string& input) {
  std::u16string out;
  for (auto _ : state) {
    codepage::Decode(codePage, input, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}

void BM_Utf8ToUtf16_Ours(benchmark::State& s) { Ours(s, codepage::kUtf8, Utf8Text()); }
void BM_Utf8ToUtf16_Iconv(benchmark::State& s) { RunIconv(s, "UTF-8", Utf8Text()); }
void BM_Gb18030ToUtf16_Ours(benchmark::State& s) { Ours(s, codepage::kGB18030, Gb18030Text()); }
void BM_Gb18030ToUtf16_Iconv(benchmark::State& s) { RunIconv(s, "GB18030", Gb18030Text()); }
BENCHMARK(BM_Utf8ToUtf16_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Utf8ToUtf16_Iconv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gb18030ToUtf16_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gb18030ToUtf16_Iconv)->Unit(benchmark::kMillisecond);

}  // namespace

RATIO_BENCHMARK_MAIN("bytes_per_second", 1e6, "MB/s", "Ours", "Iconv", "Utf8ToUtf16", "Gb18030ToUtf16")
