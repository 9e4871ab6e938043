/*
 * Turns the worker's shared status record into pages and labels. OK starts the worker and the
 * timer; from then on OnStatusTimer reads status_ on the window's thread, so the worker needs no
 * access to the controls. The worker sets its done state last, so the list of leftovers is
 * complete when ShowResult reads it.
 */
#include "UninstallWnd.h"

#include "SysUtils/MessageLoop.h"
#include "SysUtils/Paths.h"
#include "SysUtils/TimeScale.h"
#include "UnInstallThread.h"
#include "WindowKitMessages.h"

LUninstallWnd::LUninstallWnd(WideString installFolder)
    : installFolder_(std::move(installFolder)), status_(std::make_shared<LUninstallStatus>()) {}

WideString LUninstallWnd::SkinFolder() const { return IncludeTrailingBackslash(ExtractFileDir(GetModulePath())) + u"logo"; }

void LUninstallWnd::OnSkinLoaded() {
  LSkin& skin = Skin();
  AttachHandler(skin.FindControl(u"ButtonOK"), static_cast<Handler>(&LUninstallWnd::OnOkClick));
  for (const char16_t* name : {u"ButtonCancel", u"ButtonClose", u"ButtonClose2", u"ButtonSuccess"})
    AttachHandler(skin.FindControl(name), static_cast<Handler>(&LUninstallWnd::OnCloseClick));
  buttonOk_ = skin.FindControl(u"ButtonOK");
  buttonCancel_ = skin.FindControl(u"ButtonCancel");
  progressBar_ = skin.FindControl(u"ProgressDown");
  messageLabel_ = skin.FindControl(u"LabelMsg");
  tabLayout_ = skin.FindControl(u"tablayout");
  if (tabLayout_) SelectPage(0);
}

bool LUninstallWnd::OnOkClick(LNotifyUI& notify) {
  if (notify.type != u"click") return true;
  if (workerStarter_) {
    workerStarter_();
  } else {
    auto* worker = new LUnInstallThread(status_, installFolder_);
    worker->Start();
  }
  SetTimer(Handle(), kStatusTimer, static_cast<uint32_t>(ScaledMs(kStatusTimerMs)));
  return true;
}

bool LUninstallWnd::OnCloseClick(LNotifyUI& notify) {
  // Posted, not sent: the click handler returns first, and the request then meets the working
  // check in HandleMessage.
  if (notify.type == u"click" && IsWindow(Handle())) PostMessage(Handle(), WM_CLOSE, 1, 0);
  return true;
}

LRESULT LUninstallWnd::HandleMessage(uint32_t message, WPARAM wParam, LPARAM lParam) {
  // The hook comes before the timer and close handling, so it can hold back either.
  if (messageHook_ && messageHook_(message)) return 0;
  if (message == WM_TIMER) {
    if (wParam == kStatusTimer) OnStatusTimer();
    return 0;
  }
  // While the worker runs, the window stays: the worker reports into it until its last step.
  if (message == WM_CLOSE && status_->status == LUninstallStatus::kWorking) return 0;
  return CDUIWnd::HandleMessage(message, wParam, lParam);
}

void LUninstallWnd::OnStatusTimer() {
  // One read serves both tests, as the worker may change the value in between. A run that ends
  // between two ticks goes from page 0 straight to page 2.
  const int32_t status = status_->status;
  if (status == LUninstallStatus::kWorking && CurrentPage() != 1)
    SelectPage(1);
  else if (status == LUninstallStatus::kDone && CurrentPage() != 2) {
    // The texts come first because SelectPage tells the page observer at once, and it may read
    // them.
    ShowResult();
    SelectPage(2);
  }
  // Every tenth tick, about 2 s at 200 ms each, adds one percent below 90, so the bar creeps on
  // between the worker's own 10, 30 and 100. From 30 it reaches 90 after 60 such steps, about two
  // minutes.
  const bool tenth = timerTicks_ % 10 == 0;
  if (tenth && status_->progress < 90) ++status_->progress;
  bool labelsChanged = false;
  const int32_t progress = status_->progress;
  if (progressBar_ && progress != progressBar_->value) {
    progressBar_->value = progress;
    if (LSkinControl* label = Skin().FindControl(u"LabelProgress")) label->text = WideString(progress);
    labelsChanged = true;
  }
  if (tenth && messageLabel_) {
    const WideString message = status_->Message();
    if (messageLabel_->text != message) {
      messageLabel_->text = message;
      labelsChanged = true;
    }
  }
  ++timerTicks_;
  if (labelsChanged) {
    Invalidate();
    if (labelObserver_) labelObserver_();
  }
}

void LUninstallWnd::ShowResult() {
  const std::vector<WideString> left = status_->Left();
  if (left.empty()) return;
  // Something is still there: the done page says so, and what, instead of thanking for a removal.
  WideString what;
  for (const WideString& item : left) what += (what.empty() ? u"" : u"；") + item;
  if (LSkinControl* result = Skin().FindControl(u"LabelResult")) result->text = u"Vistrane工具 未能完全卸载";
  if (LSkinControl* thanks = Skin().FindControl(u"LabelThanks")) thanks->text = u"未能删除：" + what;
}

int32_t LUninstallWnd::CurrentPage() const { return tabLayout_ ? tabLayout_->selected : -1; }

void LUninstallWnd::SelectPage(int32_t page) {
  // Without a tab layout, or for a page the skin lacks, nothing changes and the observer is not
  // told.
  if (!tabLayout_ || page < 0 || page >= static_cast<int32_t>(tabLayout_->children.size())) return;
  tabLayout_->selected = page;
  Invalidate();
  if (pageObserver_) pageObserver_(page);
}
