// A 1920 x 1080 "QRCode" view hosted in a window: the time from NeedPaint to the window image
// being updated by the paint pump (the goal is one 10 ms tick), both through the real 10 ms timer
// and as the pump's own work for one tick (content painted into the back buffer, copy onto the
// window).
#include <benchmark/benchmark.h>

#include "Strandel/WindowExports.h"
#include "Strandel/WindowObject.h"
#include "SysUtils/MessageLoop.h"
#include "SysUtils/Wnd.h"

namespace {

constexpr int32_t kWidth = 1920, kHeight = 1080;

class ParentWnd : public LWnd {
 public:
  ~ParentWnd() override { Destroy(); }
};

struct HostedView {
  ParentWnd parent;
  LWindowObject* view = nullptr;
  HostedView() {
    parent.Create(nullptr, LRect(0, 0, kWidth, kHeight), WS_VISIBLE);
    view = static_cast<LWindowObject*>(IWinControl_Open(parent.Handle(), u"QRCode", nullptr));
  }
  ~HostedView() { IWinControl_Close(view); }
  // Runs the loop until the pump has taken NeedPaint.
  void PumpUntilPainted() {
    LMsg msg;
    while (view->NeedPaint())
      if (WaitMessageFor(msg, 20)) DispatchMessage(msg);
  }
};

void BM_NeedPaintToWindowThroughTheTimer(benchmark::State& state) {
  HostedView hosted;
  hosted.PumpUntilPainted();
  for (auto _ : state) {
    hosted.view->SetNeedPaint(true);
    hosted.PumpUntilPainted();
  }
}

void BM_PumpTickWork(benchmark::State& state) {
  HostedView hosted;
  hosted.PumpUntilPainted();
  for (auto _ : state) {
    hosted.view->SetNeedPaint(true);
    SendMessage(hosted.view->Handle(), WM_TIMER, LWindowObject::kPaintTimer, 0);
  }
}

}  // namespace

BENCHMARK(BM_NeedPaintToWindowThroughTheTimer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PumpTickWork)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
