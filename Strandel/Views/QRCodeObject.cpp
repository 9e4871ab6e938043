#include "Strandel/QRCodeObject.h"

#include "Graphics/Canvas.h"
#include "Strandel/UploadThread.h"
#include "Strandel/WindowObject.h"
#include "SysUtils/JSON.h"

namespace {

constexpr int32_t kRequestImage = 111;
constexpr int32_t kImageArrived = 3501;
constexpr int32_t kTicksPerText = 5;
constexpr int32_t kTicks = 20;
constexpr uint32_t kBackground = 0xF0F0F0;
constexpr uint32_t kTextColor = 0x505050;
constexpr int32_t kTextIndent = 50;

}  // namespace

const char16_t* LQRCodeObject::LoadingText(int32_t tick) {
  static const char16_t* const texts[] = {u"加载中....", u"加载中.", u"加载中..", u"加载中..."};
  return texts[(tick / kTicksPerText) % 4];
}

bool LQRCodeObject::OnExecute(const LJSON& command, LJSON& reply) {
  switch (LFrameObject::CommandOf(command)) {
    case kRequestImage:
      if (state_ == 0) state_ = 1;
      GetUploadThread().PostCommand(HostWindow(), command);
      break;
    case kImageArrived:
      // The upload thread wrote the stream before it sent 3501 and leaves it until the next request.
      ++state_;
      image_.LoadFromStream(GetUploadThread().QRCodeStream());
      Invalidate();
      break;
    default:
      break;
  }
  return false;
}

void LQRCodeObject::OnWindowTimer(uint32_t id) {
  // The text stands still once the image was asked for.
  if (state_ != 0) return;
  ++tick_;
  if (tick_ % kTicksPerText == 0) Invalidate();
  if (tick_ == kTicks) tick_ = 0;
}

void LQRCodeObject::OnPaint(LCanvas* canvas) {
  LRect r = LocalRect();
  if (state_ >= 2) {
    canvas->DrawImage(r, &image_, 1.0f);
    return;
  }
  canvas->Pen().SetColor(kBackground);
  canvas->Brush().SetColor(kBackground);
  canvas->Rectangle(r);
  canvas->Font().SetSize(14.0f);
  canvas->Font().SetName(u"Microsoft YaHei");
  canvas->Brush().SetColor(kTextColor);
  r.left += kTextIndent;
  canvas->DrawTextVCenter(r, LoadingText(tick_));
}
