#include "UninstallWnd.h"

#include <gtest/gtest.h>

#include "SkinResources.h"
#include "SysUtils/MessageLoop.h"
#include "WindowKitMessages.h"

namespace {

LRect RectOf(LUninstallWnd& window, const char16_t* name) {
  const LSkinControl* control = window.Skin().FindControl(name);
  return control ? control->rect : LRect(-1, -1, -1, -1);
}

// The window on this thread, its worker replaced by a scripted status record.
class UninstallWndTest : public ::testing::Test {
 protected:
  UninstallWndTest() : window_(new LUninstallWnd(u"/opt/none")) {
    window_->SetWorkerStarter([] {});
    created_ = window_->Create(u"Vistrane卸载", 0, 0, 800, 572);
    hwnd_ = window_->Handle();
  }
  ~UninstallWndTest() override {
    if (IsWindow(hwnd_)) DestroyWindow(hwnd_);
  }
  // Delivers what is queued for the window (posted closes, timers are not waited for).
  void Pump() {
    LMsg msg;
    while (IsWindow(hwnd_) && PeekMessage(msg)) DispatchMessage(msg);
  }
  WideString Text(const char16_t* name) {
    const LSkinControl* control = window_->Skin().FindControl(name);
    return control ? control->text : WideString(u"<absent>");
  }

  LUninstallWnd* window_;
  bool created_ = false;
  HWND hwnd_ = nullptr;
};

TEST_F(UninstallWndTest, SkinModelFollowsTheSkinTables) {
  ASSERT_TRUE(created_);
  EXPECT_EQ(window_->Skin().width, 800);
  EXPECT_EQ(window_->Skin().height, 540);
  EXPECT_EQ(window_->Skin().fonts.size(), 7u);
  EXPECT_EQ(window_->Skin().fonts[3].size, 20);
  EXPECT_TRUE(window_->Skin().fonts[3].bold);
  EXPECT_EQ(RectOf(*window_, u"ButtonOK"), LRect(217, 450, 377, 506));
  EXPECT_EQ(RectOf(*window_, u"ButtonCancel"), LRect(418, 450, 578, 506));
  EXPECT_EQ(RectOf(*window_, u"ProgressDown"), LRect(19, 372, 775, 380));
  EXPECT_EQ(RectOf(*window_, u"ButtonSuccess"), LRect(339, 451, 459, 493));
  EXPECT_EQ(Text(u"LabelProgress"), u"10%");
  EXPECT_EQ(Text(u"LabelInfo0"), u"正在卸载，");
  EXPECT_EQ(window_->Skin().FindControl(u"ProgressDown")->value, 20);
  EXPECT_EQ(window_->CurrentPage(), 0);
  std::vector<std::u16string> texts;
  for (auto& page : window_->Skin().FindControl(u"tablayout")->children)
    for (auto& header : page->children)
      for (auto& child : header->children)
        if (!child->text.empty()) texts.push_back(child->text);
  for (const char16_t* text : {u"Sevrine - Vistrane卸载", u"Vistrane工具 已卸载", u"感谢您对Sevrine的支持！", u"Sevrine"})
    EXPECT_NE(std::find(texts.begin(), texts.end(), text), texts.end()) << std::string(WideString(text).ToUtf8());
}

TEST_F(UninstallWndTest, TimerFollowsTheStatusRecord) {
  ASSERT_TRUE(created_);
  auto status = window_->Status();
  status->status = LUninstallStatus::kWorking;
  status->progress = 10;
  status->SetMessage(u"删除快捷方式...");
  window_->OnStatusTimer();  // tick 0: page 1, progress 11, message shown
  EXPECT_EQ(window_->CurrentPage(), 1);
  EXPECT_EQ(Text(u"LabelProgress"), u"11");
  EXPECT_EQ(Text(u"LabelMsg"), u"删除快捷方式...");
  status->SetMessage(u"删除文件a.dll");
  for (int tick = 1; tick < 10; ++tick) window_->OnStatusTimer();
  EXPECT_EQ(Text(u"LabelProgress"), u"11");          // +1 only every 10th tick
  EXPECT_EQ(Text(u"LabelMsg"), u"删除快捷方式...");  // refreshed only every 10th tick
  window_->OnStatusTimer();                          // tick 10
  EXPECT_EQ(Text(u"LabelProgress"), u"12");
  EXPECT_EQ(Text(u"LabelMsg"), u"删除文件a.dll");
  status->progress = 95;
  for (int tick = 11; tick <= 20; ++tick) window_->OnStatusTimer();
  EXPECT_EQ(Text(u"LabelProgress"), u"95");  // not raised at 90 and above
  status->status = LUninstallStatus::kDone;
  window_->OnStatusTimer();
  EXPECT_EQ(window_->CurrentPage(), 2);
  EXPECT_EQ(Text(u"LabelResult"), u"Vistrane工具 已卸载");
  EXPECT_EQ(Text(u"LabelThanks"), u"感谢您对Sevrine的支持！");
}

TEST_F(UninstallWndTest, DonePageNamesWhatWasLeft) {
  ASSERT_TRUE(created_);
  auto status = window_->Status();
  status->AddLeft(u"/opt/Carvelin/../Carvelin");
  status->AddLeft(u"HKLM\\Uninstall\\Vistrane");
  status->progress = 100;
  status->status = LUninstallStatus::kDone;
  window_->OnStatusTimer();
  EXPECT_EQ(window_->CurrentPage(), 2);
  EXPECT_EQ(Text(u"LabelResult"), u"Vistrane工具 未能完全卸载");
  EXPECT_EQ(Text(u"LabelThanks"), u"未能删除：/opt/Carvelin/../Carvelin；HKLM\\Uninstall\\Vistrane");
}

TEST_F(UninstallWndTest, EscapeClosesExceptWhileWorking) {
  ASSERT_TRUE(created_);
  auto status = window_->Status();
  status->status = LUninstallStatus::kWorking;
  window_->OnStatusTimer();
  SendMessage(hwnd_, WM_KEYDOWN, VK_ESCAPE, 0);
  Pump();
  EXPECT_TRUE(IsWindow(hwnd_)) << "page 1 stays while the worker runs";
  SendMessage(hwnd_, WM_SYSCOMMAND, SC_CLOSE, 0);
  Pump();
  EXPECT_TRUE(IsWindow(hwnd_));
  status->status = LUninstallStatus::kDone;
  window_->OnStatusTimer();
  SendMessage(hwnd_, WM_KEYDOWN, VK_RETURN, 0);
  Pump();
  EXPECT_TRUE(IsWindow(hwnd_)) << "Enter is not acted on by the window";
  SendMessage(hwnd_, WM_KEYDOWN, VK_ESCAPE, 0);
  Pump();
  EXPECT_FALSE(IsWindow(hwnd_)) << "page 2 closes";
}

TEST_F(UninstallWndTest, EscapeOnTheConfirmPageCloses) {
  ASSERT_TRUE(created_);
  SendMessage(hwnd_, WM_SYSCOMMAND, SC_CLOSE, 0);
  Pump();
  EXPECT_TRUE(IsWindow(hwnd_)) << "the system close command is ignored";
  SendMessage(hwnd_, WM_KEYDOWN, VK_ESCAPE, 0);
  Pump();
  EXPECT_FALSE(IsWindow(hwnd_));
}

TEST_F(UninstallWndTest, ButtonsClickAndOkStartsTheTimer) {
  ASSERT_TRUE(created_);
  bool started = false;
  window_->SetWorkerStarter([&started] { started = true; });
  window_->ClickAt(300, 470);  // ButtonOK
  EXPECT_TRUE(started);
  window_->ClickAt(500, 470);  // ButtonCancel
  Pump();
  EXPECT_FALSE(IsWindow(hwnd_));
}

TEST_F(UninstallWndTest, HitTestDragsByTheCaptionBandExceptOverButtons) {
  ASSERT_TRUE(created_);
  struct Case {
    int32_t x, y, answer;
  };
  const Case cases[] = {
      {100, 10, HTCAPTION},  // title text
      {500, 20, HTCAPTION},  // header background
      {780, 10, HTCLIENT},   // ButtonClose
      {500, 34, HTCLIENT},   // below the band
      {300, 470, HTCLIENT},  // ButtonOK
  };
  for (const Case& c : cases) EXPECT_EQ(window_->HitTest(c.x, c.y), c.answer) << c.x << "," << c.y;
}

TEST(DUIWnd, CentringAndMaximisedRectangle) {
  const LRect work(0, 0, 1920, 1040);
  EXPECT_EQ(CDUIWnd::CentredRect(800, 540, work, work), LRect(560, 250, 1360, 790));
  EXPECT_EQ(CDUIWnd::CentredRect(800, 540, LRect(-500, -400, 100, 100), work), LRect(0, 0, 800, 540));
  EXPECT_EQ(CDUIWnd::CentredRect(800, 540, LRect(1800, 900, 2000, 1100), work), LRect(1120, 500, 1920, 1040));
  EXPECT_EQ(CDUIWnd::MaximisedRect(LRect(100, 50, 1920, 1040)), LRect(0, 0, 1820, 990));
}

TEST(Skin, AnUnreadableSkinIsRefused) {
  LSkin skin;
  EXPECT_FALSE(skin.Load(u""));
  EXPECT_FALSE(skin.Load(u"<Window"));
  EXPECT_FALSE(skin.Load(u"<NotAWindow size=\"1,1\"/>"));
  EXPECT_TRUE(skin.Load(SkinXmlResource(134)));
  EXPECT_TRUE(SkinXmlResource(135).empty());
}

}  // namespace
