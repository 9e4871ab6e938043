// MB/s of our text conversions against glibc iconv on the same large Chinese-heavy text (with a
// few four-byte GB18030 characters of CJK Extensions A and B), both sides in this one process,
// with the ratios printed at the end (above 1: we are faster). Rates count input bytes.
// The Gb18030_<n>MB pairs decode texts of growing size: equal ratios mean our decoding grows
// linearly, as iconv's does. peak_MB is the largest buffer memory each side holds at once.
#include <benchmark/benchmark.h>

#include "RatioReporter.h"
#include <iconv.h>

#include <map>
#include <memory>
#include <random>
#include <string>

#include "SysUtils/CodePage.h"
#include "SysUtils/Utf8Codec.h"

namespace {

// Chinese text with ASCII, punctuation and one four-byte character in about every 200.
std::u16string MakeText(size_t units, unsigned seed) {
  std::mt19937 rng(seed);
  std::u16string t;
  t.reserve(units + 2);
  while (t.size() < units) {
    const unsigned r = rng() % 1000;
    if (r < 700) t.push_back(static_cast<char16_t>(0x4E00 + rng() % (0x9FA5 - 0x4E00)));
    else if (r < 900) t.push_back(static_cast<char16_t>(0x20 + rng() % 0x5F));
    else if (r < 995) t.push_back(u'\u3002');
    else if (r < 998) t.push_back(static_cast<char16_t>(0x3400 + rng() % (0x4DB5 - 0x3400)));  // Extension A
    else {
      const uint32_t cp = 0x20000 + rng() % 0xA6D6;  // Extension B
      t.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      t.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    }
  }
  return t;
}

const std::u16string& SampleText() {
  static const std::u16string text = MakeText(8u << 20, 42);
  return text;
}
const std::string& Utf8Text() {
  static const std::string bytes = utf8::Encode(SampleText());
  return bytes;
}
const std::string& Utf16Text() {
  static const std::string bytes(reinterpret_cast<const char*>(SampleText().data()), SampleText().size() * 2);
  return bytes;
}
const std::string& Gb18030Text() {
  static const std::string bytes = codepage::Encode(codepage::kGB18030, SampleText());
  return bytes;
}
// GB18030 text of about megabytes MB.
const std::string& Gb18030OfSize(int megabytes) {
  static std::map<int, std::string> texts;
  auto& text = texts[megabytes];
  if (text.empty()) text = codepage::Encode(codepage::kGB18030, MakeText(static_cast<size_t>(megabytes) << 19, 7));
  return text;
}

void Done(benchmark::State& state, size_t inputBytes, size_t peakBytes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * inputBytes));
  state.counters["peak_MB"] = static_cast<double>(peakBytes) / 1e6;
}

// iconv over the whole input into a fresh output buffer of outBytes (not zero-filled), as a
// caller converting a text would.
void RunIconv(benchmark::State& state, const char* to, const char* from, const std::string& input, size_t outBytes) {
  iconv_t cd = iconv_open(to, from);
  for (auto _ : state) {
    std::unique_ptr<char[]> out(new char[outBytes]);
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(input.data());
    size_t inLeft = input.size();
    char* dst = out.get();
    size_t dstLeft = outBytes;
    iconv(cd, &in, &inLeft, &dst, &dstLeft);
    if (inLeft != 0) state.SkipWithError("iconv stopped early");
    benchmark::DoNotOptimize(out.get());
  }
  iconv_close(cd);
  Done(state, input.size(), outBytes);
}

// Each conversion into a fresh result, as callers get it.
void DecodeOurs(benchmark::State& state, uint32_t codePage, const std::string& input) {
  size_t peak = 0;
  for (auto _ : state) {
    std::u16string out;
    codepage::Decode(codePage, input, out);
    peak = out.capacity() * 2;
    benchmark::DoNotOptimize(out.data());
  }
  Done(state, input.size(), peak);
}

void EncodeOurs(benchmark::State& state, uint32_t codePage, const std::u16string& text) {
  size_t peak = 0;
  for (auto _ : state) {
    std::string out;
    codepage::Encode(codePage, text, out);
    peak = out.capacity();
    benchmark::DoNotOptimize(out.data());
  }
  Done(state, text.size() * 2, peak);
}

void BM_Utf8ToUtf16_Ours(benchmark::State& s) { DecodeOurs(s, codepage::kUtf8, Utf8Text()); }
void BM_Utf8ToUtf16_Iconv(benchmark::State& s) { RunIconv(s, "UTF-16LE", "UTF-8", Utf8Text(), Utf8Text().size() * 2 + 16); }
void BM_Utf16ToUtf8_Ours(benchmark::State& s) { EncodeOurs(s, codepage::kUtf8, SampleText()); }
void BM_Utf16ToUtf8_Iconv(benchmark::State& s) { RunIconv(s, "UTF-8", "UTF-16LE", Utf16Text(), Utf16Text().size() * 2 + 16); }
void BM_Gb18030ToUtf16_Ours(benchmark::State& s) { DecodeOurs(s, codepage::kGB18030, Gb18030Text()); }
void BM_Gb18030ToUtf16_Iconv(benchmark::State& s) { RunIconv(s, "UTF-16LE", "GB18030", Gb18030Text(), Gb18030Text().size() * 2 + 16); }
void BM_Utf16ToGb18030_Ours(benchmark::State& s) { EncodeOurs(s, codepage::kGB18030, SampleText()); }
void BM_Utf16ToGb18030_Iconv(benchmark::State& s) { RunIconv(s, "GB18030", "UTF-16LE", Utf16Text(), Utf16Text().size() * 2 + 16); }

// UTF-8 to GB18030 as the system does it (through UTF-16, as the string classes convert)
// against iconv's direct conversion.
void BM_Utf8ToGb18030_Ours(benchmark::State& state) {
  size_t peak = 0;
  for (auto _ : state) {
    std::u16string wide;
    codepage::Decode(codepage::kUtf8, Utf8Text(), wide);
    std::string out;
    codepage::Encode(codepage::kGB18030, wide, out);
    peak = wide.capacity() * 2 + out.capacity();
    benchmark::DoNotOptimize(out.data());
  }
  Done(state, Utf8Text().size(), peak);
}
void BM_Utf8ToGb18030_Iconv(benchmark::State& s) { RunIconv(s, "GB18030", "UTF-8", Utf8Text(), Utf8Text().size() + 16); }

template <int MB>
void BM_Gb18030Size_Ours(benchmark::State& s) {
  DecodeOurs(s, codepage::kGB18030, Gb18030OfSize(MB));
}
template <int MB>
void BM_Gb18030Size_Iconv(benchmark::State& s) {
  RunIconv(s, "UTF-16LE", "GB18030", Gb18030OfSize(MB), Gb18030OfSize(MB).size() * 2 + 16);
}

BENCHMARK(BM_Utf8ToUtf16_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Utf8ToUtf16_Iconv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Utf16ToUtf8_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Utf16ToUtf8_Iconv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gb18030ToUtf16_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gb18030ToUtf16_Iconv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Utf16ToGb18030_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Utf16ToGb18030_Iconv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Utf8ToGb18030_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Utf8ToGb18030_Iconv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gb18030Size_Ours<2>)->Name("BM_Gb18030_2MB_Ours")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gb18030Size_Iconv<2>)->Name("BM_Gb18030_2MB_Iconv")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gb18030Size_Ours<8>)->Name("BM_Gb18030_8MB_Ours")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gb18030Size_Iconv<8>)->Name("BM_Gb18030_8MB_Iconv")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gb18030Size_Ours<32>)->Name("BM_Gb18030_32MB_Ours")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gb18030Size_Iconv<32>)->Name("BM_Gb18030_32MB_Iconv")->Unit(benchmark::kMillisecond);

}  // namespace

RATIO_BENCHMARK_MAIN("bytes_per_second", 1e6, "MB/s", "Ours", "Iconv", "Utf8ToUtf16", "Utf16ToUtf8", "Gb18030ToUtf16", "Utf16ToGb18030",
                     "Utf8ToGb18030", "Gb18030_2MB", "Gb18030_8MB", "Gb18030_32MB")
