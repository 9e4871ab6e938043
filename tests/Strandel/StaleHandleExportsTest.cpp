// Handles a host keeps after it closed them, or after the node they name was deleted: every export
// gives such a handle the neutral result it gives a null handle, and destroys nothing twice. Under
// AddressSanitizer any use of the freed object shows as a use after free.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "../SysUtils/WindowTestSupport.h"
#include "Strandel/JsonExports.h"
#include "Strandel/ServiceExports.h"
#include "Strandel/WindowExports.h"
#include "SysUtils/MemoryStream.h"

using window_test::RecordingWnd;

namespace {

// One export called with a stale handle; true when its result is the neutral one.
struct StaleCall {
  const char* exportName;
  // Exports without a result are written as "call, true": the entry cannot fail by value, and
  // shows only that the call returns without a crash or a sanitizer report.
  std::function<bool()> neutral;
};

// Uses EXPECT, so one wrong export does not hide the ones after it. Entries run in the order
// listed, which matters where a table ends with a second close.
void RunTable(const std::vector<StaleCall>& calls) {
  for (const StaleCall& call : calls) EXPECT_TRUE(call.neutral()) << call.exportName;
}

// A null pointer does not pass: the neutral text is a valid pointer to an empty string, which a
// host can read without a check.
bool Empty(const char16_t* text) { return text && *text == 0; }

// Goes through LMemoryStream first so that the compiler can adjust the pointer to its LStream
// base; a direct cast from an untyped handle would skip that adjustment. The HTTP exports take the
// LStream pointer, not the handle.
LStream* AsStream(StreamHandle s) { return static_cast<LStream*>(static_cast<LMemoryStream*>(s)); }

}  // namespace

TEST(StaleHandles, ViewClosedOnceThenUsedAndClosedAgain) {
  RecordingWnd parent;
  ASSERT_TRUE(parent.Create(nullptr, LRect(0, 0, 200, 100), WS_VISIBLE));
  void* view = IWinControl_Open(parent.Handle(), u"Viewer", nullptr);
  ASSERT_NE(view, nullptr);
  IWinControl_Close(view);
  // The last entry passes the address of a live object that was never opened as a view, so the
  // export has to recognise its own handles rather than rely on the memory behind the pointer.
  RunTable({
      {"IWinControl_Execute", [&] { return Empty(IWinControl_Execute(view, u"{\"command\":110}")); }},
      {"IWinControl_Close", [&] { return IWinControl_Close(view), true; }},
      {"IWinControl_Execute (unknown)", [&] { return Empty(IWinControl_Execute(&parent, u"{}")); }},
  });
  // The parent is free again: the stale handle released it once, not twice.
  void* again = IWinControl_Open(parent.Handle(), u"Viewer", nullptr);
  EXPECT_NE(again, nullptr);
  IWinControl_Close(again);
}

TEST(StaleHandles, MemoryStreamClosedOnceThenUsedAndClosedAgain) {
  const StreamHandle s = IMemoryStream_Open();
  ASSERT_NE(s, nullptr);
  // Gives the stream a size other than zero before it is closed, so the 0 expected from
  // IMemoryStream_Size below cannot be just the size of a stream that was never filled.
  IMemoryStream_SetSize(s, 100);
  IMemoryStream_Close(s);
  RunTable({
      {"IMemoryStream_Memory", [&] { return IMemoryStream_Memory(s) == nullptr; }},
      {"IMemoryStream_Size", [&] { return IMemoryStream_Size(s) == 0; }},
      {"IMemoryStream_SetSize", [&] { return IMemoryStream_SetSize(s, 10), true; }},
      {"IMemoryStream_Position", [&] { return IMemoryStream_Position(s) == 0; }},
      {"IMemoryStream_SetPosition", [&] { return IMemoryStream_SetPosition(s, 5), true; }},
      {"IMemoryStream_Close", [&] { return IMemoryStream_Close(s), true; }},
  });
}

// Nothing listens on the client's loopback address: an export that went ahead would fail there, not
// reach anyone.
TEST(StaleHandles, HttpClientDestroyedOrGivenAClosedStream) {
  // The live objects first: made after a close, they could take the closed one's address.
  const HttpHandle live = IHttpClient_Create("http://127.0.0.1:9/live");
  const StreamHandle open = IMemoryStream_Open();
  const HttpHandle stale = IHttpClient_Create("http://127.0.0.1:9/stale");
  ASSERT_NE(stale, nullptr);
  IHttpClient_Destroy(stale);
  // Opened only once the stale client is gone, so it could even land on that address; this does
  // not matter, because it is closed as well before the table runs.
  const StreamHandle closed = IMemoryStream_Open();
  IMemoryStream_Close(closed);
  LStream* const out = AsStream(open);
  LStream* const gone = AsStream(closed);
  const std::string file = ::testing::TempDir() + "stale_handles.bin";
  // Where an export takes a stream, it is called twice with one bad argument each time: the stale
  // client with the open stream, then the live client with the closed one. A check missing on
  // either side therefore shows. Exports without a stream are tried with the stale client only.
  // Destroy comes last, so the other entries meet a handle that was destroyed just once.
  RunTable({
      {"IHttpClient_InsertAdditionalHeader", [&] { return IHttpClient_InsertAdditionalHeader(stale, "a", "b"), true; }},
      {"IHttpClient_ErrorStr", [&] { return !IHttpClient_ErrorStr(stale, out) && !IHttpClient_ErrorStr(live, gone); }},
      {"IHttpClient_StateCode", [&] { return IHttpClient_StateCode(stale) == 0; }},
      {"IHttpClient_GetProgress", [&] { return IHttpClient_GetProgress(stale) == 0.0; }},
      {"IHttpClient_Post", [&] { return !IHttpClient_Post(stale, "{}", out) && !IHttpClient_Post(live, "{}", gone); }},
      {"IHttpClient_PostAnsi", [&] { return !IHttpClient_PostAnsi(stale, "x", out) && !IHttpClient_PostAnsi(live, "x", gone); }},
      {"IHttpClient_Get", [&] { return !IHttpClient_Get(stale, "", out) && !IHttpClient_Get(live, "", gone); }},
      {"IHttpClient_GetFile", [&] { return !IHttpClient_GetFile(stale, "", file.c_str()); }},
      {"IHttpClient_GetStream", [&] { return !IHttpClient_GetStream(stale, "", out) && !IHttpClient_GetStream(live, "", gone); }},
      {"IHttpClient_GetStreamRange",
       [&] { return !IHttpClient_GetStreamRange(stale, "", out, 0, 9) && !IHttpClient_GetStreamRange(live, "", gone, 0, 9); }},
      {"IHttpClient_PutStream", [&] { return !IHttpClient_PutStream(stale, out, "") && !IHttpClient_PutStream(live, gone, ""); }},
      {"IHttpClient_Put", [&] { return !IHttpClient_Put(stale, "", "x"); }},
      {"IHttpClient_Head", [&] { return !IHttpClient_Head(stale, out) && !IHttpClient_Head(live, gone); }},
      {"IHttpClient_PostStream",
       [&] {
         // There are two stream arguments here, so a third call is needed: the live client gets
         // the closed stream first as one argument and then as the other.
         return !IHttpClient_PostStream(stale, "", out, out) && !IHttpClient_PostStream(live, "", gone, out) &&
                !IHttpClient_PostStream(live, "", out, gone);
       }},
      {"IHttpClient_PostFile",
       [&] { return !IHttpClient_PostFile(stale, "", file.c_str(), out) && !IHttpClient_PostFile(live, "", file.c_str(), gone); }},
      {"IHttpClient_Delete", [&] { return !IHttpClient_Delete(stale, "", out) && !IHttpClient_Delete(live, "", gone); }},
      {"IHttpClient_Exists", [&] { return !IHttpClient_Exists(stale); }},
      {"IHttpClient_Ping", [&] { return !IHttpClient_Ping(stale); }},
      {"IHttpClient_Destroy", [&] { return IHttpClient_Destroy(stale), true; }},
  });
  EXPECT_EQ(IMemoryStream_Size(open), 0u) << "nothing was written for a stale call";
  // The live client and the open stream are released only now, because the table and the size
  // check still use them.
  IHttpClient_Destroy(live);
  IMemoryStream_Close(open);
}

// A node handle whose member was deleted (IJSON_Del), and a document used after IJson_Close: every
// JSON export treats them as the null handle.
TEST(StaleHandles, JsonNodeAfterDelAndDocumentAfterClose) {
  // The two handles cover both ways a node can go stale: "a" is the member that is deleted itself,
  // while element, the object {"c":2} at index 1 of "b", disappears only because it lies inside
  // "a".
  const JsonHandle doc = IJson_Open();
  ASSERT_TRUE(IJson_Load(doc, u"{\"a\":{\"b\":[1,{\"c\":2}]},\"keep\":1}"));
  const JsonHandle a = IJSON_Get(doc, u"a");
  const JsonHandle element = IJson_Item(IJSON_Get(a, u"b"), 1);
  // Guards the setup: if the lookup had run past the array, the loop below would not be testing a
  // node that once existed.
  ASSERT_FALSE(IJSON_IsEnd(element));
  // Node results are compared with this by address, so the exports must hand out the same empty
  // node each time, not a fresh one per call.
  const JsonHandle empty = IJson_Item(nullptr, 0);  // what node exports give for a null handle
  ASSERT_TRUE(IJSON_Del(doc, u"a"));

  const std::string file = ::testing::TempDir() + "stale_handles.json";
  for (const JsonHandle stale : {a, element}) {
    // IsEnd and IsNULL are both expected to be false, so neither can be used to detect a stale
    // handle. SetObject is tried with the stale node as target and as source, and in the second
    // case the live document must stay as it was. Closing a stale node must not close the document
    // it came from, which the second pass and the check after the loop still use.
    RunTable({
        {"IJson_Load", [&] { return !IJson_Load(stale, u"{}"); }},
        {"IJson_LoadFromFile", [&] { return !IJson_LoadFromFile(stale, u"/nonexistent.json"); }},
        {"IJson_SaveToFile", [&] { return !IJson_SaveToFile(stale, WideString(file).c_str()); }},
        {"IJson_AddItem", [&] { return IJson_AddItem(stale) == empty; }},
        {"IJson_Item", [&] { return IJson_Item(stale, 0) == empty; }},
        {"IJson_DelItem", [&] { return !IJson_DelItem(stale, 0); }},
        {"IJson_First", [&] { return IJson_First(stale) == empty; }},
        {"IJson_Next", [&] { return IJson_Next(stale) == empty; }},
        {"IJSON_Name", [&] { return Empty(IJSON_Name(stale)); }},
        {"IJSON_Type", [&] { return IJSON_Type(stale) == 0; }},
        {"IJSON_Get", [&] { return IJSON_Get(stale, u"c") == empty; }},
        {"IJSON_Set", [&] { return IJSON_Set(stale, u"c") == empty; }},
        {"IJSON_Del", [&] { return !IJSON_Del(stale, u"c"); }},
        {"IJSON_IsEnd", [&] { return !IJSON_IsEnd(stale); }},
        {"IJSON_IsNULL", [&] { return !IJSON_IsNULL(stale); }},
        {"IJSON_Size", [&] { return IJSON_Size(stale) == 0; }},
        {"IJSON_GetString", [&] { return Empty(IJSON_GetString(stale)); }},
        {"IJSON_GetInt", [&] { return IJSON_GetInt(stale) == 0; }},
        {"IJSON_GetUInt", [&] { return IJSON_GetUInt(stale) == 0u; }},
        {"IJSON_GetInt64", [&] { return IJSON_GetInt64(stale) == 0; }},
        {"IJSON_GetUInt64", [&] { return IJSON_GetUInt64(stale) == 0u; }},
        {"IJSON_GetDouble", [&] { return IJSON_GetDouble(stale) == 0.0; }},
        {"IJSON_GetBool", [&] { return !IJSON_GetBool(stale); }},
        {"IJSON_GetDateTime", [&] { return IJSON_GetDateTime(stale) == 0.0; }},
        {"IJSON_SetString", [&] { return IJSON_SetString(stale, u"x"), true; }},
        {"IJSON_SetInt", [&] { return IJSON_SetInt(stale, 1), true; }},
        {"IJSON_SetUInt", [&] { return IJSON_SetUInt(stale, 1), true; }},
        {"IJSON_SetInt64", [&] { return IJSON_SetInt64(stale, 1), true; }},
        {"IJSON_SetUInt64", [&] { return IJSON_SetUInt64(stale, 1), true; }},
        {"IJSON_SetDouble", [&] { return IJSON_SetDouble(stale, 1.5), true; }},
        {"IJSON_SetBool", [&] { return IJSON_SetBool(stale, true), true; }},
        {"IJSON_SetDateTime", [&] { return IJSON_SetDateTime(stale, 45000.5), true; }},
        {"IJSON_SetObject", [&] { return IJSON_SetObject(stale, doc), IJSON_SetObject(doc, stale), true; }},
        {"IJSON_ToString", [&] { return Empty(IJSON_ToString(stale)); }},
        {"IJson_Close", [&] { return IJson_Close(stale), true; }},
    });
  }
  // Only "keep" is left after the deletion of "a". A "c" or "x" written by one of the setters, or
  // a change made by SetObject, would show up in this text.
  EXPECT_EQ(WideString(IJSON_ToString(doc)), WideString(u"{\"keep\":1}")) << "no stale write reached the document";

  IJson_Close(doc);
  // Now the root handle itself is stale. Set must still return the same empty node as before the
  // close, so that node cannot belong to the document. The last entry closes the document a second
  // time, which must have no effect.
  RunTable({
      {"IJSON_ToString (closed document)", [&] { return Empty(IJSON_ToString(doc)); }},
      {"IJSON_Set (closed document)", [&] { return IJSON_Set(doc, u"x") == empty; }},
      {"IJson_Load (closed document)", [&] { return !IJson_Load(doc, u"[]"); }},
      {"IJson_Close (closed document)", [&] { return IJson_Close(doc), true; }},
  });
}
