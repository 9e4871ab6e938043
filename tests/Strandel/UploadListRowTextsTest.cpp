// The texts on the left of an upload-list row as painted: the title (the patient's name, sex and
// age) and the detail line under it. However long they are, their ink ends before the state text
// beside them; short ones are drawn whole.
#include <gtest/gtest.h>

#include <algorithm>

#include "Graphics/Bitmap.h"
#include "Graphics/Canvas.h"
#include "UploadListViewFixture.h"

namespace upload_row_texts {

constexpr int32_t kViewWidth = 800, kViewHeight = 120;
// Where the row draws: its texts from x 20, the progress and messages from x 310, the buttons from
// x 660 (their images are left out of the probes).
constexpr int32_t kTextX = 20, kStatusX = 310, kButtonX = 660;

// Ink of one text colour. The title is black; the detail line grey, as an uploading row's progress
// (which these probes keep apart by the band or the state); messages are red, "done" green.
bool IsBlack(const uint8_t* bgr) { return std::max({bgr[0], bgr[1], bgr[2]}) < 0x60; }
bool IsGrey(const uint8_t* bgr) {
  const uint8_t high = std::max({bgr[0], bgr[1], bgr[2]}), low = std::min({bgr[0], bgr[1], bgr[2]});
  return high < 0xC0 && high - low < 12;
}

// One line of the row's left texts: how far below the row's top, in what type size and ink.
struct TextLine {
  const char* name;
  int32_t top, size;
  bool (*isInk)(const uint8_t* bgr);
  WideString (*text)(const LUpQueueData& entry);
};
const TextLine kTitle{"title", 8, 13, IsBlack, [](const LUpQueueData& e) { return LUploadList::TitleText(e); }};
const TextLine kDetail{"detail", 30, 12, IsGrey, [](const LUpQueueData& e) { return LUploadList::DetailText(e); }};

// The first and last columns left of the buttons that hold the line's ink in its band; -1 when none.
struct InkSpan {
  int32_t left = -1, right = -1;
};

InkSpan InkOf(LBitmap& bitmap, const TextLine& line, int32_t top, int32_t bottom) {
  InkSpan span;
  uint8_t* scan0 = bitmap.GetScan0();
  const int32_t stride = bitmap.GetStride();
  for (int32_t y = top; y < bottom; ++y)
    for (int32_t x = 0; x < kButtonX; ++x) {
      if (!line.isInk(scan0 + y * stride + x * 3)) continue;
      if (span.left < 0 || x < span.left) span.left = x;
      span.right = std::max(span.right, x);
    }
  bitmap.UnlockBits();
  return span;
}

WideString Repeated(const char16_t* text, int32_t times) {
  WideString out;
  for (int32_t i = 0; i < times; ++i) out += text;
  return out;
}

TEST(UploadListRowTexts, LongTextsEndBeforeTheStateTextAndShortOnesAreDrawnWhole) {
  // A message of two lines, so it takes the height of the row the detail line is in.
  const WideString message = u"上传文件错误，请确认网络是否正常！（connection refused while the store was down）";
  struct Case {
    const char* name;
    const TextLine& line;
    int32_t state;
    WideString patientName, modality, error;
    int32_t endBefore;  // 0: the whole text is drawn
  } cases[] = {
      {"an uploading row's 40 CJK characters of name", kTitle, LUpQueueData::kUploading, Repeated(u"龍", 40), u"CT", u"",
       kStatusX},
      {"a finished row's long name", kTitle, LUpQueueData::kFinished, Repeated(u"龍", 40), u"CT", u"", kStatusX},
      {"a short name", kTitle, LUpQueueData::kUploading, u"张三", u"CT", u"", 0},
      {"a failed row's long detail beside its message", kDetail, LUpQueueData::kFailed, u"张三", u"ABCDEFGHIJKLMNOP",
       message, kStatusX},
      {"a finished row's long detail with its time, left of its state", kDetail, LUpQueueData::kFinished, u"张三",
       u"ABCDEFGHIJKLMNOP", u"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ViewList list;
    list.Resize(LRect(0, 0, kViewWidth, kViewHeight));
    LUpQueueData* entry = list.Add("1.2.1", c.state);
    entry->PatientName = c.patientName;
    entry->PatientSex = u"男";
    entry->PatientAge = u"35";
    entry->Modality = c.modality;
    entry->ErrorInfo = c.error;
    entry->FileSize = 99999;
    entry->DataSize = 500ull * 1024 * 1048576;
    entry->FinishTime = LDateTime(2026, 3, 4, 5, 6, 7);
    LBitmap bitmap;
    bitmap.SetPixelFormat(PixelFormat24bppRGB);
    bitmap.SetWidth(kViewWidth);
    bitmap.SetHeight(kViewHeight);
    list.Paint(bitmap.GetCanvas());

    LCanvas& canvas = *bitmap.GetCanvas();
    canvas.Font().SetName(u"Microsoft YaHei");
    canvas.Font().SetStyle(0);
    canvas.Font().SetSize(c.line.size);
    const LPoint whole = canvas.TextExtent(c.line.text(*entry));
    const int32_t top = entry->RowRect.top + c.line.top;
    const InkSpan ink = InkOf(bitmap, c.line, top, top + whole.y);

    ASSERT_GE(ink.right, 0) << "the " << c.line.name << " is drawn";
    EXPECT_NEAR(ink.left, kTextX, 2) << "it starts at the text column";
    if (c.endBefore) {
      EXPECT_LT(ink.right, c.endBefore) << "no " << c.line.name << " ink at or right of the state text's column";
      EXPECT_GT(ink.right, c.endBefore - 40) << "the cut text fills the room it has";
    } else {
      EXPECT_NEAR(ink.right + 1 - kTextX, whole.x, 3) << "the whole " << c.line.name << " is drawn";
    }
  }
}

}  // namespace upload_row_texts
