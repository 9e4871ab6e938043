// Names per second of our Specific Character Set decoding of one million short person names
// ("family^given=ideographic^ideographic"), stored in GB18030, in UTF-8 and in ISO 2022 with
// JIS X 0208 (read through its escape sequences; ideographs JIS lacks are stored as '?'), against
// glibc iconv converting the same bytes (plain conversion, no component handling), with the ratio printed at
// the end (above 1: we are faster).
#include <benchmark/benchmark.h>

#include "RatioReporter.h"
#include <iconv.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "DicomSet/CharacterSet.h"
#include "SysUtils/CodePage.h"
#include "SysUtils/StringList.h"

namespace {

constexpr size_t kNames = 1000000;

// The fixed seed makes each call return the same names, so the encodings made by Stored() hold the
// same text. A name has 13 or 14 UTF-16 units: ten for "Wang^Xiao=", one ideograph, "^" and one or
// two more.
std::vector<std::u16string> MakeNames() {
  std::mt19937 rng(7);
  std::vector<std::u16string> names;
  names.reserve(kNames);
  // Gives 0x4E00 to 0x9FA4, all within the basic plane, so one char16_t holds each without
  // surrogates.
  const auto ideograph = [&] { return static_cast<char16_t>(0x4E00 + rng() % (0x9FA5 - 0x4E00)); };
  for (size_t i = 0; i < kNames; ++i) {
    std::u16string name = u"Wang^Xiao=";
    name += ideograph();
    name += u'^';
    for (unsigned k = 1 + rng() % 2; k > 0; --k) name += ideograph();
    names.push_back(name);
  }
  return names;
}

// Encodes once per code page. Both benchmarks of a pair call this before their loops, so they read
// identical bytes and the encoding is not timed. The returned reference stays valid when other
// code pages are added to the map.
const std::vector<std::string>& Stored(uint32_t codePage) {
  static std::map<uint32_t, std::vector<std::string>> cache;
  auto it = cache.find(codePage);
  if (it != cache.end()) return it->second;
  std::vector<std::string> stored;
  for (const auto& name : MakeNames()) stored.push_back(codepage::Encode(codePage, name));
  return cache.emplace(codePage, std::move(stored)).first->second;
}

void Ours(benchmark::State& state, uint32_t codePage, const char16_t* term) {
  const auto& names = Stored(codePage);
  LStringList terms;
  terms.Add(term);
  // Kept outside the loop, so the same string object receives each of the decoded names.
  WideString value;
  for (auto _ : state) {
    for (const auto& bytes : names) {
      dicom::DecodeCharsetValue(terms, bytes.data(), static_cast<uint32_t>(bytes.size()), value);
      benchmark::DoNotOptimize(value.data());
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * names.size()));
}

void Iconv(benchmark::State& state, uint32_t codePage, const char* name) {
  const auto& names = Stored(codePage);
  iconv_t cd = iconv_open("UTF-16LE", name);
  // 64 units are ample for names of at most 14.
  std::u16string out(64, u'\0');
  for (auto _ : state) {
    for (const auto& bytes : names) {
      // Returns the converter to its initial shift state, so that an escape sequence in one
      // ISO-2022-JP name cannot affect the next.
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      // iconv advances the pointers and lowers the counts it is given, so all four are set afresh
      // for each name.
      char* in = const_cast<char*>(bytes.data());
      size_t inLeft = bytes.size();
      char* dst = reinterpret_cast<char*>(out.data());
      // iconv counts the space left in bytes, two for each UTF-16 unit.
      size_t dstLeft = out.size() * 2;
      iconv(cd, &in, &inLeft, &dst, &dstLeft);
      benchmark::DoNotOptimize(out.data());
    }
  }
  iconv_close(cd);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * names.size()));
}

// In each pair the code page selects the stored bytes; our side is then told the DICOM term and
// iconv its own name for the same encoding.
void BM_Gb18030Names_Ours(benchmark::State& s) { Ours(s, codepage::kGB18030, u"GB18030"); }
void BM_Gb18030Names_Iconv(benchmark::State& s) { Iconv(s, codepage::kGB18030, "GB18030"); }
void BM_Utf8Names_Ours(benchmark::State& s) { Ours(s, codepage::kUtf8, u"ISO_IR 192"); }
void BM_Utf8Names_Iconv(benchmark::State& s) { Iconv(s, codepage::kUtf8, "UTF-8"); }
void BM_JisNames_Ours(benchmark::State& s) { Ours(s, 50220, u"ISO 2022 IR 87"); }
void BM_JisNames_Iconv(benchmark::State& s) { Iconv(s, 50220, "ISO-2022-JP"); }
BENCHMARK(BM_Gb18030Names_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gb18030Names_Iconv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Utf8Names_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Utf8Names_Iconv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JisNames_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JisNames_Iconv)->Unit(benchmark::kMillisecond);

}  // namespace

// The pair names have to match the middle of the registered names. Rates are divided by 1e6, so
// 2,500,000 names a second prints as 2.50.
RATIO_BENCHMARK_MAIN("items_per_second", 1e6, "M names/s", "Ours", "Iconv", "Gb18030Names", "Utf8Names", "JisNames")
