// LJSON with streams and files: loading a stream's content in place, the empty-stream and
// byte-order-mark failures, saving compact text, and the atomic file rewrite.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "CapturingLogSink.h"
#include "SysUtils/JSON.h"
#include "SysUtils/MemoryStream.h"
#include "SysUtils/QuoteStream.h"
#include "TempFolder.h"

namespace {

// A stream that accepts fewer bytes than it is given.
class ShortWriteStream : public LMemoryStream {
 public:
  // Rounds down, so a one-byte write stores nothing. The base class's smaller result goes back to
  // the caller, which can thus notice that data was left out.
  uint32_t Write(const void* buffer, uint32_t count) override { return LMemoryStream::Write(buffer, count / 2); }
};

TEST(LJSONStream, LoadsTheWholeContentWhateverThePosition) {
  LMemoryStream stream;
  stream.Write(AnsiString("{\"a\":[1,\"\xE4\xB8\xAD\"]}"));
  // Position 3 is the quotation mark that closes the name a. A load that began there would read
  // the string ":[1," and not the object, so the expected text proves that reading starts at byte
  // 0.
  stream.SetPosition(3);
  const uint64_t size = stream.GetSize();
  LJSON doc;
  ASSERT_TRUE(doc.LoadFromStream(stream));
  EXPECT_EQ(doc.ToString(), u"{\"a\":[1,\"\u4E2D\"]}");
  EXPECT_EQ(stream.GetSize(), size);
  // Loading must not move the caller's position, even though it covers bytes before and after it.
  EXPECT_EQ(stream.GetPosition(), 3u);
}

TEST(LJSONStream, QuotedBlockIsParsedWithoutATerminator) {
  // Exactly the text's bytes on the heap: any read or write past them is caught by ASan.
  const char text[] = "\"ab\\u12";
  auto* block = new char[sizeof text - 1];
  std::memcpy(block, text, sizeof text - 1);
  LQuoteStream stream(block, sizeof text - 1, true);
  LJSON doc;
  ASSERT_TRUE(doc.LoadFromStream(stream));
  // The incomplete escape adds no character, and the end of the data closes the string, so the
  // seven bytes still load as the text ab.
  EXPECT_EQ(doc.ToString(), u"\"ab\"");
  EXPECT_EQ(std::memcmp(block, text, sizeof text - 1), 0);  // the caller's block is unchanged
}

TEST(LJSONStream, EmptyStreamAndFailedParse) {
  CapturingLogSink sink;
  LJSON doc;
  doc.LoadUtf8("[1]");
  LMemoryStream empty;
  // Emptiness is refused before the old content is touched, so [1] survives. The failed parse
  // further down is different: it leaves the document null.
  EXPECT_FALSE(doc.LoadFromStream(empty));
  EXPECT_EQ(doc.ToString(), u"[1]");
  ASSERT_EQ(sink.Records().size(), 1u);
  EXPECT_EQ(sink.Records()[0].level, 2);
  EXPECT_EQ(sink.Records()[0].tag, u"LJSON::LoadFromStream");
  EXPECT_EQ(sink.Records()[0].text, u"Content can be empty!");

  LMemoryStream bad;
  bad.Write(AnsiString("{\"k\":tru}"));
  EXPECT_FALSE(doc.LoadFromStream(bad));
  EXPECT_TRUE(doc.IsNULL());
  ASSERT_EQ(sink.Records().size(), 2u);
  EXPECT_EQ(sink.Records()[1].tag, u"LJSON::LoadFromStream");
  // The text before the bad value, {"k": with its five bytes, puts the error at position 5 of 9.
  EXPECT_EQ(sink.Records()[1].text, u"Error before: tru} | position 5, length 9");
  LMemoryStream good;
  good.Write(AnsiString("true"));
  EXPECT_TRUE(doc.LoadFromStream(good));  // a failed document loads again
  EXPECT_TRUE(doc.GetBool());
}

TEST(LJSONStream, MemberLoadFromStreamGetsASeparateTree) {
  LJSON doc;
  doc.LoadUtf8("{\"m\":1}");
  LMemoryStream stream;
  stream.Write(AnsiString("[2]"));
  ASSERT_TRUE(doc["m"].LoadFromStream(stream));
  EXPECT_EQ(doc["m"].ToString(), u"[2]");
  // The member's handle now shows [2], while the parent still prints its own node with the old 1.
  // Code that loads through a member must not expect the parent's text to follow.
  EXPECT_EQ(doc.ToString(), u"{\"m\":1}");
}

TEST(LJSONStream, SaveWritesCompactTextAtThePosition) {
  LJSON doc;
  doc["a"].SetString(u"\u4E2D");
  doc["b"].AddItem()->SetInt(1);
  LMemoryStream stream;
  stream.Write(AnsiString("xx"));
  // Saving appends at the current position, here after the two bytes xx, and adds no terminating
  // NUL, as the exact size shows.
  ASSERT_TRUE(doc.SaveToStream(stream));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(stream.Memory()), stream.GetSize()),
            "xx{\"a\":\"\xE4\xB8\xAD\",\"b\":[1]}");
  ShortWriteStream shortStream;
  try {
    // A short write raises an exception and does not return false, so callers that save to a
    // stream need to handle both outcomes.
    doc.SaveToStream(shortStream);
    FAIL() << "no exception";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "To write flow data error!");
  }
  EXPECT_FALSE(doc.Get("x").SaveToStream(stream));
}

TEST(LJSONFile, SaveAndLoadRoundTrip) {
  TempFolder folder;
  LJSON doc;
  // The id is 2^53 + 1, which a double cannot hold. It comes back unchanged only if integers are
  // kept apart from floating-point values on the way out and in.
  doc.LoadUtf8(R"({"port":104,"aet":"STORESCP","id":9007199254740993,"list":[],"o":{}})");
  ASSERT_TRUE(doc.SaveToFile(folder.Wide("c.json")));
  EXPECT_EQ(TempFolder::ReadBytes(folder.Path("c.json")), R"({"port":104,"aet":"STORESCP","id":9007199254740993,"list":[],"o":{}})");
  // Rewriting replaces the file; no temporary file stays behind.
  doc["port"].SetInt(11112);
  ASSERT_TRUE(doc.SaveToFile(folder.Wide("c.json")));
  int entries = 0;
  // Each regular file adds 1, so a temporary file left by either save would raise the count to 2.
  for (const auto& entry : std::filesystem::directory_iterator(folder.Root())) entries += entry.is_regular_file();
  EXPECT_EQ(entries, 1);
  LJSON back;
  ASSERT_TRUE(back.LoadFromFile(folder.Wide("c.json")));
  EXPECT_EQ(back["port"].GetInt(), 11112);
  EXPECT_EQ(back["id"].GetInt64(), 9007199254740993LL);
  EXPECT_FALSE(back.LoadFromFile(folder.Wide("missing.json")));
  EXPECT_EQ(back["port"].GetInt(), 11112);  // a missing file changes nothing
}

TEST(LJSONFile, ByteOrderMarkFailsWithTheParseRecord) {
  CapturingLogSink sink;
  TempFolder folder;
  TempFolder::WriteBytes(folder.Path("bom.json"), "\xEF\xBB\xBF{\"a\":1}");
  LJSON doc;
  EXPECT_FALSE(doc.LoadFromFile(folder.Wide("bom.json")));
  EXPECT_TRUE(doc.IsNULL());
  ASSERT_EQ(sink.Records().size(), 1u);
  EXPECT_EQ(sink.Records()[0].tag, u"LJSON::LoadFromStream");
  // Three mark bytes plus the seven of the object make length 10. The mark itself is rejected,
  // hence position 0.
  EXPECT_TRUE(sink.Records()[0].text.Contains(u"| position 0, length 10"));
}

}  // namespace
