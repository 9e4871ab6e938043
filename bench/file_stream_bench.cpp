// LFileStream read and write rates on a 1 GiB file against dd with 64 KiB blocks, in one run, with
// their ratio. The file goes to $FILE_STREAM_BENCH_DIR (default: the current folder); its size in
// MiB may be changed with $FILE_STREAM_BENCH_MB.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "SysUtils/FileStream.h"

// Times whole-file writes and reads by LFileStream and by a dd child process on one shared path.
// Each benchmark hands its work to Measure(), which clocks it, reports the time to the library and
// adds it to g_totals under a name. main() runs the benchmarks, deletes the file and then computes
// the ratios from g_totals. The write benchmarks must come before the reads, which open the file
// the writes left behind.
extern char** environ;

namespace {

// Must stay 1 MiB: the write loop makes one call per MiB of FileMiB(), so another value would
// change the file's size but not the byte count reported.
constexpr uint32_t kCallSize = 1 << 20;  // bytes per Read/Write call of ours

uint64_t FileMiB() {
  const char* mb = std::getenv("FILE_STREAM_BENCH_MB");
  return mb ? std::strtoull(mb, nullptr, 10) : 1024;
}

std::string FilePath() {
  const char* dir = std::getenv("FILE_STREAM_BENCH_DIR");
  return std::string(dir ? dir : ".") + "/file_stream_bench.dat";
}

WideString WidePath() {
  WideString w;
  const std::string p = FilePath();
  w.AssignUtf8(p.data(), static_cast<int32_t>(p.size()));
  return w;
}

// Seconds and bytes summed over the iterations of each measurement.
struct Total {
  double seconds = 0;
  double bytes = 0;
  // Millions of bytes, not MiB: 3 GiB in 1.5 s gives 3221225472 / 1.5 / 1e6 = 2147.5. With no time
  // recorded the result is 0, which main() takes as "not measured".
  double MBps() const { return seconds > 0 ? bytes / seconds / 1e6 : 0; }
};
// The keys are "write" or "read" followed by " LFileStream" or " dd"; main() builds the same
// strings to look them up.
std::map<std::string, Total> g_totals;

void RunDd(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  // The pointers refer to the strings in args, which outlive the child's start. The cast is there
  // because the spawn call takes char* elements, and the list must end with a null pointer.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  // posix_spawnp searches PATH for dd and returns an error number directly, so any value but 0 is
  // a failure.
  if (posix_spawnp(&pid, "dd", nullptr, nullptr, argv.data(), environ) != 0) throw std::runtime_error("cannot start dd");
  int status = 0;
  // Waiting here puts dd's whole life, start-up included, inside the time Measure() takes.
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("dd failed");
}

template <class Body>
void Measure(benchmark::State& state, const std::string& name, Body body) {
  // MiB to bytes: 1024 << 20 is 1073741824.
  const double bytes = static_cast<double>(FileMiB() << 20);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    body();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    // The benchmarks are registered with UseManualTime, so this value is the time the library
    // reports.
    state.SetIterationTime(took.count());
    g_totals[name].seconds += took.count();
    g_totals[name].bytes += bytes;
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
}

void BM_LFileStreamWrite(benchmark::State& state) {
  std::vector<char> buffer(kCallSize, 'w');
  Measure(state, "write LFileStream", [&] {
    LFileStream file(WidePath(), CFile::modeCreate | CFile::modeWrite);
    for (uint64_t i = 0; i < FileMiB(); ++i) file.Write(buffer.data(), kCallSize);
    // Closing is part of the timed body, as dd also closes its output before it exits.
    file.Close();
  });
}

void BM_DdWrite(benchmark::State& state) {
  Measure(state, "write dd", [] {
    // 16 blocks of 64 KiB make one MiB, so the default 1024 MiB needs count=16384.
    RunDd({"dd", "if=/dev/zero", "of=" + FilePath(), "bs=64k", "count=" + std::to_string(FileMiB() * 16), "status=none"});
  });
}

void BM_LFileStreamRead(benchmark::State& state) {
  std::vector<char> buffer(kCallSize);
  Measure(state, "read LFileStream", [&] {
    LFileStream file(WidePath(), CFile::modeRead);
    // The first call that returns less than a full buffer ends the loop. The file is a whole
    // number of MiB, so that is the call made at its end.
    while (file.Read(buffer.data(), kCallSize) == kCallSize) {
    }
  });
}

void BM_DdRead(benchmark::State& state) {
  Measure(state, "read dd", [] { RunDd({"dd", "if=" + FilePath(), "of=/dev/null", "bs=64k", "status=none"}); });
}

// Writes alternate so both writers meet the same file-system state; reads follow, both from the
// page cache the writes left.
BENCHMARK(BM_DdWrite)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LFileStreamWrite)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DdRead)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LFileStreamRead)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::remove(FilePath().c_str());
  for (const char* op : {"write", "read"}) {
    // A benchmark that was filtered out has no entry; operator[] then creates one with zeros,
    // MBps() gives 0 and the line is not printed.
    const double ours = g_totals[std::string(op) + " LFileStream"].MBps();
    const double dd = g_totals[std::string(op) + " dd"].MBps();
    if (dd > 0 && ours > 0)
      std::printf("%-5s LFileStream %8.1f MB/s   dd bs=64k %8.1f MB/s   ratio %.2f\n", op, ours, dd, ours / dd);
  }
  return 0;
}
