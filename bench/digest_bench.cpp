// MB/s of our HMAC-SHA1 and Base64 encoding against OpenSSL's libcrypto (HMAC with EVP_sha1,
// EVP_EncodeBlock) on the same data, both sides in this one process, with the ratios printed at
// the end (above 1: we are faster). OpenSSL uses the processor's SHA instructions where it has
// them; ours is the portable written algorithm.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "RatioReporter.h"
#include "SysUtils/HmacSha1.h"
#include "SysUtils/Strings.h"

namespace {

const std::string& Data() {
  static const std::string data = [] {
    std::mt19937_64 rng(11);
    std::string d(48u << 20, '\0');
    for (size_t i = 0; i + 8 <= d.size(); i += 8) {
      const uint64_t v = rng();
      std::memcpy(d.data() + i, &v, 8);
    }
    return d;
  }();
  return data;
}

const std::string kKey = "a signing key of some length";

void BM_HmacSha1_Ours(benchmark::State& state) {
  const AnsiString data(Data().data(), Data().size());
  for (auto _ : state) benchmark::DoNotOptimize(HmacSha1(AnsiString(kKey.c_str()), data));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Data().size()));
}

void BM_HmacSha1_OpenSsl(benchmark::State& state) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  for (auto _ : state) {
    HMAC(EVP_sha1(), kKey.data(), static_cast<int>(kKey.size()), reinterpret_cast<const unsigned char*>(Data().data()), Data().size(),
         digest, &length);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Data().size()));
}

void BM_Base64Encode_Ours(benchmark::State& state) {
  const AnsiString data(Data().data(), Data().size());
  for (auto _ : state) benchmark::DoNotOptimize(data.Base64Encode());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Data().size()));
}

void BM_Base64Encode_OpenSsl(benchmark::State& state) {
  for (auto _ : state) {
    // A fresh result each time, as ours makes one.
    std::unique_ptr<unsigned char[]> out(new unsigned char[(Data().size() + 2) / 3 * 4 + 1]);
    EVP_EncodeBlock(out.get(), reinterpret_cast<const unsigned char*>(Data().data()), static_cast<int>(Data().size()));
    benchmark::DoNotOptimize(out.get());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Data().size()));
}

BENCHMARK(BM_HmacSha1_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HmacSha1_OpenSsl)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Base64Encode_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Base64Encode_OpenSsl)->Unit(benchmark::kMillisecond);

}  // namespace

RATIO_BENCHMARK_MAIN("bytes_per_second", 1e6, "MB/s", "Ours", "OpenSsl", "HmacSha1", "Base64Encode")
