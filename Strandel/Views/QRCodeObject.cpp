#include "Strandel/QRCodeObject.h"

#include <mutex>
#include <thread>

#include "Graphics/Canvas.h"
#include "Strandel/Commands.h"
#include "Strandel/UploadThread.h"
#include "Strandel/WindowObject.h"
#include "SysUtils/JSON.h"

namespace {

constexpr int32_t kTicksPerText = 5;
constexpr int32_t kTicks = 20;
constexpr uint32_t kBackground = 0xF0F0F0;
constexpr uint32_t kTextColor = 0x505050;
constexpr int32_t kTextIndent = 50;
// A QR code is a few hundred pixels a side: anything far larger is not one.
constexpr LPictureCap kQRImageCap{uint64_t{1} << 20, 1024 * 1024};

}  // namespace

// The latest decoding's result; an older decoding that ends late is dropped.
struct LQRCodeObject::DecodedImage {
  std::mutex lock;
  uint64_t generation = 0;  // of the latest decoding started
  uint64_t done = 0;        // of the decoding whose result image holds
  LBitmap image;
};

const char16_t* LQRCodeObject::LoadingText(int32_t tick) {
  static const char16_t* const texts[] = {u"加载中....", u"加载中.", u"加载中..", u"加载中..."};
  return texts[(tick / kTicksPerText) % 4];
}

bool LQRCodeObject::OnExecute(const LJSON& command, LJSON& reply) {
  switch (LFrameObject::CommandOf(command)) {
    case cmd::kLoginQRCode:
      if (state_ == 0) state_ = 1;
      GetUploadThread().PostCommand(HostWindow(), command);
      break;
    case cmd::kQRCodeReady:
      ++state_;
      StartDecoding();
      Invalidate();
      break;
    case cmd::kQRImageDecoded:  // the decoding thread is done
      TakeDecoded();
      break;
    default:
      break;
  }
  return false;
}

void LQRCodeObject::StartDecoding() {
  if (!decoded_) decoded_ = std::make_shared<DecodedImage>();
  uint64_t generation = 0;
  {
    std::lock_guard<std::mutex> hold(decoded_->lock);
    generation = ++decoded_->generation;
  }
  decoding_ = true;
  // The upload thread wrote the stream before it sent 3501 and leaves it until the next request:
  // its bytes are taken here, on the view's thread; one over the cap is not even copied.
  LMemoryStream& stream = GetUploadThread().QRCodeStream();
  auto bytes = std::make_shared<LMemoryStream>(8192);
  if (stream.GetSize() <= kQRImageCap.maxBytes) bytes->Write(stream.Memory(), static_cast<uint32_t>(stream.GetSize()));
  LFrameObject* view = HostWindow();
  std::thread([result = decoded_, bytes, generation, view] {
    LBitmap image;
    image.LoadFromStream(*bytes, kQRImageCap);
    {
      std::lock_guard<std::mutex> hold(result->lock);
      if (result->generation != generation) return;
      result->image.MoveFrom(image);
      result->done = generation;
    }
    // Dropped when the view was closed meanwhile.
    LJSON done;
    done.Set(u"command").SetInt(cmd::kQRImageDecoded);
    LFrameObject::UserMessageTo(view, done);
  }).detach();
}

void LQRCodeObject::TakeDecoded() {
  if (!decoded_) return;
  std::lock_guard<std::mutex> hold(decoded_->lock);
  // The message of a decoding that a newer arrival overtook: the newer one's message follows.
  if (decoded_->done != decoded_->generation) return;
  image_.MoveFrom(decoded_->image);
  decoding_ = false;
  Invalidate();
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
