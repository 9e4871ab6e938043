// XML parse rate on a 50 MB object-store bucket listing against `xmllint --noout`, in one run, with
// their ratio. Both read the file and build a tree (xmllint its DOM); ours also once from memory.
// The listing goes to $XML_BENCH_DIR (default: the current folder); its size in MB may be changed
// with $XML_BENCH_MB.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "SysUtils/XmlDocument.h"
#include "SysUtils/XmlElement.h"

// Builds a synthetic listing, writes it to a file, and times three ways of parsing it: xmllint as
// a child process, LoadFile on the same file, and Parse on a copy in memory. The benchmarks go
// through Measure, which reports each pass to the library and also adds it to g_totals, from which
// main prints the ratio at the end. The listing must exist and g_fileBytes be set before the
// benchmarks run, and the file is deleted only after them.
extern char** environ;

namespace {

uint64_t ListingBytes() {
  const char* mb = std::getenv("XML_BENCH_MB");
  // Decimal megabytes: with the variable unset this is 50,000,000 bytes.
  return (mb ? std::strtoull(mb, nullptr, 10) : 50) * 1000 * 1000;
}

std::string ListingPath() {
  const char* dir = std::getenv("XML_BENCH_DIR");
  return std::string(dir ? dir : ".") + "/xml_bench_listing.xml";
}

// A listing as an object store answers it, with keys of several shapes (some Chinese, some with
// entities) repeated until the size is reached.
std::string MakeListing() {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<ListBucketResult xmlns=\"http://doc.oss-cn-hangzhou.aliyuncs.com\">\n"
      "  <Name>clinic-images</Name>\n  <Prefix>studies/</Prefix>\n  <Marker></Marker>\n"
      "  <MaxKeys>1000000</MaxKeys>\n  <Delimiter></Delimiter>\n  <IsTruncated>false</IsTruncated>\n";
  const uint64_t target = ListingBytes();
  char entry[1024];
  // Whole entries only, so the text passes the target by less than one entry plus the closing tag.
  for (uint64_t i = 0; text.size() < target; ++i) {
    const char* folder = i % 3 == 0 ? "\xe5\xbc\xa0\xe4\xb8\x89 &amp; \xe6\x9d\x8e\xe5\x9b\x9b" : "1.2.840.113619.2.55.3";
    // The fields vary with i but stay reproducible. For i = 3661 the folder number is 7 and the
    // time 02:01:01; for i = 20000 the size is 524288 + 140000 % 100000 = 564288.
    std::snprintf(entry, sizeof entry,
                  "  <Contents>\n"
                  "    <Key>studies/%s/%llu/CT%06llu.dcm</Key>\n"
                  "    <LastModified>2024-03-18T02:%02llu:%02llu.000Z</LastModified>\n"
                  "    <ETag>&quot;5B3C1A2F9D8E7C6B5A4F3E2D%08llX&quot;</ETag>\n"
                  "    <Type>Normal</Type>\n"
                  "    <Size>%llu</Size>\n"
                  "    <StorageClass>Standard</StorageClass>\n"
                  "  </Contents>\n",
                  folder, static_cast<unsigned long long>(i / 500), static_cast<unsigned long long>(i),
                  static_cast<unsigned long long>(i / 60 % 60), static_cast<unsigned long long>(i % 60),
                  static_cast<unsigned long long>(i), static_cast<unsigned long long>(524288 + i * 7 % 100000));
    text += entry;
  }
  return text + "</ListBucketResult>\n";
}

struct Total {
  double seconds = 0;
  double bytes = 0;
  // Three passes over 50 MB in 0.75 s in total give 200 MB/s. Zero stands for a benchmark that
  // never ran, for instance one filtered out on the command line.
  double MBps() const { return seconds > 0 ? bytes / seconds / 1e6 : 0; }
};
std::map<std::string, Total> g_totals;
double g_fileBytes = 0;

// Takes the time itself and hands it over with SetIterationTime, so a child process is measured on
// the same wall clock as a parse in this process. A body that throws adds nothing to the totals.
template <class Body>
void Measure(benchmark::State& state, const std::string& name, Body body) {
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    body();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(took.count());
    g_totals[name].seconds += took.count();
    g_totals[name].bytes += g_fileBytes;
  }
  state.SetBytesProcessed(static_cast<int64_t>(g_fileBytes) * state.iterations());
}

void BM_Xmllint(benchmark::State& state) {
  Measure(state, "xmllint", [] {
    const std::string path = ListingPath();
    char* argv[] = {const_cast<char*>("xmllint"), const_cast<char*>("--noout"), const_cast<char*>(path.c_str()), nullptr};
    pid_t pid;
    // posix_spawnp returns the error number itself, not -1, so anything but zero is a failure. The
    // start of the process is part of xmllint's time.
    if (posix_spawnp(&pid, "xmllint", nullptr, nullptr, argv, environ) != 0) throw std::runtime_error("cannot start xmllint");
    int status = 0;
    waitpid(pid, &status, 0);
    // The exit code has meaning only after a normal exit, hence the order of the two tests.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("xmllint failed");
  });
}

void BM_LoadFile(benchmark::State& state) {
  Measure(state, "LoadFile", [] {
    LXmlDocument doc;
    if (!doc.LoadFile(AnsiString(ListingPath()))) throw std::runtime_error(doc.ErrorDesc());
    benchmark::DoNotOptimize(doc.FirstChildElement()->LastChild());
  });
}

void BM_ParseInMemory(benchmark::State& state) {
  // Read once, on the first call and before Measure starts its clock, so the figure holds no file
  // access. Being static, the text is usable in the lambda without a capture.
  static const std::string text = [] {
    std::ifstream in(ListingPath(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  Measure(state, "Parse", [] {
    LXmlDocument doc;
    doc.Parse(text.c_str());
    benchmark::DoNotOptimize(doc.FirstChildElement()->LastChild());
  });
}

// UseManualTime makes the library use the times set in Measure; the fixed count keeps each run to
// three passes over the listing.
BENCHMARK(BM_Xmllint)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadFile)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseInMemory)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  {
    // The inner block frees the listing before the benchmarks start, so its memory is not held
    // during them.
    const std::string listing = MakeListing();
    g_fileBytes = static_cast<double>(listing.size());
    std::ofstream(ListingPath(), std::ios::binary).write(listing.data(), static_cast<std::streamsize>(listing.size()));
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::remove(ListingPath().c_str());
  const double ours = g_totals["LoadFile"].MBps();
  const double peer = g_totals["xmllint"].MBps();
  // Both rates are needed for a ratio; above 1 means LoadFile was faster than xmllint.
  if (ours > 0 && peer > 0)
    std::printf("%.1f MB listing: LoadFile %8.1f MB/s   xmllint --noout %8.1f MB/s   ratio %.2f   (parse from memory %.1f MB/s)\n",
                g_fileBytes / 1e6, ours, peer, ours / peer, g_totals["Parse"].MBps());
  return 0;
}
