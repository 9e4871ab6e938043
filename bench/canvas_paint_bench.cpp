// Painting through the drawing layer: a full 1920 x 1080 back buffer (background, rows of boxes
// and texts as a list view draws them) and its copy onto a window's device context, against the
// 10 ms paint tick; and text runs drawn per second.
#include <benchmark/benchmark.h>

#include "Graphics/Bitmap.h"
#include "Graphics/Canvas.h"
#include "SysUtils/DeviceContext.h"

namespace {

constexpr int32_t kWidth = 1920, kHeight = 1080;

void PaintList(LCanvas& canvas) {
  canvas.Pen().SetStyle(-1);
  canvas.Brush().SetColor(0xF0F0F0);
  canvas.Rectangle(LRect(0, 0, kWidth, kHeight));
  canvas.Pen().SetStyle(0);
  canvas.Pen().SetColor(0xC0C0C0);
  canvas.Font().SetName(u"Microsoft YaHei");
  canvas.Font().SetSize(14);
  for (int32_t row = 0; row < 30; ++row) {
    const int32_t top = 10 + row * 35;
    canvas.Brush().SetColor(row % 2 ? 0xFFFFFF : 0xFAF5EF);
    canvas.Rectangle(LRect(10, top, kWidth - 10, top + 32));
    canvas.Brush().SetColor(0x333333);
    canvas.DrawTextVCenter(LRect(20, top, 600, top + 32), u"张三 CT 1.2.840.113619.2.55 已上传 87%");
  }
}

void BM_PaintBackBufferAndCopyToWindow(benchmark::State& state) {
  LBitmap backBuffer;
  backBuffer.SetPixelFormat(PixelFormat24bppRGB);
  backBuffer.SetWidth(kWidth);
  backBuffer.SetHeight(kHeight);
  LDeviceContext window(kWidth, kHeight);
  LCanvas windowCanvas(&window);
  for (auto _ : state) {
    PaintList(*backBuffer.GetCanvas());
    windowCanvas.DrawImage(0, 0, &backBuffer, 1.0f);
    benchmark::DoNotOptimize(window.GetPixel(100, 100));
  }
}

void BM_PaintBackBufferOnly(benchmark::State& state) {
  LBitmap backBuffer;
  backBuffer.SetPixelFormat(PixelFormat24bppRGB);
  backBuffer.SetWidth(kWidth);
  backBuffer.SetHeight(kHeight);
  for (auto _ : state) PaintList(*backBuffer.GetCanvas());
}

void BM_TextRuns(benchmark::State& state) {
  LBitmap bitmap;
  bitmap.SetPixelFormat(PixelFormat24bppRGB);
  bitmap.SetWidth(400);
  bitmap.SetHeight(40);
  LCanvas& canvas = *bitmap.GetCanvas();
  canvas.Font().SetSize(14);
  for (auto _ : state) canvas.TextOut(4, 4, u"患者 Patient 12345 上传中");
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_PaintBackBufferAndCopyToWindow)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PaintBackBufferOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextRuns)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
