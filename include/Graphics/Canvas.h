// LCanvas: the drawing surface of the library, on a bitmap, a bare image or a device context, with
// its pen, brush, font, string format and region. The objects are selected lazily: a drawing
// operation builds what it needs once and keeps it until a setting changes. Integer coordinates;
// colours 0x00BBGGRR; text in the brush colour. A canvas without graphics (the empty canvas) draws
// nothing. The texts it draws are noted in the record of the bitmap or device context it draws on
// (LDrawnTexts), with what later fills and pictures do to them. One thread at a time.
#pragma once

#include <cstdint>

#include "Graphics/Brush.h"
#include "Graphics/DibStream.h"
#include "Graphics/Font.h"
#include "Graphics/Pen.h"
#include "Graphics/Region.h"
#include "Graphics/StringFormat.h"
#include "SysUtils/DeviceContext.h"
#include "SysUtils/DrawnTexts.h"
#include "SysUtils/Point.h"
#include "SysUtils/Rect.h"
#include "SysUtils/Strings.h"

typedef struct _cairo_surface cairo_surface_t;
typedef struct _cairo cairo_t;
typedef struct _PangoLayout PangoLayout;

class LBitmap;
class LCanvas;

// Told before (BeforeDraw) and after (AfterDraw) each drawing operation.
class LCanvasObserver {
 public:
  virtual void AfterDraw(LCanvas* canvas) = 0;
  virtual void BeforeDraw(LCanvas* canvas) = 0;

 protected:
  ~LCanvasObserver() = default;
};

class LCanvas final : public LGraphicsObjectNotifyEvent {
 public:
  // Bits of the selected kinds.
  static constexpr uint8_t kSelFont = 1, kSelStringFormat = 2, kSelPen = 4, kSelBrush = 8, kSelRegion = 16;

  // On the bitmap's image; without graphics when the bitmap holds none.
  explicit LCanvas(LBitmap* bitmap);
  // On a bare image surface (not owned).
  explicit LCanvas(cairo_surface_t* image);
  // On a device context, which image drawing also uses directly. The context must keep its size
  // while the canvas lives.
  explicit LCanvas(HDC dc);
  ~LCanvas();
  LCanvas(const LCanvas&) = delete;
  LCanvas& operator=(const LCanvas&) = delete;

  // The process's canvas without graphics.
  static LCanvas& Empty();

  LPen& Pen() { return pen_; }
  LBrush& Brush() { return brush_; }
  LFont& Font() { return font_; }
  LStringFormat& StringFormat() { return format_; }
  LRegion& Region() { return region_; }
  bool HasGraphics() const { return cr_ != nullptr; }
  uint8_t Selected() const { return selected_; }
  void SetObserver(LCanvasObserver* observer) { observer_ = observer; }

  void OnObjectChanged(LGraphicsObject* object) override;

  // Fills the normalised rectangle with the brush, then outlines it with the pen; the outline
  // covers width + 1 by height + 1 pixels.
  void Rectangle(const LRect& rect);
  void Line(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
  // Width (x) and height (y) of the text's box; (0, 0) without graphics.
  LPoint TextExtent(const WideString& text);
  void TextOut(int32_t x, int32_t y, const WideString& text);
  // Each returns the rectangle the text covers (empty for an empty text).
  LRect TextOutRect(const LRect& rect, const WideString& text);
  LRect DrawTextCenter(const LRect& rect, const WideString& text);
  LRect DrawTextVCenter(const LRect& rect, const WideString& text);
  // At (x, y) at its own size.
  void DrawImage(int32_t x, int32_t y, LBitmap* bitmap, float opacity);
  // The source part (all of it for an empty source) scaled into the destination.
  void DrawImage(const LRect& destination, LBitmap* bitmap, const LRect& source, float opacity);
  // Scaled into the largest rectangle of its proportions centred in rect.
  void DrawImage(const LRect& rect, LBitmap* bitmap, float opacity);

 private:
  LCanvas();
  void Attach(cairo_surface_t* surface);
  void Select(uint8_t kinds);
  bool Begin(uint8_t kinds);
  void End();
  PangoLayout* LayoutFor(const WideString& text);
  LRect DrawTextAt(int32_t x, int32_t y, const WideString& text, const LPoint& extent);
  bool DrawImageScaled(const LRect& destination, LBitmap* bitmap, const LRect& source, float opacity);
  bool DrawImagePart(const LRect& destination, LBitmap* bitmap, const LRect& source, float opacity);
  bool CopyThroughDib(const LRect& destination, LBitmap* bitmap, const LRect& source);
  // The area as the clip region leaves it was painted over opaquely.
  void NoteCovered(const LRect& area);

  LPen pen_{this};
  LBrush brush_{this};
  LFont font_{this};
  LStringFormat format_{this};
  LRegion region_{this};
  HDC dc_ = nullptr;
  LDrawnTexts* drawnTexts_ = nullptr;  // the target's record; none on a bare image
  cairo_surface_t* surface_ = nullptr;  // the target (the drawing context holds a reference)
  cairo_t* cr_ = nullptr;
  PangoLayout* layout_ = nullptr;
  uint8_t selected_ = 0;
  LCanvasObserver* observer_ = nullptr;
  // The device-context path's transfer image, kept between paints of the same size.
  LDibStream dib_;
};
