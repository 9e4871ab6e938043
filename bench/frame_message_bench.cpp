// Latency of LFrameObject::UserMessage from worker threads to OnUserMessage on the window's thread:
// 8 threads together send 10,000 messages per second for one second while the window thread runs
// its loop. Reports p50 and p99 in microseconds; the goal is a p99 well below one 10 ms paint tick.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "Strandel/FrameObject.h"
#include "SysUtils/JSON.h"
#include "SysUtils/Wnd.h"

namespace {

using Clock = std::chrono::steady_clock;

int64_t NowNs() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

class LatencyFrame : public LFrameObject {
 public:
  std::vector<int64_t> latenciesNs;
  void OnUserMessage(const LJSON& message, LStream*) override {
    latenciesNs.push_back(NowNs() - const_cast<LJSON&>(message).Get("sent").GetInt64());
  }
};

void BM_UserMessageLatency(benchmark::State& state) {
  constexpr int kThreads = 8;
  const int perSecond = static_cast<int>(state.range(0));
  const int perThread = perSecond / kThreads;
  for (auto _ : state) {
    LWnd host;
    host.Create(nullptr, LRect(0, 0, 640, 480), WS_VISIBLE);
    LatencyFrame frame;
    frame.Create(host.Handle(), true);
    const auto interval = std::chrono::nanoseconds(1'000'000'000LL / perThread);
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
      senders.emplace_back([&, t] {
        auto next = Clock::now() + interval * t / kThreads;
        for (int i = 0; i < perThread; ++i) {
          std::this_thread::sleep_until(next);
          next += interval;
          LJSON message;
          message.Set(u"command").SetInt(3505);
          message.Set(u"sent").SetInt64(NowNs());
          frame.UserMessage(message);
        }
      });
    }
    const size_t total = static_cast<size_t>(perThread) * kThreads;
    while (frame.latenciesNs.size() < total) {
      LMsg msg;
      if (WaitMessageFor(msg, 20)) DispatchMessage(msg);
    }
    for (auto& s : senders) s.join();
    std::vector<int64_t> sorted = frame.latenciesNs;
    std::sort(sorted.begin(), sorted.end());
    state.counters["p50_us"] = sorted[sorted.size() / 2] / 1000.0;
    state.counters["p99_us"] = sorted[sorted.size() * 99 / 100] / 1000.0;
    state.counters["max_us"] = sorted.back() / 1000.0;
    state.counters["messages"] = static_cast<double>(total);
  }
}

}  // namespace

BENCHMARK(BM_UserMessageLatency)->Arg(10000)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
