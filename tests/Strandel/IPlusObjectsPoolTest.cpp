// The icon cache: one bitmap per path whatever the case of its letters, use counts, and a missing
// file that gives null with one log record.
#include <gtest/gtest.h>

#include "CapturingLogSink.h"
#include "Graphics/Bitmap.h"
#include "Snapshot.h"
#include "Strandel/IPlusObjectsPool.h"
#include "TempFolder.h"

TEST(LIPlusObjectsPool, OnePathInAnyCaseGivesOneBitmap) {
  TempFolder folder;
  // Width and height differ so that swapping them would show.
  LDeviceContext picture(6, 4);
  picture.FillRect(LRect(0, 0, 6, 4), 0xFF336699);
  ASSERT_TRUE(SaveDeviceContextPng(picture, folder.Path("Start0.png").string()));
  const WideString path = folder.Wide("Start0.png");
  // Swaps the case of every ASCII letter in the whole path, folders included, so Start0.png
  // becomes sTART0.PNG. Where file names are case sensitive no such file exists, and only the
  // cache can answer.
  WideString other = path;
  for (char16_t& c : other)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    else if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');

  LIPlusObjectsPool& pool = LIPlusObjectsPool::Instance();
  EXPECT_EQ(&pool, &LIPlusObjectsPool::Instance());
  LBitmap* first = pool.Open(path);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->GetWidth(), 6u);
  EXPECT_EQ(first->GetHeight(), 4u);
  // The second open returns the same pointer and raises the shared count to 2, which either
  // spelling reports.
  EXPECT_EQ(pool.Open(other), first);
  EXPECT_EQ(pool.UseCount(path), 2);
  EXPECT_EQ(pool.UseCount(other), 2);
}

TEST(LIPlusObjectsPool, MissingFileGivesNullAndOneLogRecord) {
  TempFolder folder;
  // Must exist before the open, since the exact record count is checked.
  CapturingLogSink log;
  const WideString missing = folder.Wide("delete2.png");
  EXPECT_EQ(LIPlusObjectsPool::Instance().Open(missing), nullptr);
  ASSERT_EQ(log.Records().size(), 1u);
  EXPECT_EQ(log.Records()[0].level, 2);
  EXPECT_EQ(log.Records()[0].tag, WideString(u"LIPlusObjectsPool::Open"));
  EXPECT_EQ(log.Records()[0].text, u"文件不存在：" + missing);
  // A failed open must leave no use behind.
  EXPECT_EQ(LIPlusObjectsPool::Instance().UseCount(missing), 0);
}
