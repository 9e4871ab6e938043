// LQRCodeObject: the content of a "QRCode" view, the QR-code login. It asks the upload thread for
// the QR image (command 111), shows an animated loading text until the image has arrived (3501)
// and then the image, fitted into the view. The image comes from a server: it is decoded on a
// thread of its own, under a small cap, and reaches the view as an internal message (3520), so a
// hostile picture never holds up the host's window.
#pragma once

#include <cstdint>
#include <memory>

#include "Graphics/Bitmap.h"
#include "Strandel/ShowObject.h"

class LQRCodeObject : public LShowObject {
 public:
  explicit LQRCodeObject(LWindowObject* host) : LShowObject(host) {}

  AnsiString GetClassName() const override { return "LQRCodeObject"; }
  bool OnExecute(const LJSON& command, LJSON& reply) override;
  void OnPaint(LCanvas* canvas) override;
  void OnWindowTimer(uint32_t id) override;

  // 0 waiting for the request, 1 requested, 2 or more: an image has arrived (each arrival adds 1).
  int32_t State() const { return state_; }
  // Animation step of the loading text, 0 to 19.
  int32_t Tick() const { return tick_; }
  const LBitmap& Image() const { return image_; }
  // True from an image's arrival until its decoding has reached the view.
  bool Decoding() const { return decoding_; }
  // The loading text of an animation step.
  static const char16_t* LoadingText(int32_t tick);

 private:
  struct DecodedImage;
  void StartDecoding();
  void TakeDecoded();

  LBitmap image_;
  int32_t state_ = 0;
  int32_t tick_ = 0;
  bool decoding_ = false;
  // Shared with the decoding thread, which may outlive the view.
  std::shared_ptr<DecodedImage> decoded_;
};
