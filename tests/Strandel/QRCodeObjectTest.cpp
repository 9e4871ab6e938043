// The QR-code view: the loading animation and its repaints, the request that stops it, and the
// image from the upload thread's stream, drawn only once a request was answered. The image check
// runs under peer_qrcode_image.sh, which makes the PNG with qrencode and reads the view with zbarimg.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "../SysUtils/WindowTestSupport.h"
#include "Snapshot.h"
#include "Strandel/QRCodeObject.h"
#include "Strandel/UploadThread.h"
#include "Strandel/WindowExports.h"
#include "Strandel/WindowObject.h"
#include "SysUtils/DeviceContext.h"
#include "SysUtils/FileStream.h"

using window_test::PumpUntil;
using window_test::RecordingWnd;

namespace {

struct QRView {
  RecordingWnd parent;
  LWindowObject* view = nullptr;
  LQRCodeObject* qr = nullptr;

  QRView() {
    EXPECT_TRUE(parent.Create(nullptr, LRect(0, 0, 300, 200), WS_VISIBLE));
    view = static_cast<LWindowObject*>(IWinControl_Open(parent.Handle(), u"qrcode", nullptr));
    qr = view ? dynamic_cast<LQRCodeObject*>(view->Content()) : nullptr;
    PumpPaint();
  }
  ~QRView() { IWinControl_Close(view); }
  void PumpPaint() { PumpUntil([&] { return view && !view->NeedPaint(); }, 2000); }
  uint32_t WindowPixel(int32_t x, int32_t y) { return GetDC(view->Handle())->GetPixel(x, y) & 0xFFFFFF; }
};

}  // namespace

TEST(LQRCodeObject, LoadingTextCyclesAndRepaintsEveryFifthTick) {
  QRView v;
  ASSERT_NE(v.qr, nullptr);
  EXPECT_EQ(v.qr->GetClassName(), AnsiString("LQRCodeObject"));
  EXPECT_EQ(v.WindowPixel(5, 5), 0xF0F0F0u) << "the loading background reached the window";
  std::vector<int32_t> repaintedAt;
  for (int32_t step = 1; step <= 40; ++step) {
    v.qr->Timer(LWindowObject::kContentTimer);
    EXPECT_EQ(v.qr->Tick(), step % 20);
    if (v.view->NeedPaint()) repaintedAt.push_back(step);
    v.view->SetNeedPaint(false);
  }
  EXPECT_EQ(repaintedAt, (std::vector<int32_t>{5, 10, 15, 20, 25, 30, 35, 40}));
  struct Case {
    int32_t tick;
    const char16_t* text;
  };
  for (const Case& c : {Case{0, u"加载中...."}, Case{4, u"加载中...."}, Case{5, u"加载中."}, Case{9, u"加载中."},
                        Case{10, u"加载中.."}, Case{15, u"加载中..."}, Case{19, u"加载中..."}})
    EXPECT_EQ(WideString(LQRCodeObject::LoadingText(c.tick)), WideString(c.text)) << c.tick;
}

TEST(LQRCodeObject, RequestStopsTheAnimationAndOtherCommandsDoNothing) {
  QRView v;
  ASSERT_NE(v.qr, nullptr);
  v.qr->Timer(LWindowObject::kContentTimer);
  EXPECT_FALSE(v.qr->ExecuteCommand(999));
  EXPECT_EQ(v.qr->State(), 0);
  LJSON request;
  request.Set(u"command").SetInt(111);
  // The view routes 111 to its content, which passes it on to the upload thread.
  EXPECT_EQ(WideString(v.view->ExecuteText(request.ToString().c_str())), WideString(u"null"));
  EXPECT_EQ(v.qr->State(), 1);
  EXPECT_FALSE(v.qr->ExecuteCommand(111));
  EXPECT_EQ(v.qr->State(), 1);
  for (int i = 0; i < 10; ++i) v.qr->Timer(LWindowObject::kContentTimer);
  EXPECT_EQ(v.qr->Tick(), 1) << "the text stands still after the request";
  EXPECT_FALSE(v.view->NeedPaint());
}

// The image is decoded on a thread of its own and reaches the view through its message loop; a
// picture over the QR image's small cap stays undecoded.
TEST(LQRCodeObject, ImageIsDecodedOffTheViewsThreadWithinASmallCap) {
  struct Case {
    int32_t side;
    bool shown;
  };
  for (const Case& c : {Case{120, true}, Case{1100, false}}) {
    SCOPED_TRACE(c.side);
    const std::string png = ::testing::TempDir() + "qr_cap.png";
    ASSERT_TRUE(SaveDeviceContextPng(LDeviceContext(c.side, c.side), png));
    LMemoryStream& stream = GetUploadThread().QRCodeStream();
    {
      LFileStream file(WideString(png.c_str()), CFile::modeRead);
      stream.SetSize(0);
      stream.CopyFrom(file, 0);
      stream.SetPosition(0);
    }
    QRView v;
    ASSERT_NE(v.qr, nullptr);
    v.qr->ExecuteCommand(3501);
    EXPECT_TRUE(v.qr->Decoding() && v.qr->Image().IsEmpty()) << "the command returned before the image was decoded";
    ASSERT_TRUE(PumpUntil([&] { return !v.qr->Decoding(); }, 20000));
    EXPECT_EQ(!v.qr->Image().IsEmpty(), c.shown);
    stream.SetSize(0);
  }
}

// Run by peer_qrcode_image.sh: QR_PNG holds a PNG made by qrencode, QR_OUT receives the view.
TEST(QRCodeViewPeer, ImageArrivesAndIsDrawnFittedAfterTheRequest) {
  const char* png = std::getenv("QR_PNG");
  const char* out = std::getenv("QR_OUT");
  if (!png || !out) GTEST_SKIP() << "needs the PNG of peer_qrcode_image.sh";
  LMemoryStream& stream = GetUploadThread().QRCodeStream();
  {
    LFileStream file(WideString(png), CFile::modeRead);
    stream.SetSize(0);
    stream.CopyFrom(file, 0);
    stream.SetPosition(0);
  }
  QRView v;
  ASSERT_NE(v.qr, nullptr);

  // An image before the request: loaded, but the loading text stays.
  v.qr->ExecuteCommand(3501);
  EXPECT_EQ(v.qr->State(), 1);
  ASSERT_TRUE(PumpUntil([&] { return !v.qr->Decoding(); }, 20000));
  EXPECT_FALSE(v.qr->Image().IsEmpty());
  v.PumpPaint();
  EXPECT_EQ(v.WindowPixel(5, 5), 0xF0F0F0u);

  v.qr->ExecuteCommand(111);
  v.qr->ExecuteCommand(3501);
  EXPECT_EQ(v.qr->State(), 2);
  ASSERT_TRUE(PumpUntil([&] { return !v.qr->Decoding(); }, 20000));
  v.PumpPaint();
  // A square image in a 300 x 200 view fills the middle 200 x 200: its dark modules lie there only.
  int32_t darkLeft = 300, darkRight = -1;
  for (int32_t y = 0; y < 200; ++y)
    for (int32_t x = 0; x < 300; ++x)
      if ((v.WindowPixel(x, y) & 0xFF) < 0x40) darkLeft = std::min(darkLeft, x), darkRight = std::max(darkRight, x);
  EXPECT_GE(darkLeft, 50);
  EXPECT_LT(darkRight, 250);
  EXPECT_GT(darkRight - darkLeft, 100);
  EXPECT_EQ(v.WindowPixel(52, 2), 0xFFFFFFu) << "the image's white margin starts at x 50";
  ASSERT_TRUE(SaveDeviceContextPng(*GetDC(v.view->Handle()), out));
}
