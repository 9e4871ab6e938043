#include "Strandel/WindowObject.h"

#include <memory>

#include "Graphics/Bitmap.h"
#include "Graphics/Canvas.h"
#include "Strandel/Commands.h"
#include "Strandel/ShowObject.h"
#include "Strandel/UploadThread.h"
#include "Strandel/WindowObjectPool.h"
#include "SysUtils/JSON.h"
#include "SysUtils/Log.h"

namespace {

// Commands 110, 112 and 122 belong to the upload thread, with the view as target of its answers.
void PostToUploadThread(LWindowObject* view, const LJSON& command) { GetUploadThread().PostCommand(view, command); }

}  // namespace

LWindowObject* LWindowObject::Open(HWND parent, const WideString& mode, HostCallback callback) {
  std::unique_ptr<LWindowObject> view(new LWindowObject);
  Log(0, u"LWindowObject ini start", u"mode=" + mode);
  view->callback_ = callback;
  view->mode_ = NoCaseString(mode);
  view->modeText_ = mode;
  view->content_ = CreateShowObject(view->mode_, view.get());
  const bool follow = !(view->mode_ == "Password");
  view->Create(parent, follow);
  // The window layer reports no size at creation, as the system does after WM_CREATE: the first
  // size reaches the paint cycle and the content here.
  if (view->Handle()) view->OnSize();
  view->SetTimer(kContentTimer, 400);
  view->SetTimer(kPaintTimer, 10);
  // A refusal destroys the half-built view (content, timers, window) on the way out.
  LWindowObjectPool::Instance().Add(view.get(), view->mode_);
  view->inPool_ = true;
  return view.release();
}

LWindowObject::~LWindowObject() {
  if (inPool_) LWindowObjectPool::Instance().Remove(this);
  delete content_;
  content_ = nullptr;
  delete canvas_;
  canvas_ = nullptr;
  delete backBuffer_;
  backBuffer_ = nullptr;
}

void LWindowObject::Execute(const LJSON& command, LJSON& reply) {
  const int32_t n = CommandOf(command);
  if (n == cmd::kLoginPassword || n == cmd::kStopQRPolling || n == cmd::kLoginSaas) {
    PostToUploadThread(this, command);
    return;
  }
  if (content_) content_->Executes(command, reply);
}

const char16_t* LWindowObject::ExecuteText(const char16_t* text) {
  LJSON command;
  // Text that does not parse leaves a null document: command 0.
  if (!command.Load(text ? text : u"")) command.Clear();
  LJSON reply;
  // The internal numbers carry the library's own threads' work (a 3510 names a file to queue for
  // upload): the host's table does not hold them.
  if (IsInternalCommand(CommandOf(command))) {
    Log(2, u"LWindowObject::Execute", u"Internal command refused from the host: " + WideString(CommandOf(command)));
    replyText_ = reply.ToString();
    return replyText_.c_str();
  }
  Execute(command, reply);
  replyText_ = reply.ToString();
  return replyText_.c_str();
}

void LWindowObject::OnUserMessage(const LJSON& message, LStream* data) {
  const int32_t n = CommandOf(message);
  if (IsInternalCommand(n)) {
    LJSON scratch;
    Execute(message, scratch);
    return;
  }
  if (!callback_) return;
  try {
    const WideString text = message.ToString();
    callback_(this, text.c_str());
  } catch (const std::exception& e) {
    Log(2, u"LWindowObject::OnUserMessage", u"An std exception error!" + WideString(e.what()));
  } catch (...) {
    Log(2, u"LWindowObject::OnUserMessage", u"An unknown exception error!");
  }
}
