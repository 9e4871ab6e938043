// One paint of the upload list into its back buffer, as the 10 ms paint pump does it: a view of
// 800 x 600 holding 800 entries of every state (only the visible rows are drawn), at the top and
// scrolled to the end, against the same view holding only the 11 entries it can show. Goal: under
// 5 ms per paint, well inside the pump's 10 ms.
#include <benchmark/benchmark.h>

#include <string>

#include "Graphics/Bitmap.h"
#include "Graphics/Canvas.h"
#include "Strandel/UpQueueData.h"
#include "Strandel/UploadList.h"

namespace {

constexpr int32_t kWidth = 800, kHeight = 600;

class BenchList : public LUploadList {
 public:
  explicit BenchList(int32_t count) : LUploadList(nullptr) {
    Resize(LRect(0, 0, kWidth, kHeight));
    const int32_t states[] = {LUpQueueData::kFinished, LUpQueueData::kFailed, LUpQueueData::kWaiting,
                              LUpQueueData::kReceiving, LUpQueueData::kUploading};
    for (int32_t i = 0; i < count; ++i) {
      auto* e = new LUpQueueData;
      e->StudyInstanceUID = WideString(("1.2.826.0.1." + std::to_string(i)).c_str());
      e->state = states[i % 5];
      e->PatientName = u"张三";
      e->PatientSex = u"男";
      e->PatientAge = u"35";
      e->Modality = u"CT";
      e->FileSize = 400;
      e->DataSize = 200ull * 1048576;
      e->Progress = 42.7f;
      e->Position = i % 3;
      e->Speed = 12800;
      e->LeftTime = LDateTime(65.0 / 86400.0);
      e->FinishTime = LDateTime(2026, 3, 4, 5, 6, 7);
      e->ErrorInfo = u"上传失败";
      entries.push_back(e);
    }
    Layout();
  }
  ~BenchList() override {
    for (LUpQueueData* e : entries) e->Delete();
    entries.clear();
  }
  void OnCreate() override {}
};

void PaintList(benchmark::State& state, int32_t count, bool atEnd) {
  BenchList list(count);
  if (atEnd) list.scrollOffset = list.contentHeight - kHeight;
  LBitmap buffer;
  buffer.SetPixelFormat(PixelFormat24bppRGB);
  buffer.SetWidth(kWidth);
  buffer.SetHeight(kHeight);
  LCanvas* canvas = buffer.GetCanvas();
  for (auto _ : state) list.Paint(canvas);
}

void BM_Paint800Entries(benchmark::State& state) { PaintList(state, 800, false); }
void BM_Paint800EntriesAtTheEnd(benchmark::State& state) { PaintList(state, 800, true); }
void BM_Paint11Entries(benchmark::State& state) { PaintList(state, 11, false); }

}  // namespace

BENCHMARK(BM_Paint800Entries)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Paint800EntriesAtTheEnd)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Paint11Entries)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
