/*
 * Lets a terminal follow and operate the uninstall window. Observers print the texts when the page
 * or the progress label changes, and a thread reads lines from standard input and posts them to
 * the window as messages. The message hook turns the posted press into a click on the shown page's
 * button, so input takes the same path as a mouse click.
 */
#include "TerminalFrontEnd.h"

#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include "SysUtils/MessageLoop.h"
#include "UninstallWnd.h"
#include "WindowKitMessages.h"

namespace {

// A message the terminal posts: press the button of the page that is shown.
constexpr uint32_t kPressPageButton = WM_USER + 1;

void PrintTexts(const LSkinControl& control) {
  if (!control.text.empty()) std::printf("  %s\n", std::string(control.text.ToUtf8()).c_str());
  if (control.kind == u"Button") std::printf("  [%s]\n", std::string(control.name.ToUtf8()).c_str());
  // Prints the shown page only, as the painter does; the other pages' texts would mislead.
  if (control.kind == u"TabLayout") {
    if (control.selected >= 0 && control.selected < static_cast<int32_t>(control.children.size()))
      PrintTexts(*control.children[control.selected]);
    return;
  }
  for (const auto& child : control.children) PrintTexts(*child);
}

void PrintPage(LUninstallWnd& window, int32_t page) {
  std::printf("page %d\n", page);
  if (window.Skin().root) PrintTexts(*window.Skin().root);
  std::fflush(stdout);
}

void PrintProgress(LUninstallWnd& window) {
  const LSkinControl* progress = window.Skin().FindControl(u"LabelProgress");
  const LSkinControl* message = window.Skin().FindControl(u"LabelMsg");
  std::printf("progress %s %s\n", progress ? std::string(progress->text.ToUtf8()).c_str() : "",
              message ? std::string(message->text.ToUtf8()).c_str() : "");
  std::fflush(stdout);
}

// The centre of the named control, where the terminal clicks.
LPARAM CentreOf(LUninstallWnd& window, const char16_t* name) {
  const LSkinControl* control = window.Skin().FindControl(name);
  // A real point is never negative here, so -1 can mean that the control is missing.
  if (!control) return -1;
  // For ButtonOK at 217,450,377,506 this gives 297,478.
  return MakeLParam((control->rect.left + control->rect.right) / 2, (control->rect.top + control->rect.bottom) / 2);
}

}  // namespace

// The callbacks keep a reference to window, so they must not be called after it is gone.
void AttachTerminalFrontEnd(LUninstallWnd& window) {
  window.SetPageObserver([&window](int32_t page) { PrintPage(window, page); });
  window.SetLabelObserver([&window] { PrintProgress(window); });
  window.SetMessageHook([&window](uint32_t message) {
    if (message != kPressPageButton) return false;
    // Page 1 has no button to press; the message still counts as handled.
    const char16_t* button = window.CurrentPage() == 0 ? u"ButtonOK" : window.CurrentPage() == 2 ? u"ButtonSuccess" : nullptr;
    if (button) {
      const LPARAM point = CentreOf(window, button);
      if (point >= 0) window.ClickAt(LowWord(point), HighWord(point));
    }
    return true;
  });
  PrintPage(window, window.CurrentPage());
  const HWND hwnd = window.Handle();
  // The thread takes only the handle, since the window object deletes itself while the thread may
  // be waiting for a line. It is detached because that wait cannot be interrupted.
  std::thread([hwnd] {
    std::string line;
    while (std::getline(std::cin, line)) {
      if (!IsWindow(hwnd)) break;
      if (line.find('\x1b') != std::string::npos || line == "esc")
        PostMessage(hwnd, WM_KEYDOWN, static_cast<WPARAM>(VK_ESCAPE), 0);
      else if (line.empty() || line == "\r")
        PostMessage(hwnd, kPressPageButton, 0, 0);
    }
  }).detach();
}
