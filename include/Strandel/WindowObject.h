// LWindowObject: a view the host opens inside one of its windows. It owns a content object chosen
// by its mode, takes the host's JSON commands and sends notifications back through the host's
// callback, always on the view's thread.
#pragma once

#include <cstdint>

#include "Strandel/FrameObject.h"
#include "SysUtils/NoCaseString.h"
#include "SysUtils/Strings.h"

class LJSON;
class LShowObject;

// The host's receiver of notifications: the view handle and the unformatted JSON text, valid
// during the call.
using HostCallback = void (*)(void* view, const char16_t* jsonText);

class LWindowObject : public LFrameObject {
 public:
  // Opens a view of the mode inside parent on the calling thread. Throws (after tearing the
  // half-built view down again) when parent carries a view already.
  static LWindowObject* Open(HWND parent, const WideString& mode, HostCallback callback);
  ~LWindowObject() override;

  // Routes one command: 110, 112 and 122 to the upload thread, every other to the content object.
  void Execute(const LJSON& command, LJSON& reply);
  // Parses the text (text that is no JSON is command 0), executes it and keeps the unformatted
  // reply ("null" when nothing filled it); the result points into ReplyText.
  const char16_t* ExecuteText(const char16_t* text);
  void OnUserMessage(const LJSON& message, LStream* data) override;

  const WideString& ReplyText() const { return replyText_; }
  const NoCaseString& Mode() const { return mode_; }
  const WideString& ModeText() const { return modeText_; }
  LShowObject* Content() const { return content_; }
  bool NeedPaint() const { return needPaint_; }
  void SetNeedPaint(bool need) { needPaint_ = need; }

  static bool IsInternalCommand(int32_t command) { return command >= 3500 && command <= 3999; }

 private:
  LWindowObject() = default;

  WideString replyText_;
  NoCaseString mode_;
  WideString modeText_;
  HostCallback callback_ = nullptr;
  LShowObject* content_ = nullptr;
  LRect contentRect_;
  bool needPaint_ = false;
  bool inPool_ = false;
};
