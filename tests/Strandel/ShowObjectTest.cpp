// Content objects driven through their forwarders, without a view: lazy creation, the rectangle
// and scale unit of Resize, which presses reach the content, and the exception guard.
#include <gtest/gtest.h>

#include "CapturingLogSink.h"
#include "Graphics/Bitmap.h"
#include "Graphics/Canvas.h"
#include "ProbeContent.h"
#include "Strandel/FrameObject.h"
#include "SysUtils/JSON.h"

// The ids are consecutive only because no other content object is created between the two.
// Deleting through the base pointer needs a virtual destructor there; the flag shows that the
// derived one ran.
TEST(LShowObject, SerialNumbersAndTeardownOfTheContentClass) {
  bool destroyed = false;
  LShowObject* first = new ProbeContent(nullptr, &destroyed);
  ProbeContent second;
  EXPECT_EQ(second.Id(), first->Id() + 1);
  delete first;
  EXPECT_TRUE(destroyed) << "the content's own destructor runs through the base";
}

TEST(LShowObject, CreatesOnceOnFirstUseAndAttachesOnlyWithAHostView) {
  ProbeContent content;
  EXPECT_FALSE(content.Created());
  // Three different entry points run in a row and the creation count still ends at 1, so an
  // explicit Create after earlier use must do nothing more.
  content.Timer(100);
  content.ExecuteCommand(1);
  content.Create();
  EXPECT_TRUE(content.Created());
  EXPECT_EQ(content.creates, 1);
  EXPECT_EQ(content.attaches, 0) << "no host view";
}

TEST(LShowObject, ResizeKeepsItsRectangleAndScaleUnit) {
  struct Case {
    LRect rect;
    int32_t scaleUnit;
  };
  // The expected units fit the smaller side divided by 1500 in whole numbers, plus one: 1499 gives
  // 1, 1500 gives 2, and the 3000 by 3000 rectangle gives 3 despite its offset. The last case has
  // no area but still counts as one resize and gets unit 1.
  for (const Case& c : {Case{LRect(0, 0, 1499, 2000), 1}, Case{LRect(0, 0, 1500, 1500), 2},
                        Case{LRect(100, 50, 3100, 3050), 3}, Case{LRect(10, 10, 10, 10), 1}}) {
    ProbeContent content;
    content.Resize(c.rect);
    content.Resize(c.rect);
    EXPECT_EQ(content.resizes, 1) << "the same rectangle twice resizes once";
    EXPECT_EQ(content.ScaleUnit(), c.scaleUnit) << c.rect.Width() << "x" << c.rect.Height();
    EXPECT_EQ(content.Rect(), c.rect);
    // The local rectangle keeps the size and drops the position: (100, 50, 3100, 3050) becomes (0,
    // 0, 3000, 3000).
    EXPECT_EQ(content.LocalRect(), LRect(0, 0, c.rect.Width(), c.rect.Height()));
  }
  ProbeContent content;
  content.Resize(LRect(0, 0, 10, 10));
  content.Resize(LRect(5, 0, 15, 10));
  EXPECT_EQ(content.resizes, 2) << "a move is a new rectangle";
}

TEST(LShowObject, OnlyLeftOrRightPressesReachTheContent) {
  struct Case {
    uint8_t flags;
    bool reaches;
  };
  // Buttons are tested as bits, so Ctrl together with the left button still gets through, while a
  // modifier cannot help the middle button. The return value and the recorded event must agree in
  // each case.
  for (const Case& c : {Case{ssLeft, true}, Case{ssRight, true}, Case{ssLeft | ssCtrl, true}, Case{ssMiddle, false},
                        Case{ssMiddle | ssShift, false}, Case{0, false}}) {
    ProbeContent content;
    EXPECT_EQ(content.MouseDown(c.flags, 3, 4), c.reaches) << int(c.flags);
    EXPECT_EQ(content.events.size(), c.reaches ? 1u : 0u) << int(c.flags);
  }
}

TEST(LShowObject, PaintAndDoubleClickNeedASize) {
  LBitmap bitmap;
  bitmap.SetWidth(8);
  bitmap.SetHeight(8);
  ProbeContent content;
  content.Paint(bitmap.GetCanvas());
  EXPECT_FALSE(content.DblClick(ssLeft, 1, 1));
  content.Resize(LRect(0, 0, 8, 8));
  content.Paint(nullptr);
  // Covers two refused paints at once: one with a canvas but no size yet, one with a size but a
  // null canvas. Only the later call, which has both, may raise the count.
  EXPECT_EQ(content.paints, 0);
  content.Paint(bitmap.GetCanvas());
  EXPECT_TRUE(content.DblClick(ssLeft, 1, 1));
  EXPECT_EQ(content.paints, 1);
}

TEST(LShowObject, ExceptionsAreLoggedAndTheForwarderAnswersFalse) {
  CapturingLogSink log;
  ProbeContent content;
  // Done before throwing is switched on: Paint and DblClick return early without a size and would
  // then never reach the content that throws.
  content.Resize(LRect(0, 0, 20, 20));
  content.throws = ProbeContent::Throw::kOther;
  LBitmap bitmap;
  bitmap.SetWidth(4);
  bitmap.SetHeight(4);
  struct Case {
    const char16_t* tag;
    std::function<bool()> call;
  };
  // Void forwarders are wrapped to return false, so for them only the log record is a real check;
  // the others must turn the exception into false themselves. Resize gets 30 by 30 because
  // repeating the 20 by 20 rectangle would be skipped and nothing would throw. Tags are compared
  // letter for letter, including the LHShowObject of the first.
  const std::vector<Case> cases = {
      {u"LHShowObject::Resize", [&] { content.Resize(LRect(0, 0, 30, 30)); return false; }},
      {u"LShowObject::Paint", [&] { content.Paint(bitmap.GetCanvas()); return false; }},
      {u"LShowObject::Timer", [&] { content.Timer(100); return false; }},
      {u"LShowObject::DblClick", [&] { return content.DblClick(ssLeft, 1, 1); }},
      {u"LShowObject::KeyDown", [&] { return content.KeyDown(0, 13); }},
      {u"LShowObject::MouseMove", [&] { return content.MouseMove(0, 1, 1); }},
      {u"LShowObject::MouseUp", [&] { return content.MouseUp(ssLeft, 1, 1); }},
      {u"LShowObject::MouseDown", [&] { return content.MouseDown(ssLeft, 1, 1); }},
      {u"LShowObject::MouseWheel", [&] { LPoint p{1, 1}; return content.MouseWheel(ssWheel, 120, &p); }},
  };
  // Built from the live object's id, since serial numbers depend on how many content objects
  // earlier tests created.
  const WideString unknown = u"An unknown exception error!Id:" + WideString(content.Id()) + u" Type:ProbeContent";
  for (const Case& c : cases) {
    const size_t before = log.Records().size();
    EXPECT_FALSE(c.call()) << WideString(c.tag).ToUtf8();
    const auto records = log.Records();
    // Exactly one new record per exception. It is an ASSERT because the checks below read the last
    // record, which would belong to an earlier case if none had been added.
    ASSERT_EQ(records.size(), before + 1) << WideString(c.tag).ToUtf8();
    EXPECT_EQ(records.back().tag, WideString(c.tag));
    EXPECT_EQ(records.back().text, unknown);
    EXPECT_EQ(records.back().level, 2);
  }

  // Executes is kept out of the table because its log text also carries the command as JSON after
  // the id and type.
  LJSON command;
  command.Set(u"command").SetInt(7);
  LJSON reply;
  EXPECT_FALSE(content.Executes(command, reply));
  EXPECT_EQ(log.Records().back().tag, WideString(u"LShowObject::Executes"));
  EXPECT_EQ(log.Records().back().text, unknown + u" Value:{\"command\":7}");

  // A standard exception is logged differently from an unknown one: the tag becomes "Exception"
  // and the text includes the exception's own message, "probe failed".
  content.throws = ProbeContent::Throw::kStandard;
  EXPECT_FALSE(content.KeyDown(0, 13));
  EXPECT_EQ(log.Records().back().tag, WideString(u"Exception"));
  EXPECT_TRUE(log.Records().back().text.Contains(u"ShowObject:")) << log.Records().back().text.ToUtf8();
  EXPECT_TRUE(log.Records().back().text.Contains(u"probe failed"));
  EXPECT_FALSE(content.Executes(command, reply));
  EXPECT_TRUE(log.Records().back().text.Contains(u"probe failed Id:" + WideString(content.Id()) +
                                                 u" Type:ProbeContent Value:{\"command\":7}"));
  // Both failed Executes calls were given this reply, so it also shows that neither left anything
  // in it.
  EXPECT_EQ(reply.ToString(), WideString(u"null"));
}
