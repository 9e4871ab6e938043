// LWindowObject: a view the host opens inside one of its windows. It owns a content object chosen
// by its mode, takes the host's JSON commands and sends notifications back through the host's
// callback, always on the view's thread.
#pragma once

#include <cstdint>

#include "Strandel/Commands.h"
#include "Strandel/FrameObject.h"
#include "SysUtils/NoCaseString.h"
#include "SysUtils/Strings.h"

class LBitmap;
class LCanvas;
class LJSON;
class LShowObject;

// The host's receiver of notifications: the view handle and the unformatted JSON text, valid
// during the call.
using HostCallback = void (*)(void* view, const char16_t* jsonText);

class LWindowObject : public LFrameObject {
 public:
  // The content's timer (every 400 ms) and the paint pump (every 10 ms).
  static constexpr uint32_t kContentTimer = 100;
  static constexpr uint32_t kPaintTimer = 50;

  // Opens a view of the mode inside parent on the calling thread. Throws (after tearing the
  // half-built view down again) when parent carries a view already.
  static LWindowObject* Open(HWND parent, const WideString& mode, HostCallback callback);
  ~LWindowObject() override;

  // Routes one command: 110, 112 and 122 to the upload thread, every other to the content object.
  void Execute(const LJSON& command, LJSON& reply);
  // Parses the text (text that is no JSON is command 0), executes it and keeps the unformatted
  // reply ("null" when nothing filled it); the result points into ReplyText. This is the host's
  // road: an internal number (3500-3999) is refused with a log record and the reply "null".
  const char16_t* ExecuteText(const char16_t* text);
  void OnUserMessage(const LJSON& message, LStream* data) override;

  // The content paints into an off-screen back buffer of the view's size; the paint pump (timer
  // 50, every 10 ms) repaints it when NeedPaint is set and copies it onto the window.
  void OnPaint(HDC dc) override;
  void OnSize() override;
  void OnTimer(uint32_t id) override;
  // Pointer and key input reaches the content in screen coordinates, those of ContentRect.
  void OnMouseDown(uint8_t flags, const LPoint& point) override;
  void OnMouseUp(uint8_t flags, const LPoint& point) override;
  void OnMouseMove(uint8_t flags, const LPoint& point) override;
  void OnDblClick(uint8_t flags, const LPoint& point) override;
  void OnMouseWheel(uint8_t flags, int32_t delta, const LPoint& point) override;
  void OnKeyDown(uint8_t flags, uint32_t key) override;
  // The content's cursor code 0 to 7 chooses the shape; other codes leave default processing.
  bool OnSetCursor() override;

  const WideString& ReplyText() const { return replyText_; }
  const NoCaseString& Mode() const { return mode_; }
  const WideString& ModeText() const { return modeText_; }
  LShowObject* Content() const { return content_; }
  // Puts another content object in place of the one chosen by the mode (the view owns it from now
  // on; the previous one is destroyed) and hands it the view's rectangle.
  void SetContent(LShowObject* content);
  bool NeedPaint() const { return needPaint_; }
  void SetNeedPaint(bool need) { needPaint_ = need; }
  LBitmap* BackBuffer() const { return backBuffer_; }
  const LRect& ContentRect() const { return contentRect_; }
  // The system cursor (IDC_...) of a content cursor code; 0 for codes that choose none.
  static int32_t CursorShape(int32_t code);

  static bool IsInternalCommand(int32_t command) { return command >= cmd::kFirstInternal && command <= cmd::kLastInternal; }

 private:
  LWindowObject() = default;
  // Client coordinates moved into the screen coordinates the content works in.
  LPoint ToContent(const LPoint& point) const;
  void RebuildSurfaces();

  WideString replyText_;
  NoCaseString mode_;
  WideString modeText_;
  HostCallback callback_ = nullptr;
  LShowObject* content_ = nullptr;
  LCanvas* canvas_ = nullptr;
  LBitmap* backBuffer_ = nullptr;
  LRect contentRect_;
  bool needPaint_ = false;
  bool inPool_ = false;
};
