// The view's window events: the paint cycle through the back buffer, timers, pointer and key
// input and the cursor, each handed to the content object.
#include <algorithm>

#include "Graphics/Bitmap.h"
#include "Graphics/Canvas.h"
#include "Strandel/ShowObject.h"
#include "Strandel/WindowObject.h"
#include "SysUtils/InputState.h"
#include "SysUtils/Log.h"

namespace {

constexpr uint32_t kBackColor = 0xFFFFFF;

}  // namespace

// Takes ownership of the new content and deletes the old one. Passing the present content again
// must return early, or it would be deleted while still in use.
void LWindowObject::SetContent(LShowObject* content) {
  if (content == content_) return;
  delete content_;
  content_ = content;
  if (Handle()) OnSize();
  // Must follow OnSize, which clears the flag when the size is unchanged; the new content would
  // then not be painted.
  needPaint_ = content_ != nullptr;
}

void LWindowObject::OnSize() {
  if (!content_) return;
  contentRect_ = ScreenRect();
  // Only the size counts: moving an 800x600 view keeps both surfaces, while a width of 801
  // rebuilds them.
  const bool rebuild = !backBuffer_ || static_cast<int32_t>(backBuffer_->GetWidth()) != contentRect_.Width() ||
                       static_cast<int32_t>(backBuffer_->GetHeight()) != contentRect_.Height();
  if (rebuild) RebuildSurfaces();
  content_->Resize(contentRect_);
  // A move alone keeps the picture: nothing needs repainting.
  needPaint_ = rebuild;
}

void LWindowObject::RebuildSurfaces() {
  // Both pointers are nulled before anything new is allocated, so an exception in between leaves
  // nothing for the destructor to delete twice.
  delete canvas_;
  canvas_ = nullptr;
  delete backBuffer_;
  backBuffer_ = nullptr;
  // The window's context follows the window's new size when it is asked for again.
  canvas_ = new LCanvas(WindowDC());
  backBuffer_ = new LBitmap;
  backBuffer_->SetPixelFormat(PixelFormat24bppRGB);
  // A negative width cast to unsigned would become huge (-1 turns into 4294967295), hence the
  // floor of 0.
  backBuffer_->SetWidth(static_cast<uint32_t>(std::max(contentRect_.Width(), 0)));
  backBuffer_->SetHeight(static_cast<uint32_t>(std::max(contentRect_.Height(), 0)));
  LCanvas* back = backBuffer_->GetCanvas();
  back->Pen().SetColor(kBackColor);
  back->Brush().SetColor(kBackColor);
  back->Rectangle(LRect(0, 0, contentRect_.Width(), contentRect_.Height()));
  back->Font().SetName(u"Microsoft YaHei");
}

// Repaint requests only set a flag, and the paint timer acts on it, so several requests between
// two ticks cost one paint. Other timer ids go to the content.
void LWindowObject::OnTimer(uint32_t id) {
  if (id != kPaintTimer) {
    if (content_) content_->Timer(id);
    return;
  }
  if (!needPaint_) return;
  const LRect client = ClientRect();
  if (backBuffer_ && content_ && client.HasArea()) {
    content_->Paint(backBuffer_->GetCanvas());
    // The canvas is built before the back buffer, so a buffer that exists implies a canvas.
    canvas_->DrawImage(client, backBuffer_, client, 1.0f);
  }
  needPaint_ = false;
}

// Copies the last finished picture from the back buffer; the content is not asked to draw again.
void LWindowObject::OnPaint(HDC dc) {
  try {
    if (!content_ || !backBuffer_) return;
    LCanvas canvas(dc);
    canvas.DrawImage(0, 0, backBuffer_, 1.0f);
  } catch (const std::exception& e) {
    LogException(e, "WindowObject", __LINE__);
  } catch (...) {
    Log(2, u"LImageViewWnd::OnPaint", u"An unknown exception error!");
  }
}

// Moves a client point into the screen-based coordinates that the content received in Resize. With
// the screen origin at (100, 50) and the client origin at (0, 0), point (10, 20) becomes (110,
// 70).
LPoint LWindowObject::ToContent(const LPoint& point) const {
  return LPoint{point.x + ScreenRect().left - ClientRect().left, point.y + ScreenRect().top - ClientRect().top};
}

void LWindowObject::OnMouseDown(uint8_t flags, const LPoint& point) {
  if (!content_) return;
  const LPoint p = ToContent(point);
  content_->MouseDown(flags, p.x, p.y);
}

void LWindowObject::OnMouseUp(uint8_t flags, const LPoint& point) {
  if (!content_) return;
  const LPoint p = ToContent(point);
  content_->MouseUp(flags, p.x, p.y);
}

void LWindowObject::OnMouseMove(uint8_t flags, const LPoint& point) {
  if (!content_) return;
  const LPoint p = ToContent(point);
  content_->MouseMove(flags, p.x, p.y);
}

void LWindowObject::OnDblClick(uint8_t flags, const LPoint& point) {
  if (!content_) return;
  const LPoint p = ToContent(point);
  content_->DblClick(flags, p.x, p.y);
}

void LWindowObject::OnMouseWheel(uint8_t flags, int32_t delta, const LPoint& point) {
  if (!content_) return;
  const LPoint p = ToContent(point);
  content_->MouseWheel(flags, delta, &p);
}

void LWindowObject::OnKeyDown(uint8_t flags, uint32_t key) {
  if (content_) content_->KeyDown(flags, key);
}

int32_t LWindowObject::CursorShape(int32_t code) {
  static constexpr int32_t shapes[] = {IDC_ARROW,  IDC_ARROW,   IDC_SIZEALL, IDC_SIZENESW,
                                       IDC_SIZENS, IDC_SIZENWSE, IDC_SIZEWE,  IDC_HAND};
  // Codes outside 0 to 7 give 0, which OnSetCursor takes as no cursor to set.
  return code >= 0 && code < 8 ? shapes[code] : 0;
}

bool LWindowObject::OnSetCursor() {
  if (!content_) return false;
  const int32_t shape = CursorShape(content_->GetCursor());
  if (shape == 0) return false;
  SetCursor(LoadCursor(shape));
  return true;
}
