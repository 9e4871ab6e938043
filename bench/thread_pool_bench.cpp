// The threads manager's dispatch latency (submit an item, wait until it has run) against a new
// std::thread per item, which is what the pool saves; and the queue stream's throughput (64 KiB
// received through GetWritePointer/Commit and taken off with Read) against two plain memcpy calls
// per chunk, the floor for any byte queue. Both pairs run in one program and their ratios are
// printed at the end.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "SysUtils/EventObject.h"
#include "SysUtils/QueueStream.h"
#include "SysUtils/ThreadsManager.h"

namespace {

std::map<std::string, double> g_perSecond;  // items or bytes per second, by measurement

class SignalItem : public LExecuteObject {
 public:
  explicit SignalItem(LEventObject done) : done_(done) {}
  const char* ClassName() const override { return "SignalItem"; }
  void Execute() override { done_.Set(); }

 private:
  LEventObject done_;
};

template <class Body>
void Measure(benchmark::State& state, const std::string& name, double unitsPerIteration, Body body) {
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    body();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    seconds += took.count();
    state.SetIterationTime(took.count());
  }
  g_perSecond[name] = unitsPerIteration * static_cast<double>(state.iterations()) / seconds;
}

void BM_PoolDispatch(benchmark::State& state) {
  LEventObject done(false, false);
  // The first item creates the pool thread; its reuse is what is measured.
  LThreadsManager::Instance().Execute(new SignalItem(done));
  done.Wait(LEventObject::INFINITE);
  Measure(state, "dispatch pool", 1, [&] {
    LThreadsManager::Instance().Execute(new SignalItem(done));
    done.Wait(LEventObject::INFINITE);
  });
}

void BM_NewThreadPerItem(benchmark::State& state) {
  LEventObject done(false, false);
  Measure(state, "dispatch thread", 1, [&] {
    std::thread thread([&] { done.Set(); });
    done.Wait(LEventObject::INFINITE);
    thread.join();
  });
}

constexpr uint32_t kChunk = 65536;
constexpr int kChunksPerIteration = 1024;  // 64 MiB

void BM_QueueStream(benchmark::State& state) {
  LQueueStream queue;
  std::vector<uint8_t> in(kChunk, 'q'), out(kChunk);
  Measure(state, "queue LQueueStream", double(kChunk) * kChunksPerIteration, [&] {
    for (int i = 0; i < kChunksPerIteration; ++i) {
      uint32_t n = kChunk;
      uint8_t* room = queue.GetWritePointer(n);
      std::memcpy(room, in.data(), n);
      queue.Commit(n);
      if (n < kChunk) queue.Write(in.data() + n, kChunk - n);
      queue.Read(out.data(), kChunk);
    }
    benchmark::DoNotOptimize(out.data());
  });
}

void BM_TwoMemcpy(benchmark::State& state) {
  std::vector<uint8_t> in(kChunk, 'q'), ring(LQueueStream::kRingStep), out(kChunk);
  Measure(state, "queue memcpy", double(kChunk) * kChunksPerIteration, [&] {
    size_t at = 0;
    for (int i = 0; i < kChunksPerIteration; ++i) {
      if (at + kChunk > ring.size()) at = 0;
      std::memcpy(ring.data() + at, in.data(), kChunk);
      benchmark::ClobberMemory();
      std::memcpy(out.data(), ring.data() + at, kChunk);
      at += kChunk;
    }
    benchmark::DoNotOptimize(out.data());
  });
}

BENCHMARK(BM_PoolDispatch)->Iterations(20000)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NewThreadPerItem)->Iterations(20000)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QueueStream)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TwoMemcpy)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const double pool = g_perSecond["dispatch pool"], thread = g_perSecond["dispatch thread"];
  if (pool > 0 && thread > 0)
    std::printf("dispatch  pool %8.2f us/item   new std::thread %8.2f us/item   time ratio %.3f\n", 1e6 / pool, 1e6 / thread,
                thread / pool);
  const double queue = g_perSecond["queue LQueueStream"], copy = g_perSecond["queue memcpy"];
  if (queue > 0 && copy > 0)
    std::printf("queue     LQueueStream %8.1f MB/s   two memcpy %8.1f MB/s   ratio %.2f\n", queue / 1e6, copy / 1e6,
                queue / copy);
  return 0;
}
