// The upload-list view: row layout, the texts of a row, the geometry painting records, and the
// pointer: hover, buttons, confirmations, tool tips, wheel, thumb and track, and the hover reset.
// The picture itself is probed with PIL by peer_upload_list_paint.sh.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "Graphics/Bitmap.h"
#include "Graphics/Canvas.h"
#include "CapturingLogSink.h"
#include "Strandel/StoreFailureText.h"
#include "Strandel/UploadByteProgress.h"
#include "Strandel/UploadRow.h"
#include "Strandel/WindowObject.h"
#include "SysUtils/InputState.h"
#include "SysUtils/TimeScale.h"
#include "UploadListViewFixture.h"

void PrintTo(const LRect& r, std::ostream* out) {
  *out << "(" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << ")";
}

namespace {

// The view's screen rectangle in these tests.
constexpr int32_t kLeft = 100, kTop = 50, kWidth = 800;
// The button images are 20 x 20: the button's top is 17 px below the row's.
constexpr int32_t kIconTop = 17;

struct PaintedList {
  ViewList list;
  LBitmap bitmap;

  PaintedList(int32_t height, int32_t count, int32_t state = LUpQueueData::kFinished) {
    list.Resize(LRect(kLeft, kTop, kLeft + kWidth, kTop + height));
    for (int32_t i = 0; i < count; ++i) list.Add("1.2." + std::to_string(i), state);
    bitmap.SetPixelFormat(PixelFormat24bppRGB);
    bitmap.SetWidth(kWidth);
    bitmap.SetHeight(static_cast<uint32_t>(height));
    Paint();
  }
  void Paint() { list.Paint(bitmap.GetCanvas()); }
  // Screen position of a view position.
  static int32_t X(int32_t viewX) { return kLeft + viewX; }
  static int32_t Y(int32_t viewY) { return kTop + viewY; }
  // Moves the pointer to the view position, as the window forwards it; true when repainting.
  bool MoveTo(int32_t viewX, int32_t viewY) {
    SetCursorPos(X(viewX), Y(viewY));
    return list.HitTest(X(viewX), Y(viewY));
  }
  void Click(int32_t viewX, int32_t viewY) {
    MoveTo(viewX, viewY);
    list.OnMouseDown(ssLeft, X(viewX), Y(viewY));
    list.OnMouseUp(ssLeft, X(viewX), Y(viewY));
  }
  // Middle of the button of the entry in its view position.
  LPoint Centre(const LRect& listRect) const {
    return LPoint{(listRect.left + listRect.right) / 2, (listRect.top + listRect.bottom) / 2 - list.scrollOffset};
  }
  void Tick() { list.OnWindowTimer(LWindowObject::kContentTimer); }
};

}  // namespace

TEST(UploadListView, LayoutPutsTheNewestOnTopAndShowsTheBarOnlyWhenRowsOverflow) {
  struct Case {
    const char* name;
    int32_t height, count, offset;
    int32_t contentHeight;
    bool bar;
    int32_t offsetAfter;
  } cases[] = {
      {"three rows overflow 120 px", 120, 3, 0, 165, true, 0},
      {"offset past the last page is pulled back", 120, 3, 500, 165, true, 45},
      {"a tall view hides the bar", 400, 3, 0, 400, false, 0},
      {"a tall view scrolls back to the top", 400, 3, 30, 400, false, 0},
      {"800 rows in 500 px", 500, 800, 0, 44000, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ViewList list;
    list.Resize(LRect(0, 0, kWidth, c.height));
    for (int32_t i = 0; i < c.count; ++i) list.entries.push_back(new LUpQueueData);
    list.scrollOffset = c.offset;
    list.thumbHover = list.trackHover = true;
    list.Layout();
    EXPECT_EQ(list.contentHeight, c.contentHeight);
    EXPECT_EQ(list.scrollBarVisible, c.bar);
    EXPECT_EQ(list.scrollOffset, c.offsetAfter);
    EXPECT_FALSE(list.thumbHover || list.trackHover);
    const int32_t rowWidth = c.bar ? kWidth - 15 : kWidth;
    EXPECT_EQ(list.entries.back()->RowRect, LRect(0, 0, rowWidth, 55)) << "the newest entry is the top row";
    EXPECT_EQ(list.entries.front()->RowRect, LRect(0, 55 * (c.count - 1), rowWidth, 55 * c.count));
  }
  ViewList empty;
  empty.Resize(LRect(0, 0, kWidth, 120));
  empty.scrollOffset = 7;
  empty.Layout();
  EXPECT_EQ(empty.contentHeight, 0) << "an empty list keeps its geometry";
  EXPECT_EQ(empty.scrollOffset, 7);
}

TEST(UploadListView, RowTexts) {
  LUpQueueData e;
  e.PatientName = u"李四";
  EXPECT_EQ(LUploadList::TitleText(e), WideString(u"李四"));
  e.PatientSex = u"男";
  e.PatientAge = u"35";
  EXPECT_EQ(LUploadList::TitleText(e), WideString(u"李四 男 35岁"));
  e.PatientSex.clear();
  EXPECT_EQ(LUploadList::TitleText(e), WideString(u"李四 35岁"));

  struct Size {
    uint64_t bytes;
    const char16_t* text;
  };
  for (const Size& s : {Size{0, u"0.0KB"}, Size{12800, u"12.5KB"}, Size{1048575, u"1,024.0KB"}, Size{1048576, u"1.0MB"},
                        Size{5ull * 1024 * 1048576 + 1048576 / 2, u"5,120.5MB"}})
    EXPECT_EQ(LUploadList::SizeText(s.bytes), WideString(s.text)) << s.bytes;

  e.Modality = u"CT";
  e.FileSize = 12;
  e.DataSize = 524288;
  e.state = LUpQueueData::kWaiting;
  EXPECT_EQ(LUploadList::DetailText(e), WideString(u"检查：CT，12个文件，上传大小：512.0KB"));
  e.Position = 4;
  e.Progress = 30.9f;
  EXPECT_EQ(LUploadList::DetailText(e), WideString(u"检查：CT，12个文件，上传大小：512.0KB - 30%"));
  e.Progress = 7.0f;
  EXPECT_EQ(LUploadList::DetailText(e), WideString(u"检查：CT，12个文件，上传大小：512.0KB -  7%"));
  e.state = LUpQueueData::kFinished;
  e.FinishTime = LDateTime(2026, 3, 4, 5, 6, 7);
  EXPECT_EQ(LUploadList::DetailText(e), WideString(u"检查：CT，12个文件，上传大小：512.0KB  -  2026-03-04 05:06:07"));
  e.FinishTime.Clear();
  EXPECT_EQ(LUploadList::DetailText(e), WideString(u"检查：CT，12个文件，上传大小：512.0KB  -  "));

  e.state = LUpQueueData::kUploading;
  e.Progress = 42.7f;
  e.LeftTime = LDateTime(65.0 / 86400.0);
  e.Speed = 12800;
  EXPECT_EQ(LUploadList::ProgressText(e), WideString(u"上传中...42%，剩余时间:--:--:-- (12.5KB/s)"))
      << "nothing of this run counted yet: the time left is unknown";
  e.RunDoneSize = 4096;
  EXPECT_EQ(LUploadList::ProgressText(e), WideString(u"上传中...42%，剩余时间:00:01:05 (12.5KB/s)"));
  e.Progress = 5.0f;
  e.LeftTime = LDateTime(1.0 + (3 * 3600 + 2 * 60 + 1) / 86400.0);
  e.Speed = 3 * 1048576;
  EXPECT_EQ(LUploadList::ProgressText(e), WideString(u"上传中... 5%，剩余时间:03:02:01 (3.0MB/s)"))
      << "a day or more shows the hour of day";
  e.LeftTime = LDateTime(2026, 2, 30, 0, 0, 0);
  EXPECT_EQ(LUploadList::ProgressText(e), WideString(u"上传中... 5%，剩余时间:-1:-1:-1 (3.0MB/s)"));
}

// A study of one large object: before the queue counts any file, the bytes the store client reports
// sent move the row, in the source's share (what goes up is a compressed copy of half its size),
// and tell the line's rate and the time left; parts kept from an earlier try stay in the bar but
// count for no rate; a failed try takes back only what the store did not answer for; a stop asked
// meanwhile ends the request.
TEST(UploadListView, TheStoreClientsByteProgressMovesTheRow) {
  LUpQueueData e;
  e.state = LUpQueueData::kUploading;
  e.DataSize = e.RemainSize = 1000000;
  e.FileSizes = {1000000};
  EXPECT_EQ(LUploadList::ProgressText(e), WideString(u"上传中... 0%，剩余时间:--:--:-- (--/s)"));
  bool stop = false;
  {
    LUploadByteProgress progress(e, 2, 1000000, 500000, [&] { return stop; });
    progress.Reset(100000);  // a continued upload: the store keeps 20 % of the file
    EXPECT_EQ(e.InFlight(), 200000u);
    EXPECT_EQ(static_cast<int32_t>(LUploadList::RowFields(e).Progress), 20);
    EXPECT_FALSE(LUploadList::RowFields(e).LeftKnown) << "the kept parts were not sent by this run";
    EXPECT_TRUE(progress.OnBytesSent(30000));
    EXPECT_TRUE(progress.OnBytesSent(50000));
    EXPECT_EQ(e.InFlight(), 300000u) << "kept 20 % and 50000 of 500000 bytes sent";
    EXPECT_EQ(e.RunBytesSent.load(), 50000u);
    // The bytes of this run went over 10 s, but the store answered for none of them: the buffers on
    // the way may hold them all, so they tell no rate.
    e.BytesSinceMs = e.RunLastSentMs - 10000;
    {
      const LUploadList::RowFields row(e);
      EXPECT_EQ(static_cast<int32_t>(row.Progress), 30);
      EXPECT_FALSE(row.LeftKnown);
      EXPECT_EQ(row.Speed, 0);
    }
    progress.OnProgress(40);  // the part is answered: the store holds 40 %
    EXPECT_EQ(e.InFlight(), 400000u);
    // What the store answered for went through in 10 s.
    e.BytesSinceMs = e.RunLastAnsweredMs - 10000;
    {
      const LUploadList::RowFields row(e);
      EXPECT_TRUE(row.LeftKnown);
      EXPECT_EQ(row.Speed, 5000) << "50000 bytes through to the store in 10 s";
      EXPECT_NEAR(row.LeftTime.Value() * 86400.0, 60.0, 1.0) << "600000 of the source left at 10000 a second";
    }
    EXPECT_TRUE(progress.OnBytesSent(20000));  // the next part
    EXPECT_EQ(e.InFlight(), 440000u);
    EXPECT_EQ(e.RunBytesSent.load(), 70000u);
    progress.Reset(200000);  // it failed; the store keeps 40 %
    EXPECT_EQ(static_cast<int32_t>(LUploadList::RowFields(e).Progress), 40) << "the bar stays where the store is";
    stop = true;
    EXPECT_FALSE(progress.OnBytesSent(1000)) << "a stop ends the request under way";
  }
  EXPECT_EQ(e.InFlight(), 0u) << "the file is done with: the queue counts it from here";
}

// A file sent whole in one request (an object below the part size), whose client counts its share as
// it hands the bytes to the socket: the buffers on the way take hundreds of kilobytes at once, which
// is no answer of the store and no rate of the line. The bar follows the bytes; no rate and no time
// left is shown until one is measured.
TEST(UploadListView, AWholeFileRequestsSentShareIsNoRate) {
  LUpQueueData e;
  e.state = LUpQueueData::kUploading;
  e.DataSize = e.RemainSize = 1000000;
  e.FileSizes = {1000000};
  LUploadByteProgress progress(e, 0, 1000000);
  progress.Expect(1000000);
  progress.Reset();
  EXPECT_TRUE(progress.OnBytesSent(400000));
  progress.OnProgress(40);
  const LUploadList::RowFields row(e);
  EXPECT_EQ(static_cast<int32_t>(row.Progress), 40) << "the bar follows the bytes";
  EXPECT_EQ(row.Speed, 0) << "400000 bytes taken by the buffers at once";
  EXPECT_EQ(LUploadList::ProgressText(e), WideString(u"上传中...40%，剩余时间:--:--:-- (--/s)"));
}

// A job continued after a restart is listed as uploading before any worker is at its files: the
// parts the store kept are in its bar from then on, not 0 %, and count once when the worker at the
// file reports them; a worker at another file takes nothing from them.
TEST(UploadListView, AContinuedJobsBarStartsAtTheKeptParts) {
  LUpQueueData e;
  e.state = LUpQueueData::kUploading;
  e.DataSize = e.RemainSize = 2000000;
  e.FileSizes = {1000000, 1000000};
  e.FilesUpState = {0, 0};
  // The second file goes up as a compressed copy of 500000 bytes in parts of 50000; the store
  // keeps two of them: a fifth of the file, a tenth of the job.
  e.PartUploads.Keep(1, {"1.2/1.2.3/1.2.3.4.dcm", "upload-1", 500000, 50000, {"e1", "e2"}, {"d1", "d2"}});
  EXPECT_EQ(static_cast<int32_t>(LUploadList::RowFields(e).Progress), 10) << "no worker is at a file yet";
  {
    LUploadByteProgress other(e, 0, 1000000);
    other.Reset();
    EXPECT_TRUE(other.OnBytesSent(50000));
    EXPECT_GE(static_cast<int32_t>(LUploadList::RowFields(e).Progress), 10) << "a worker at another file";
    LUploadByteProgress progress(e, 3, 1000000, 500000);
    progress.Reset(100000);
    EXPECT_EQ(static_cast<int32_t>(LUploadList::RowFields(e).Progress), 12)
        << "the worker reports the kept parts, counted once, and the first file's bytes";
    EXPECT_TRUE(progress.OnBytesSent(50000));
    EXPECT_EQ(static_cast<int32_t>(LUploadList::RowFields(e).Progress), 17);
  }
  EXPECT_EQ(static_cast<int32_t>(LUploadList::RowFields(e).Progress), 17) << "the pass never shows less";
  e.PassShownBytes = 0;  // the job starts again
  EXPECT_EQ(static_cast<int32_t>(LUploadList::RowFields(e).Progress), 10) << "both workers left: the kept parts stay";
}

// Connections held open with nothing moving: the row says the upload is stalled, and for how long,
// once no file in work moved for the stall limit; a failed try is no move, new bytes are.
TEST(UploadListView, AStalledUploadIsSaidAsSuchUntilBytesMoveAgain) {
  LUpQueueData e;
  e.state = LUpQueueData::kUploading;
  e.DataSize = e.RemainSize = 1000000;
  e.FileSizes = {1000000};
  const int64_t now = 1000000000;
  struct Case {
    const char* name;
    int64_t worker0Ms, worker3Ms;  // how long ago each worker's file last moved; -1: none in work
    int32_t seconds;
  } cases[] = {
      {"no file in work (the final registration)", -1, -1, 0},
      {"moved 19.9 s ago", 19900, -1, 0},
      {"quiet for the limit", 20000, -1, 20},
      {"quiet for 410 s", 410000, -1, 410},
      {"another worker moved a second ago", 410000, 1000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    e.BytesMovedMs[0] = c.worker0Ms < 0 ? 0 : now - ScaledMs(c.worker0Ms);
    e.BytesMovedMs[3] = c.worker3Ms < 0 ? 0 : now - ScaledMs(c.worker3Ms);
    EXPECT_EQ(LUploadRow::StalledSecondsOf(e, now), c.seconds);
  }
  e.BytesMovedMs[3] = 0;

  // The queue counted a file of this run: time left and rate are the job's.
  e.RunDoneSize = 1;
  e.LeftTime = LDateTime(618.0 / 86400.0);
  e.Speed = 230707;
  LUploadByteProgress progress(e, 0, 1000000);
  progress.OnProgress(32);
  EXPECT_EQ(LUploadList::UploadingText(e), WideString(u"上传中...32%，剩余时间:00:10:18 (225.3KB/s)"));
  e.BytesMovedMs[0] -= ScaledMs(25200);
  EXPECT_EQ(LUploadList::UploadingText(e), WideString(u"上传停滞，25 秒无数据（网络或存储无响应）"));
  progress.Reset();
  progress.OnProgress(0);
  EXPECT_EQ(LUploadList::UploadingText(e), WideString(u"上传停滞，25 秒无数据（网络或存储无响应）"))
      << "a failed try and a new one that sends nothing are no move";
  EXPECT_TRUE(progress.OnBytesSent(1));
  EXPECT_EQ(LUploadList::UploadingText(e).find(u"上传中"), 0u) << "one byte on the line is a move";
  e.BytesMovedMs[0] -= ScaledMs(25200);
  progress.OnProgress(1);
  // The bar keeps the 32 % the pass showed before the failed try.
  EXPECT_EQ(LUploadList::UploadingText(e).find(u"上传中...32%"), 0u) << "an answered share is a move too";
}

// A request whose body went to the socket whole before the line's rate was known (buffers deeper
// than the body took it at once) waits for the store's answer: once no byte moved for the stall
// limit the row says so instead of a stall, until the store answers or the request ends unanswered
// (its client reports 0 bytes while it waits to send it again). A body handed over in part, or one
// of unknown size, is no such wait.
TEST(UploadListView, ABodyHandedOverWholeWaitsForTheStoresAnswer) {
  const WideString waiting = u"上传中...40%，等待存储应答...";
  const WideString stalled = u"上传停滞，25 秒无数据（网络或存储无响应）";
  const struct {
    const char* name;
    uint64_t body;
    std::vector<uint64_t> sends;
    const WideString& text;
  } cases[] = {
      {"the body handed over whole", 400000, {100000, 400000}, waiting},
      {"the body handed over in part", 400000, {100000, 200000}, stalled},
      {"the body's size not told", 0, {400000}, stalled},
      {"the request ended unanswered", 400000, {400000, 0}, stalled},
      {"sent again in part after it ended", 400000, {400000, 0, 300000}, stalled},
      {"sent again whole after it ended", 400000, {400000, 0, 400000}, waiting},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LUpQueueData e;
    e.state = LUpQueueData::kUploading;
    e.DataSize = e.RemainSize = 1000000;
    e.FileSizes = {1000000};
    LUploadByteProgress progress(e, 0, 1000000);
    progress.Reset();
    progress.Expect(c.body);
    for (const uint64_t sent : c.sends) EXPECT_TRUE(progress.OnBytesSent(sent));
    e.BytesMovedMs[0] -= ScaledMs(25200);
    EXPECT_EQ(LUploadList::UploadingText(e), c.text);
    if (&c.text != &waiting) continue;
    progress.OnProgress(40);
    EXPECT_EQ(LUploadList::UploadingText(e).find(u"上传中...40%，剩余时间"), 0u) << "the store answered";
  }
}

// A try whose parts are all kept sends only the completion: its bytes are on the line (the line's
// rate counts them) but move nothing of the file, so the row says stalled (and the worker's tries
// end) while the store does not answer it. A part's bytes still move the file.
TEST(UploadListView, TheBytesOfACompletionOfPartsAllKeptAreNoMove) {
  LUpQueueData e;
  e.state = LUpQueueData::kUploading;
  e.DataSize = e.RemainSize = 1000000;
  e.FileSizes = {1000000};
  LUploadByteProgress progress(e, 0, 1000000, 500000);
  progress.Reset(500000);  // every part kept
  e.BytesMovedMs[0] -= ScaledMs(25200);
  const int64_t quiet = e.BytesMovedMs[0].load();
  EXPECT_TRUE(progress.OnBytesSent(300));  // the completion's body
  EXPECT_TRUE(progress.OnBytesSent(0));    // and its repeat
  EXPECT_TRUE(progress.OnBytesSent(300));
  EXPECT_EQ(e.BytesMovedMs[0].load(), quiet) << "a completion's bytes moved the file";
  EXPECT_EQ(e.RunBytesSent.load(), 600u);
  EXPECT_EQ(LUploadList::UploadingText(e), WideString(u"上传停滞，25 秒无数据（网络或存储无响应）"));
  progress.Reset(400000);  // the last part is missing
  EXPECT_TRUE(progress.OnBytesSent(1000));
  EXPECT_GT(e.BytesMovedMs[0].load(), quiet) << "a part's bytes are a move";
}

// Bytes handed to the socket, and parts the store took, are no stored file: the store may refuse
// the request or the completion after the body went, and a row that read "100%" first told a
// success that never was. Every text drawn on the way says less than the whole, until the queue
// counted the files stored.
TEST(UploadListView, NothingReadsWholeBeforeTheStoreTookEveryFile) {
  const struct {
    const char* name;
    int32_t files;  // of 500000 bytes each, one worker at each, going up at once
    bool parts;     // in two parts, each answered (the clients tell at most 99 % before the end)
    bool kept;      // every part kept by an earlier run: only the completion goes
  } cases[] = {
      {"one request whose body is all handed over", 1, false, false},
      {"parts all answered, the completion not yet", 1, true, false},
      {"every part kept from an earlier run", 1, true, true},
      {"two files handed over whole at once", 2, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LUpQueueData e;
    e.state = LUpQueueData::kUploading;
    e.DataSize = e.RemainSize = 500000 * static_cast<uint64_t>(c.files);
    e.FileSizes.assign(static_cast<size_t>(c.files), 500000);
    std::vector<std::unique_ptr<LUploadByteProgress>> workers;
    std::vector<WideString> drawn;
    const auto draw = [&] { drawn.push_back(LUploadList::UploadingText(e)); };
    for (int32_t w = 0; w < c.files; ++w) {
      workers.push_back(std::make_unique<LUploadByteProgress>(e, w, 500000));
      workers.back()->Reset(c.kept ? 500000 : 0);
    }
    for (auto& worker : workers) {
      if (c.kept) {
        EXPECT_TRUE(worker->OnBytesSent(300));  // the completion's body
      } else if (c.parts) {
        for (const int32_t percent : {50, 99}) {
          for (uint64_t sent = 50000; sent <= 250000; sent += 50000) {
            EXPECT_TRUE(worker->OnBytesSent(sent));
            draw();
          }
          worker->OnProgress(percent);
          draw();
        }
      } else {
        for (uint64_t sent = 100000; sent <= 500000; sent += 100000) {
          EXPECT_TRUE(worker->OnBytesSent(sent));
          draw();
        }
      }
      draw();
    }
    ASSERT_FALSE(drawn.empty());
    EXPECT_EQ(drawn.back().find(u"上传中...99%"), 0u) << drawn.back().ToUtf8();
    for (const WideString& text : drawn) EXPECT_EQ(text.find(u"100%"), WideString::npos) << text.ToUtf8();
    // The store refused: the try begins again from what it keeps.
    for (auto& worker : workers) worker->Reset(c.kept ? 500000 : 0);
    EXPECT_EQ(LUploadList::UploadingText(e).find(u"100%"), WideString::npos);
    // The queue counted every file stored: now the row is whole.
    e.DataPos = e.DataSize;
    EXPECT_EQ(LUploadList::UploadingText(e).find(u"上传中...100%"), 0u);
  }
}

// The view's timer logs a stall once as it begins, and again for a later stall.
TEST(UploadListView, AStallIsLoggedOnceAsItBegins) {
  ViewList list;
  LUpQueueData* e = list.Add("1.2.9", LUpQueueData::kUploading);
  CapturingLogSink log;
  auto stalls = [&] {
    int32_t count = 0;
    for (const CapturedLogRecord& r : log.Records())
      if (r.tag == WideString(u"LUploadList::WatchStall")) {
        EXPECT_EQ(r.level, 2);
        ++count;
      }
    return count;
  };
  struct Step {
    const char* name;
    int64_t quietMs;  // -1: no file in work
    int32_t logged;
  } steps[] = {
      {"a file begins", 0, 0},      {"quiet past the limit", 25000, 1}, {"still quiet", 30000, 1},
      {"bytes move", 0, 1},         {"quiet again", 21000, 2},          {"the file is done", -1, 2},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    e->BytesMovedMs[1] = step.quietMs < 0 ? 0 : LUploadByteProgress::SteadyNowMs() - ScaledMs(step.quietMs);
    list.OnWindowTimer(LWindowObject::kContentTimer);
    EXPECT_EQ(stalls(), step.logged);
  }
}

TEST(UploadListView, PaintingRecordsTheButtonsOfEachState) {
  PaintedList v(400, 0);
  auto* failed = v.list.Add("1.2.1", LUpQueueData::kFailed);
  auto* finished = v.list.Add("1.2.2", LUpQueueData::kFinished);
  auto* uploading = v.list.Add("1.2.3", LUpQueueData::kUploading);
  auto* waiting = v.list.Add("1.2.4", LUpQueueData::kWaiting);
  auto* receiving = v.list.Add("1.2.5", LUpQueueData::kReceiving);
  auto* second = v.list.Add("1.2.6", LUpQueueData::kUploading);
  receiving->StartRect = receiving->DeleteRect = LRect(1, 2, 3, 4);
  v.Paint();
  auto button = [](const LUpQueueData* e, int32_t x) {
    return LRect(x, e->RowRect.top + kIconTop, x + 20, e->RowRect.top + kIconTop + 20);
  };
  const LRect none;
  struct Case {
    const char* name;
    LUpQueueData* entry;
    LRect start, pause, del;
  } cases[] = {
      {"failed: delete only", failed, none, none, button(failed, 690)},
      {"finished: delete only", finished, none, none, button(finished, 690)},
      {"uploading: pause and delete", uploading, none, button(uploading, 660), button(uploading, 690)},
      {"waiting: start and delete", waiting, button(waiting, 660), none, button(waiting, 690)},
      {"receiving: none", receiving, none, none, none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.entry->StartRect, c.start);
    EXPECT_EQ(c.entry->PauseRect, c.pause);
    EXPECT_EQ(c.entry->DeleteRect, c.del);
  }
  EXPECT_EQ(v.list.uploadingRow, 2) << "the lowest index of the uploading entries";
  (void)second;
  EXPECT_THROW(v.list.PaintRow(*v.bitmap.GetCanvas(), 6), std::out_of_range);
}

// A store error with its reason is wider than the room before the buttons: it is shown whole-ish
// there (two lines) and no red text runs under the pause or delete button.
TEST(UploadListView, AnErrorWithItsReasonStaysClearOfTheButtons) {
  PaintedList v(200, 0);
  const WideString message = u"上传文件错误，请确认网络是否正常！（connection refused while the store was down）";
  auto* uploading = v.list.Add("1.2.1", LUpQueueData::kUploading);
  auto* failed = v.list.Add("1.2.2", LUpQueueData::kFailed);
  failed->ErrorInfo = message;
  v.list.statusText = message;
  v.Paint();
  // Reddish pixels (the text is red, smoothed) in a column range of a row.
  auto redPixels = [&](const LUpQueueData* e, int32_t fromX, int32_t toX) {
    uint8_t* scan0 = v.bitmap.GetScan0();
    const int32_t stride = v.bitmap.GetStride();
    int32_t count = 0;
    for (int32_t y = e->RowRect.top; y < e->RowRect.bottom; ++y)
      for (int32_t x = fromX; x < toX; ++x) {
        const uint8_t* p = scan0 + y * stride + x * 3;  // blue, green, red
        if (p[2] > 150 && p[1] < 110 && p[0] < 110) ++count;
      }
    return count;
  };
  for (const LUpQueueData* e : {uploading, failed}) {
    SCOPED_TRACE(e == failed ? "failed row" : "uploading row");
    EXPECT_GT(redPixels(e, 310, 655), 50) << "the message is shown";
    EXPECT_EQ(redPixels(e, 655, kWidth), 0) << "nothing red at or right of the button column";
  }
  v.bitmap.UnlockBits();
}

WideString Repeated(const char16_t* text, int32_t times) {
  WideString all;
  for (int32_t i = 0; i < times; ++i) all += text;
  return all;
}

// A refusal too long for its two lines is cut before the store's status and code, which end it and
// tell what was refused: never in them ("HTTP 40…"). A character of two UTF-16 units is never
// halved, and no line runs under the buttons.
TEST(UploadListView, ARefusalCutToItsLinesKeepsTheStoresCodeWhole) {
  const WideString longKind(u"request refused because the bucket policy of this account does not allow the operation asked "
                            u"for on this key");
  const struct {
    const char* name;
    WideString message;
  } cases[] = {
      {"a long S3 cause", StoreRefusalText(StoreRefusalCause(
                              "PutObject 1.2/1.2.3.dcm: " + AnsiString(longKind.ToUtf8()) +
                                  ": HTTP 403 AccessDenied (Access Denied)",
                              u"1.2/1.2.3.dcm", 80))},
      {"a completion's long cause", StoreRefusalText(StoreRefusalCause(
                                        "CompleteMultipartUpload 1.2/1.2.3.dcm: " + AnsiString(longKind.ToUtf8()) +
                                            " again: HTTP 400 InvalidArgument (Part number must be an integer)",
                                        u"1.2/1.2.3.dcm", 80))},
      {"Chinese words and characters beyond the basic plane",
       u"存储拒绝了请求：存储服务暂时不可用，请稍后再试𠀀𠀁𠀂𠀃𠀄𠀅，存储服务暂时不可用，请稍后再试𠀆𠀇𠀈𠀉，存储服务暂时"
       u"不可用，请稍后再试𠀊𠀋𠀌𠀍𠀎𠀏𠀐𠀑𠀒𠀓𠀔𠀕𠀖: HTTP 503 SlowDown"},
      {"a cut among characters beyond the basic plane", WideString(u"存储拒绝了请求：") + Repeated(u"𠀀", 60) +
                                                           u": HTTP 503 SlowDown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PaintedList v(120, 0);
    auto* failed = v.list.Add("1.2.9", LUpQueueData::kFailed);
    failed->ErrorInfo = c.message;
    v.bitmap.DrawnTexts().Clear();
    v.Paint();
    std::vector<LDrawnText> lines;
    for (const LDrawnText& item : v.bitmap.DrawnTexts().Items())
      if (item.box.left >= 310 && item.box.top >= failed->RowRect.top && item.box.bottom <= failed->RowRect.bottom)
        lines.push_back(item);
    ASSERT_EQ(lines.size(), 2u) << "the message takes two lines";
    std::sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) { return a.box.top < b.box.top; });
    const std::u16string code = c.message.substr(c.message.rfind(u": ") + 2);
    const std::u16string& last = lines.back().text;
    EXPECT_TRUE(last.size() >= code.size() && last.compare(last.size() - code.size(), code.size(), code) == 0)
        << WideString(last).ToUtf8() << " does not end in " << WideString(code).ToUtf8();
    EXPECT_TRUE(lines.front().text.find(u"…") != std::u16string::npos || last.find(u"…") != std::u16string::npos)
        << "the message is long enough to be cut";
    for (const LDrawnText& line : lines) {
      EXPECT_LT(line.box.right, 655) << WideString(line.text).ToUtf8();
      for (size_t i = 0; i < line.text.size(); ++i) {
        const char16_t unit = line.text[i];
        const bool high = unit >= 0xD800 && unit <= 0xDBFF, low = unit >= 0xDC00 && unit <= 0xDFFF;
        const bool lowFollows = i + 1 < line.text.size() && line.text[i + 1] >= 0xDC00 && line.text[i + 1] <= 0xDFFF;
        EXPECT_FALSE((high && !lowFollows) || (low && (i == 0 || line.text[i - 1] < 0xD800 || line.text[i - 1] > 0xDBFF)))
            << "a halved character at " << i << " of " << WideString(line.text).ToUtf8();
      }
    }
  }
}

// A study that failed because its store was busy or out of reach is probed again on its own: its
// red row says when, after the failure, within its two lines and clear of the buttons. A failure
// of another cause names no probe.
TEST(UploadListView, AFailedRowOfAStoreOutOfServiceSaysWhenItIsTriedAgain) {
  for (const bool outage : {true, false}) {
    SCOPED_TRACE(outage ? "a busy store" : "another cause");
    PaintedList v(120, 0);
    auto* failed = v.list.Add("1.2.9", LUpQueueData::kFailed);
    failed->ErrorInfo = u"上传文件错误，请确认网络是否正常！（存储繁忙）";
    failed->StoreOutage = outage;
    failed->AutoRetries = 5;  // the probes' pace is at its ceiling, half a minute
    failed->FinishTime = LDateTime(2024, 3, 1, 10, 0, 0);
    v.bitmap.DrawnTexts().Clear();
    v.Paint();
    std::vector<LDrawnText> lines;
    for (const LDrawnText& item : v.bitmap.DrawnTexts().Items())
      if (item.box.left >= 310 && item.box.top >= failed->RowRect.top && item.box.bottom <= failed->RowRect.bottom)
        lines.push_back(item);
    std::sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) { return a.box.top < b.box.top; });
    std::u16string said;
    for (const LDrawnText& line : lines) {
      said += line.text;
      EXPECT_LT(line.box.right, 655) << WideString(line.text).ToUtf8();
    }
    ASSERT_LE(lines.size(), 2u);
    EXPECT_EQ(said.rfind(failed->ErrorInfo, 0), 0u) << WideString(said).ToUtf8() << " leads with the failure";
    // A line may break at a space of it.
    const std::u16string probe = u"将于" + std::u16string(LDateTime(2024, 3, 1, 10, 0, ScaledMs(30000) / 1000).TimeString()) + u"重试";
    std::erase(said, u' ');
    EXPECT_EQ(said.find(probe) != std::u16string::npos, outage) << WideString(said).ToUtf8();
  }
}

// Before any account is known a received or waiting study's row says that it waits for a login, in
// the message room, and offers no start; a waiting one can still be deleted.
TEST(UploadListView, RowsThatWaitForALoginSaySo) {
  PaintedList v(120, 0);
  v.list.waitsForLogin = true;
  LUpQueueData* receiving = v.list.Add("1.2.1", LUpQueueData::kReceiving);
  LUpQueueData* waiting = v.list.Add("1.2.2", LUpQueueData::kWaiting);
  v.bitmap.DrawnTexts().Clear();
  v.Paint();
  for (const LUpQueueData* row : {receiving, waiting}) {
    SCOPED_TRACE(row->StudyInstanceUID.ToUtf8());
    // A login that failed earlier in this process (the upload thread is shared) makes the text
    // longer, and it then takes the message room's two lines.
    std::vector<LDrawnText> lines;
    for (const LDrawnText& item : v.bitmap.DrawnTexts().Items())
      if (item.box.left >= 310 && item.box.top >= row->RowRect.top && item.box.bottom <= row->RowRect.bottom)
        lines.push_back(item);
    ASSERT_FALSE(lines.empty());
    ASSERT_LE(lines.size(), 2u);
    std::sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) { return a.box.top < b.box.top; });
    EXPECT_EQ(lines.front().text.rfind(u"等待登录后上传", 0), 0u) << WideString(lines.front().text).ToUtf8();
    EXPECT_EQ(row->StartRect, LRect());
  }
  EXPECT_NE(waiting->DeleteRect, LRect());
  EXPECT_EQ(LUploadRow::LoginWaitText(u"网络通信错误！"), u"等待登录后上传（上次登录失败：网络通信错误！）");
}

// A study that waits for a login of its own account (another account is logged in) says whose.
TEST(UploadListView, ARowThatWaitsForItsAccountsLoginSaysWhose) {
  PaintedList v(120, 0);
  LUpQueueData* waiting = v.list.Add("1.2.3", LUpQueueData::kWaiting);
  waiting->AccountAwaited = u"王医生";
  v.bitmap.DrawnTexts().Clear();
  v.Paint();
  std::vector<WideString> texts;
  for (const LDrawnText& item : v.bitmap.DrawnTexts().Items())
    if (item.box.left >= 310 && item.box.top >= waiting->RowRect.top && item.box.bottom <= waiting->RowRect.bottom)
      texts.emplace_back(item.text);
  EXPECT_EQ(texts, std::vector<WideString>{u"等待 王医生 登录后上传"});
  EXPECT_EQ(waiting->StartRect, LRect());
}

TEST(UploadListView, ScrolledRowsKeepListCoordinatesAndHiddenRowsKeepTheirButtons) {
  PaintedList v(120, 6, LUpQueueData::kWaiting);
  LUpQueueData* oldest = v.list.entries.front();
  EXPECT_EQ(oldest->StartRect, LRect()) << "below the view: not painted";
  v.list.scrollOffset = 200;
  v.Paint();
  EXPECT_EQ(oldest->StartRect, LRect(660, 275 + kIconTop, 680, 275 + kIconTop + 20));
  LUpQueueData* newest = v.list.entries.back();
  const LRect kept = newest->StartRect;
  newest->state = LUpQueueData::kFinished;
  v.Paint();
  EXPECT_EQ(newest->StartRect, kept) << "a row above the view is not painted and keeps its rectangles";
}

TEST(UploadListView, ScrollBarGeometry) {
  struct Case {
    const char* name;
    int32_t height, count, offset;
    LRect thumb;
  } cases[] = {
      {"three rows in 120 px", 120, 3, 0, LRect(786, 0, 799, 87)},
      {"three rows scrolled to the end", 120, 3, 45, LRect(786, 32, 799, 119)},
      {"800 rows in 500 px: the 30 px minimum", 500, 800, 0, LRect(786, 0, 799, 30)},
      // In single precision 43,500 x (470 / 43,500) is just below 470.
      {"800 rows at the end", 500, 800, 43500, LRect(786, 469, 799, 499)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PaintedList v(c.height, c.count);
    v.list.scrollOffset = c.offset;
    v.Paint();
    EXPECT_EQ(v.list.trackRect, LRect(785, 0, 800, c.height));
    EXPECT_EQ(v.list.thumbRect, c.thumb);
  }
}

TEST(UploadListView, HoverFollowsThePointerAndRepaintsOnlyOnChange) {
  PaintedList v(400, 2, LUpQueueData::kWaiting);
  const LUpQueueData* top = v.list.entries[1];
  const LPoint start = v.Centre(top->StartRect);
  EXPECT_TRUE(v.MoveTo(start.x, start.y));
  EXPECT_EQ(v.list.hoverPart, 3);
  EXPECT_EQ(v.list.hoverRow, 1);
  EXPECT_EQ(v.list.GetCursor(), 7);
  EXPECT_FALSE(v.MoveTo(start.x + 1, start.y)) << "the same button again";
  EXPECT_TRUE(v.MoveTo(20, 20));
  EXPECT_EQ(v.list.hoverPart, 2);
  EXPECT_EQ(v.list.GetCursor(), 0);
  EXPECT_FALSE(v.MoveTo(21, 20));
  EXPECT_TRUE(v.MoveTo(20, 70)) << "another row";
  EXPECT_EQ(v.list.hoverRow, 0);
  EXPECT_TRUE(v.MoveTo(20, 300)) << "below the rows";
  EXPECT_EQ(v.list.hoverPart, 6);
  EXPECT_EQ(v.list.hoverRow, -1);
  EXPECT_FALSE(v.MoveTo(20, 301));
  EXPECT_TRUE(v.MoveTo(20, 20));
  EXPECT_TRUE(v.MoveTo(20, 0)) << "the top edge has no list position";
  EXPECT_EQ(v.list.hoverPart, 6);
  // The right edge of a button is outside it.
  EXPECT_TRUE(v.MoveTo(top->StartRect.right, start.y));
  EXPECT_EQ(v.list.hoverPart, 2);

  PaintedList s(120, 6);
  const LPoint thumb{790, 10};
  EXPECT_TRUE(s.MoveTo(thumb.x, thumb.y));
  EXPECT_EQ(s.list.hoverPart, 0);
  EXPECT_TRUE(s.list.thumbHover);
  EXPECT_FALSE(s.MoveTo(thumb.x, thumb.y + 1));
  EXPECT_TRUE(s.MoveTo(790, 100));
  EXPECT_EQ(s.list.hoverPart, 1);
  EXPECT_TRUE(s.list.trackHover && !s.list.thumbHover);
  EXPECT_TRUE(s.MoveTo(20, 20)) << "leaving the bar repaints";
  EXPECT_FALSE(s.list.trackHover || s.list.thumbHover);
  EXPECT_EQ(s.list.hoverRow, -1);
}

TEST(UploadListView, ButtonsRunAtOnceOrAskTheHost) {
  struct Case {
    const char* name;
    int32_t state;
    int32_t part;  // 3 start, 4 pause, 5 delete
    std::vector<int32_t> commands;
    const char16_t* message;
  } cases[] = {
      {"delete a finished entry at once", LUpQueueData::kFinished, 5, {117}, u""},
      {"delete a failed entry at once", LUpQueueData::kFailed, 5, {117}, u""},
      {"delete a waiting entry asks", LUpQueueData::kWaiting, 5, {},
       uR"({"command":117,"message":"数据未开始上传，是否取消本次任务？","type":"warning"})"},
      {"delete an uploading entry asks", LUpQueueData::kUploading, 5, {},
       uR"({"command":117,"message":"数据正在上传中，是否取消本次任务？","type":"warning"})"},
      {"pause an uploading entry asks", LUpQueueData::kUploading, 4, {},
       uR"({"command":116,"message":"数据正在上传中，是否暂停本次任务？","type":"confirmation"})"},
      {"start a waiting entry at once", LUpQueueData::kWaiting, 3, {115}, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PaintedList v(400, 3, LUpQueueData::kFinished);
    LUpQueueData* e = v.list.entries[1];
    e->state = c.state;
    v.Paint();
    const LRect& rect = c.part == 3 ? e->StartRect : c.part == 4 ? e->PauseRect : e->DeleteRect;
    const LPoint p = v.Centre(rect);
    v.Click(p.x, p.y);
    EXPECT_EQ(v.list.commands, c.commands);
    EXPECT_EQ(v.list.LastMessage(), WideString(c.message));
    EXPECT_EQ(v.list.pendingRow, 1);
    EXPECT_EQ(v.list.pendingStudy, e->StudyInstanceUID);
    EXPECT_FALSE(v.list.mouseDown);
  }
  // Pause on a waiting entry: its pause button is empty, and a pause there would send nothing.
  PaintedList w(400, 1, LUpQueueData::kWaiting);
  EXPECT_EQ(w.list.entries[0]->PauseRect, LRect());
  w.list.hoverPart = 4;
  w.list.hoverRow = 0;
  w.list.OnMouseUp(ssLeft, PaintedList::X(20), PaintedList::Y(20));
  EXPECT_TRUE(w.list.commands.empty());
  EXPECT_TRUE(w.list.messages.empty());
  EXPECT_EQ(w.list.pendingRow, 0);
  // A release on a row that has gone since the press fails, but releases the press.
  w.list.hoverPart = 5;
  w.list.hoverRow = 3;
  w.list.mouseDown = true;
  EXPECT_FALSE(w.list.MouseUp(ssLeft, PaintedList::X(20), PaintedList::Y(20)));
  EXPECT_FALSE(w.list.mouseDown);
}

TEST(UploadListView, TipGoesOutOnTheThirdTickAndIsHiddenWhenThePointerMovesOn) {
  PaintedList v(400, 2, LUpQueueData::kWaiting);
  const WideString tip = uR"({"info":"开始上传","command":329})";
  const WideString hide = uR"({"info":"","command":329})";
  const LPoint first = v.Centre(v.list.entries[1]->StartRect);
  v.MoveTo(first.x, first.y);
  v.Tick();
  v.Tick();
  EXPECT_TRUE(v.list.messages.empty());
  v.Tick();
  EXPECT_EQ(v.list.messages, std::vector<WideString>{tip});
  for (int i = 0; i < 10; ++i) v.Tick();
  EXPECT_EQ(v.list.messages.size(), 1u) << "once only";

  // Another row's start button: same text, no new tip, but both rows repaint.
  const LPoint other = v.Centre(v.list.entries[0]->StartRect);
  EXPECT_TRUE(v.MoveTo(other.x, other.y));
  for (int i = 0; i < 5; ++i) v.Tick();
  EXPECT_EQ(v.list.messages.size(), 1u);

  v.MoveTo(20, 20);
  v.Tick();
  EXPECT_EQ(v.list.LastMessage(), hide);
  EXPECT_FALSE(v.list.tipPending);
  v.Tick();
  EXPECT_EQ(v.list.messages.size(), 2u);

  // A different button's text starts the count again.
  const LPoint del = v.Centre(v.list.entries[0]->DeleteRect);
  v.MoveTo(del.x, del.y);
  for (int i = 0; i < 3; ++i) v.Tick();
  EXPECT_EQ(v.list.LastMessage(), WideString(uR"({"info":"删除任务","command":329})"));
}

TEST(UploadListView, LeavingTheViewClearsTheHoverUnlessAButtonIsHeld) {
  PaintedList v(400, 2, LUpQueueData::kWaiting);
  v.MoveTo(20, 20);
  SetCursorPos(PaintedList::X(900), PaintedList::Y(20));
  v.list.mouseDown = true;
  v.Tick();
  EXPECT_EQ(v.list.hoverPart, 2) << "held: kept";
  v.list.mouseDown = false;
  v.Tick();
  EXPECT_EQ(v.list.hoverPart, 6);
  EXPECT_EQ(v.list.hoverRow, -1);
  // The pointer inside the view leaves the hover to the moves.
  v.MoveTo(20, 20);
  v.Tick();
  EXPECT_EQ(v.list.hoverPart, 2);
}

TEST(UploadListView, WheelScrollsTwoRowsAndStopsAtBothEnds) {
  PaintedList v(200, 10);  // 550 px of rows: the last page starts at 350
  LPoint at{PaintedList::X(20), PaintedList::Y(20)};
  EXPECT_FALSE(v.list.OnMouseWheel(ssWheel, 120, &at)) << "away from the user at the top";
  EXPECT_TRUE(v.list.OnMouseWheel(ssWheel, -120, &at));
  EXPECT_EQ(v.list.scrollOffset, 110);
  EXPECT_EQ(v.list.hoverRow, 7) << "the row now under the pointer";
  EXPECT_TRUE(v.list.OnMouseWheel(ssWheel, -120, &at));
  EXPECT_TRUE(v.list.OnMouseWheel(ssWheel, -120, &at));
  EXPECT_EQ(v.list.scrollOffset, 330);
  EXPECT_TRUE(v.list.OnMouseWheel(ssWheel, -120, &at));
  EXPECT_EQ(v.list.scrollOffset, 350) << "the last page";
  EXPECT_FALSE(v.list.OnMouseWheel(ssWheel, -120, &at)) << "toward the user on the last page";
  EXPECT_EQ(v.list.scrollOffset, 350);
  EXPECT_TRUE(v.list.OnMouseWheel(ssWheel, 120, &at));
  EXPECT_EQ(v.list.scrollOffset, 240);

  PaintedList shortList(400, 2);
  EXPECT_FALSE(shortList.list.OnMouseWheel(ssWheel, -120, &at)) << "nothing to scroll";
  EXPECT_EQ(shortList.list.scrollOffset, 0);
}

TEST(UploadListView, TrackClickCentresTheThumbAndDraggingMovesIt) {
  PaintedList v(200, 10);  // thumb 72 px long, ratio 200 / 550
  ASSERT_EQ(v.list.thumbRect, LRect(786, 0, 799, 72));
  struct Case {
    const char* name;
    int32_t y;
    int32_t top, offset;
  } cases[] = {
      {"middle of the track", 120, 84, 231},
      {"near the bottom: clamped to the track", 195, 128, 350},
      {"near the top: clamped to the track", 10, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    v.Click(792, c.y);
    EXPECT_EQ(v.list.thumbRect.top, c.top);
    EXPECT_EQ(v.list.thumbRect.Height(), 72);
    EXPECT_EQ(v.list.scrollOffset, c.offset);
    v.Paint();
  }

  // Drag the thumb 50 px down, then far past the end.
  v.list.scrollOffset = 0;
  v.Paint();
  v.MoveTo(792, 30);
  ASSERT_EQ(v.list.hoverPart, 0);
  v.list.OnMouseDown(ssLeft, PaintedList::X(792), PaintedList::Y(30));
  EXPECT_TRUE(v.list.OnMouseMove(ssLeft, PaintedList::X(792), PaintedList::Y(80)));
  EXPECT_EQ(v.list.thumbRect, LRect(786, 50, 799, 122));
  EXPECT_EQ(v.list.scrollOffset, 137);
  v.Paint();
  EXPECT_EQ(v.list.thumbRect, LRect(786, 50, 799, 122)) << "painting keeps the dragged thumb";
  v.list.OnMouseMove(ssLeft, PaintedList::X(792), PaintedList::Y(900));
  EXPECT_EQ(v.list.thumbRect, LRect(786, 128, 799, 200));
  EXPECT_EQ(v.list.scrollOffset, 350);
  v.list.OnMouseUp(ssLeft, PaintedList::X(792), PaintedList::Y(900));
  EXPECT_FALSE(v.list.mouseDown);
  // A press on a row followed by moves scrolls nothing (the first move off the bar only clears
  // the bar's hover).
  v.MoveTo(20, 20);
  v.MoveTo(20, 21);
  v.list.OnMouseDown(ssLeft, PaintedList::X(20), PaintedList::Y(20));
  EXPECT_FALSE(v.list.OnMouseMove(ssLeft, PaintedList::X(20), PaintedList::Y(120)));
  EXPECT_EQ(v.list.scrollOffset, 350);
}
