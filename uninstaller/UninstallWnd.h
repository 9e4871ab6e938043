// LUninstallWnd: the uninstall window: a confirm page (OK starts the worker), a progress page fed
// by the worker's status record through a 200 ms timer, and a done page. Close requests are not
// taken while the worker runs.
#pragma once

#include <functional>
#include <memory>

#include "DUIWnd.h"
#include "UninstallStatus.h"

class LUninstallWnd : public CDUIWnd {
 public:
  static constexpr uintptr_t kStatusTimer = 1;
  static constexpr uint32_t kStatusTimerMs = 200;

  explicit LUninstallWnd(WideString installFolder);

  WideString WindowClassName() const override { return u"UIUpdate"; }
  uint32_t WindowClassStyle() const override { return 8; }  // CS_DBLCLKS
  WideString SkinFolder() const override;
  WideString SkinFile() const override { return u"134"; }
  WideString SkinArchiveFile() const override { return WideString(); }
  int32_t SkinSourceKind() const override { return 3; }
  void OnSkinLoaded() override;

  bool OnOkClick(LNotifyUI& notify);
  bool OnCloseClick(LNotifyUI& notify);
  // One tick of the status timer.
  void OnStatusTimer();

  // The page the tab layout shows (0 confirm, 1 progress, 2 done); -1 without a tab layout.
  int32_t CurrentPage() const;
  const std::shared_ptr<LUninstallStatus>& Status() const { return status_; }
  // Told after each change of page, for a front-end that shows the window some other way.
  void SetPageObserver(std::function<void(int32_t page)> observer) { pageObserver_ = std::move(observer); }
  // Told when the progress or message labels change.
  void SetLabelObserver(std::function<void()> observer) { labelObserver_ = std::move(observer); }
  // Offered every message first; a hook that returns true has taken it.
  void SetMessageHook(std::function<bool(uint32_t message)> hook) { messageHook_ = std::move(hook); }
  // For tests: what OK starts instead of the worker.
  void SetWorkerStarter(std::function<void()> starter) { workerStarter_ = std::move(starter); }

 protected:
  LRESULT HandleMessage(uint32_t message, WPARAM wParam, LPARAM lParam) override;

 private:
  void SelectPage(int32_t page);
  // Before the done page shows: what the worker could not remove replaces the success texts.
  void ShowResult();

  const WideString installFolder_;
  std::shared_ptr<LUninstallStatus> status_;
  LSkinControl* buttonOk_ = nullptr;
  LSkinControl* buttonCancel_ = nullptr;
  LSkinControl* tabLayout_ = nullptr;
  LSkinControl* messageLabel_ = nullptr;
  LSkinControl* progressBar_ = nullptr;
  int32_t timerTicks_ = 0;
  std::function<void(int32_t)> pageObserver_;
  std::function<void()> labelObserver_;
  std::function<void()> workerStarter_;
  std::function<bool(uint32_t)> messageHook_;
};
