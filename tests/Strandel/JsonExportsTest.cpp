/*
 * Drives the exported JSON functions the way a host would, through bare handles. Each test opens a
 * document, loads or builds a tree in it, and mostly checks the result by printing the tree or
 * reading single nodes back. Text results are copied into a std::u16string at once, because a
 * later call on the same thread overwrites them. The deep-tree tests also cover the freeing, which
 * happens as their documents leave scope.
 */
#include "Strandel/JsonExports.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "CapturingLogSink.h"
#include "TempFolder.h"

namespace {

// Closes the handle on leaving scope, also when a failed ASSERT returns early. A copy would close
// the same handle twice, so pass the handle on, not the struct.
struct Document {
  Document() : handle(IJson_Open()) {}
  ~Document() { IJson_Close(handle); }
  JsonHandle handle;
};

TEST(JsonExports, FirstNextVisitEveryChildOnceAndItemAtTheCountIsTheEnd) {
  Document d;
  ASSERT_TRUE(IJson_Load(d.handle, u"[10,20,30]"));
  std::vector<int32_t> seen;
  // The walk stops at the end handle, which IJSON_IsEnd recognises, and not at a null pointer
  // check.
  for (JsonHandle n = IJson_First(d.handle); !IJSON_IsEnd(n); n = IJson_Next(n)) seen.push_back(IJSON_GetInt(n));
  EXPECT_EQ(seen, (std::vector<int32_t>{10, 20, 30}));
  EXPECT_TRUE(IJSON_IsEnd(IJson_Item(d.handle, 3)));
  EXPECT_EQ(IJSON_GetInt(IJson_Item(d.handle, -5)), 10);          // a negative index counts as 0
  EXPECT_EQ(IJson_Item(d.handle, 1), IJson_Item(d.handle, 1));    // one handle per node
  EXPECT_TRUE(IJson_DelItem(d.handle, 1));
  EXPECT_EQ(std::u16string(IJSON_ToString(d.handle)), u"[10,30]");
}

TEST(JsonExports, GetAddsNothingSetAddsANullMember) {
  Document d;
  ASSERT_TRUE(IJson_Load(d.handle, u"{\"a\":1}"));
  // A lookup that fails gives the end handle, and the size of 1 afterwards proves that no member
  // was created on the way.
  EXPECT_TRUE(IJSON_IsEnd(IJSON_Get(d.handle, u"missing")));
  EXPECT_EQ(IJSON_Size(d.handle), 1);
  const JsonHandle added = IJSON_Set(d.handle, u"missing");
  // A null value and the end are told apart here: the added member is null yet not the end, while
  // a missing one answers true to both questions.
  EXPECT_FALSE(IJSON_IsEnd(added));
  EXPECT_TRUE(IJSON_IsNULL(added));
  EXPECT_EQ(std::u16string(IJSON_Name(added)), u"missing");
  EXPECT_EQ(std::u16string(IJSON_ToString(d.handle)), u"{\"a\":1,\"missing\":null}");
  EXPECT_TRUE(IJSON_Del(d.handle, u"missing"));
  EXPECT_EQ(IJSON_Size(d.handle), 1);
}

TEST(JsonExports, DatesTypesAndTheEmptyNode) {
  Document d;
  const JsonHandle when = IJSON_Set(d.handle, u"when");
  // Zero stands for no date: it is stored as empty text and reads back as 0.0.
  IJSON_SetDateTime(when, 0);
  EXPECT_EQ(std::u16string(IJSON_GetString(when)), u"");
  EXPECT_EQ(IJSON_GetDateTime(when), 0.0);
  // The whole part counts days and the fraction is the time of day, so .5 gives 12:00:00.
  IJSON_SetDateTime(when, 45000.5);
  EXPECT_EQ(std::u16string(IJSON_GetString(when)), u"2023-03-15 12:00:00");
  EXPECT_DOUBLE_EQ(IJSON_GetDateTime(when), 45000.5);

  // No handle at all has type 0, whereas a missing member is a real handle of type 2, the same
  // type a fresh null member has.
  EXPECT_EQ(IJSON_Type(nullptr), 0);
  const JsonHandle empty = IJSON_Get(d.handle, u"none");
  EXPECT_EQ(IJSON_Type(empty), 2);
  EXPECT_TRUE(IJSON_IsNULL(empty));
  EXPECT_EQ(IJSON_Size(empty), 0);
  IJSON_SetInt(empty, 5);  // writes to the empty node do nothing
  EXPECT_EQ(IJSON_GetInt(empty), 0);
  EXPECT_EQ(IJSON_Type(IJSON_Set(d.handle, u"n")), 2);
  // The magnitude is 2^53 + 1, which a double cannot hold, so a detour through floating point
  // would come back one off.
  IJSON_SetInt64(IJSON_Set(d.handle, u"big"), INT64_C(-9007199254740993));
  EXPECT_EQ(IJSON_GetInt64(IJSON_Get(d.handle, u"big")), INT64_C(-9007199254740993));
  EXPECT_EQ(IJSON_Type(IJSON_Get(d.handle, u"big")), 8);
  // The largest unsigned 64-bit value does not fit a signed one, so it must keep its unsignedness
  // on the way in and out.
  IJSON_SetUInt64(IJSON_Set(d.handle, u"ubig"), UINT64_C(18446744073709551615));
  EXPECT_EQ(IJSON_GetUInt64(IJSON_Get(d.handle, u"ubig")), UINT64_C(18446744073709551615));
  EXPECT_EQ(std::u16string(IJSON_GetString(nullptr)), u"");
  EXPECT_FALSE(IJson_Load(nullptr, u"{}"));
  IJson_Close(nullptr);
  IJson_Close(empty);  // not a document: nothing happens
}

TEST(JsonExports, AddItemOnAnObjectLogsAndLeavesOneNullElement) {
  CapturingLogSink log;
  Document d;
  ASSERT_TRUE(IJson_Load(d.handle, u"{\"a\":1,\"b\":2}"));
  // Adding an item turns the object into an array, which drops both members and leaves just the
  // new null element.
  const JsonHandle item = IJson_AddItem(d.handle);
  EXPECT_TRUE(IJSON_IsNULL(item));
  EXPECT_FALSE(IJSON_IsEnd(item));
  EXPECT_EQ(std::u16string(IJSON_ToString(d.handle)), u"[null]");
  EXPECT_TRUE(log.Contains(u"Array"));
}

TEST(JsonExports, SetObjectMergesObjectsAndAppendsArrays) {
  Document target, source;
  ASSERT_TRUE(IJson_Load(target.handle, u"{\"keep\":1,\"over\":2,\"list\":[1]}"));
  ASSERT_TRUE(IJson_Load(source.handle, u"{\"over\":3,\"list\":[2],\"new\":\"x\"}"));
  // Traced by member: "keep" has no counterpart and stays 1, "over" goes from 2 to 3, "list"
  // becomes [1] plus [2], and "new" is appended last.
  IJSON_SetObject(target.handle, source.handle);
  // A null source leaves the target as it is.
  IJSON_SetObject(target.handle, nullptr);
  EXPECT_EQ(std::u16string(IJSON_ToString(target.handle)), u"{\"keep\":1,\"over\":3,\"list\":[1,2],\"new\":\"x\"}");
}

// The setters have no depth limit, so a host can build a chain far deeper than the stack:
// printing, saving, copying and freeing it must still work.
TEST(JsonExports, ATreeDeeperThanTheStackIsPrintedSavedCopiedAndFreed) {
  constexpr int kLevels = 100000;
  std::string expected;
  for (int i = 0; i < kLevels; ++i) expected += "{\"a\":";
  expected += "null" + std::string(kLevels, '}');
  std::u16string wideExpected(expected.begin(), expected.end());
  TempFolder folder;
  {
    Document d;
    JsonHandle at = d.handle;
    // Each call turns the null node from the previous round into an object with one null member,
    // so only the innermost value stays null.
    for (int i = 0; i < kLevels; ++i) at = IJSON_Set(at, u"a");
    EXPECT_EQ(std::u16string(IJSON_ToString(d.handle)), wideExpected);
    ASSERT_TRUE(IJson_SaveToFile(d.handle, folder.Wide("deep.json").c_str()));
    EXPECT_EQ(TempFolder::ReadBytes(folder.Path("deep.json")), expected);
    Document copy;
    // Merging into an empty document serves as the copy; both trees are then freed at the end of
    // this block, which must not exhaust the stack either.
    IJSON_SetObject(copy.handle, d.handle);
    EXPECT_EQ(std::u16string(IJSON_ToString(copy.handle)), wideExpected);
  }
}

// Runs work on a thread with a stack of 64 KB, the least a host thread may have; false when no
// such thread could be started.
bool RunOnA64KbStackThread(std::function<void()> work) {
  // std::thread offers no way to choose the stack size, hence the pthread calls.
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  pthread_t thread;
  // The size has to be set before the thread is created, and a failure of either step yields
  // false.
  const bool started = pthread_attr_setstacksize(&attributes, 64 * 1024) == 0 &&
                       pthread_create(
                           &thread, &attributes,
                           [](void* arg) -> void* {
                             (*static_cast<std::function<void()>*>(arg))();
                             return nullptr;
                           },
                           &work) == 0;
  pthread_attr_destroy(&attributes);
  // Joining before returning keeps work alive for the thread, which only holds its address.
  return started && pthread_join(thread, nullptr) == 0;
}

// What was saved loads whatever its depth, on any thread the host calls from: a chain of a
// hundred thousand arrays and objects is loaded on a 64 KB stack and saved again the same.
TEST(JsonExports, ASavedDeepTreeLoadsOnA64KbStack) {
  constexpr int kLevels = 100000;
  TempFolder folder;
  const std::u16string saved = folder.Wide("deep.json"), again = folder.Wide("again.json");
  {
    Document d;
    JsonHandle at = d.handle;
    // Even levels add a member and odd levels an array element, so the text starts {"a":[{"a":[
    // and those 12 characters are checked below.
    for (int i = 0; i < kLevels; ++i) at = i % 2 ? IJson_AddItem(at) : IJSON_Set(at, u"a");
    ASSERT_TRUE(IJson_SaveToFile(d.handle, saved.c_str()));
  }
  // The outcomes are carried out of the thread and checked after the join; the document is also
  // closed on the small stack.
  bool loaded = false, savedAgain = false;
  ASSERT_TRUE(RunOnA64KbStackThread([&] {
    Document d;
    loaded = IJson_LoadFromFile(d.handle, saved.c_str());
    savedAgain = IJson_SaveToFile(d.handle, again.c_str());
  }));
  EXPECT_TRUE(loaded);
  EXPECT_TRUE(savedAgain);
  const std::string text = TempFolder::ReadBytes(folder.Path("deep.json"));
  EXPECT_EQ(text.substr(0, 12), "{\"a\":[{\"a\":[");
  EXPECT_EQ(TempFolder::ReadBytes(folder.Path("again.json")), text);
}

TEST(JsonExports, TextResultsOfTwoThreadsStaySeparate) {
  Document d;
  ASSERT_TRUE(IJson_Load(d.handle, u"{\"a\":\"first\",\"b\":\"second\"}"));
  const JsonHandle a = IJSON_Get(d.handle, u"a");
  const JsonHandle b = IJSON_Get(d.handle, u"b");
  std::u16string seenA, seenB;
  std::thread one([&] {
    const char16_t* text = IJSON_GetString(a);
    std::thread other([&] { seenB = IJSON_GetString(b); });
    // Waiting here makes sure the second thread's call has happened before the first reads its
    // text again.
    other.join();
    seenA = text;  // still "first": the other thread's call wrote its own result
  });
  one.join();
  EXPECT_EQ(seenA, u"first");
  EXPECT_EQ(seenB, u"second");
  const char16_t* mine = IJSON_GetString(a);
  IJSON_GetString(b);
  EXPECT_EQ(std::u16string(mine), u"second");  // the same thread's next call overwrites it
}

}  // namespace
