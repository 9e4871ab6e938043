#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "SysUtils/CodePage.h"
#include "SysUtils/FileStream.h"
#include "SysUtils/MemoryStream.h"
#include "SysUtils/QuoteStream.h"
#include "SysUtils/StringList.h"
#include "SysUtils/StringListA.h"
#include "SysUtils/Vector.h"
#include "TempFolder.h"

namespace {

std::vector<WideString> Entries(const LStringList& list) {
  std::vector<WideString> out;
  for (uint32_t i = 0; i < list.Count(); ++i) out.push_back(list.Strings(i));
  return out;
}

std::vector<AnsiString> Entries(const LStringListA& list) {
  std::vector<AnsiString> out;
  for (uint32_t i = 0; i < list.Count(); ++i) out.push_back(list.Strings(i));
  return out;
}

LStringList ListOf(std::initializer_list<const char16_t*> texts) {
  LStringList list;
  for (const char16_t* t : texts) list.Add(t);
  return list;
}

void ExpectSubscriptThrows(const std::function<void()>& call) {
  try {
    call();
    FAIL() << "no exception";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "invalid LVector<T> subscript");
  }
}

TEST(Vector, SubscriptIsChecked) {
  LVector<int> v{1, 2};
  EXPECT_EQ(v[1], 2);
  ExpectSubscriptThrows([&] { (void)v[2]; });
  const LVector<int>& c = v;
  ExpectSubscriptThrows([&] { (void)c[5]; });
  v.push_back(3);
  EXPECT_EQ(v[2], 3);
}

TEST(StringList, SetTextLines) {
  struct Case {
    const char16_t* text;
    std::vector<WideString> lines;
  };
  const Case cases[] = {
      {u"a\r\n\r\nb  ", {u"a", u"b"}},
      {u"a\n", {u"a"}},
      {u"\r\n", {}},
      {u"", {}},
      {u"x  \ny\r", {u"x  ", u"y\r"}},  // only the rest after the last line feed is trimmed
      {u"\r\r\nz", {u"\r", u"z"}},
  };
  for (const Case& c : cases) {
    LStringList list;
    list.Add(u"old");
    list.SetText(c.text);
    EXPECT_EQ(Entries(list), c.lines) << AnsiString(WideString(c.text)).c_str();
  }
  LStringList nul;
  nul.SetText(WideString(u"a\nb \0\0", 6));
  EXPECT_EQ(Entries(nul), (std::vector<WideString>{u"a", u"b "}));  // blanks go before NULs
}

TEST(StringList, SplitPieces) {
  struct Case {
    const char16_t* text;
    const char16_t* delimiter;
    std::vector<WideString> pieces;
  };
  const Case cases[] = {
      {u"a,,b,", u",", {u"a", u"", u"b"}},
      {u"x", u"", {}},
      {u"x", u",", {u"x"}},
      {u"", u",", {}},
      {u"a::b::::c", u"::", {u"a", u"b", u"c"}},
      {u"a", u"::", {u"a"}},
  };
  for (const Case& c : cases) {
    LStringList list;
    list.Add(u"old");
    list.Split(c.text, c.delimiter);
    EXPECT_EQ(Entries(list), c.pieces) << AnsiString(WideString(c.text)).c_str();
  }
}

TEST(StringList, OutOfRangeAccess) {
  LStringList two = ListOf({u"a", u"b"});
  int object = 0;
  two.AddObject(u"c", &object);
  EXPECT_EQ(two.Objects(2), &object);
  EXPECT_EQ(two.Objects(0), nullptr);
  EXPECT_EQ(two.Objects(5), nullptr);
  EXPECT_EQ(two.Strings(5), u"");
  EXPECT_EQ(two[1], u"b");
  ExpectSubscriptThrows([&] { (void)two[5]; });

  LStringList empty;
  EXPECT_EQ(empty[0], u"");
  empty[3] = u"scribble";  // goes nowhere
  EXPECT_EQ(empty[7], u"");
  EXPECT_EQ(LStringList()[0], u"");
  EXPECT_EQ(empty.Count(), 0u);

  LStringListA narrow;
  EXPECT_EQ(narrow.Strings(5), "");
  narrow.Add("a");
  narrow.Add("b");
  ExpectSubscriptThrows([&] { (void)narrow.Strings(5); });
}

TEST(StringList, IndexOfDeleteSortAndJoins) {
  LStringList list = ListOf({u"b", u"a", u"B", u"\u4e2d", u"a"});
  EXPECT_EQ(list.IndexOf(u"a"), 1);
  EXPECT_EQ(list.IndexOf(u"A"), -1);
  EXPECT_EQ(list.IndexOf(u""), -1);
  list.Sort();
  EXPECT_EQ(Entries(list), (std::vector<WideString>{u"B", u"a", u"a", u"b", u"\u4e2d"}));
  list.Delete(9);
  list.Delete(0);
  EXPECT_EQ(list.CommaText(), u"a,a,b,\u4e2d");
  EXPECT_EQ(ListOf({u"a", u"b"}).Text(), u"a\r\nb\r\n");
  EXPECT_EQ(ListOf({u"a", u"b"}).CommaText(), u"a,b");
  EXPECT_EQ(LStringList().Text(), u"");

  LStringList copy;
  copy = list;
  copy = copy;
  EXPECT_EQ(Entries(copy), Entries(list));
  copy.Clear();
  EXPECT_EQ(copy.Count(), 0u);
  EXPECT_EQ(list.Count(), 4u);
}

TEST(StringList, WideSplitOfStringsAppendsToTheList) {
  LStringList list;
  WideString(u"p;q").Split(list, u';');
  EXPECT_EQ(Entries(list), (std::vector<WideString>{u"p", u"q"}));
}

std::string SavedBytes(const LStringList& list, LStream& stream) {
  list.SaveToStream(stream);
  stream.SetPosition(0);
  std::string bytes(stream.GetSize(), '\0');
  stream.Read(bytes.data(), static_cast<uint32_t>(bytes.size()));
  return bytes;
}

const std::string kSavedAB("\xFF\xFE" "a\0\r\0\n\0" "b\0\r\0\n\0", 14);

TEST(StringList, SaveWritesUtf16WithByteOrderMarkAndCrLf) {
  TempFolder dir;
  {
    LFileStream file(dir.Wide("ab.txt"), CFile::modeCreate | CFile::modeReadWrite);
    EXPECT_EQ(SavedBytes(ListOf({u"a", u"b"}), file), kSavedAB);
  }
  LMemoryStream memory(8192);
  EXPECT_EQ(SavedBytes(ListOf({u"a", u"b"}), memory), kSavedAB);

  // Not at the start: no byte-order mark.
  LMemoryStream later(8192);
  later.Write("xy");
  ListOf({u"c"}).SaveToStream(later);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(later.Memory()), later.GetSize()), std::string("xyc\0\r\0\n\0", 8));

  // A block too small takes what fits and no more.
  char block[6] = {};
  LQuoteStream quote(block, 5, false);
  ListOf({u"a", u"b"}).SaveToStream(quote);
  EXPECT_EQ(std::string(block, 6), std::string("\xFF\xFE" "a\0\r\0", 6));
}

TEST(StringList, LoadDetectsByteOrderMarkOrTakesGb18030) {
  struct Case {
    std::string bytes;
    std::vector<WideString> lines;
  };
  const std::string gb = codepage::Encode(codepage::kGB18030, u"\u5f71\u50cf\r\n\u68c0\u67e5 \U00020000\r\n");
  const Case cases[] = {
      {std::string("\xFF\xFE" "a\0\n\0b\0", 8), {u"a", u"b"}},
      {kSavedAB, {u"a", u"b"}},
      {std::string("\xFF\xFE" "a\0b", 5), {u"a"}},  // an odd last byte is no unit
      {std::string("\xFF\xFE", 2), {}},
      {gb, {u"\u5f71\u50cf", u"\u68c0\u67e5 \U00020000"}},
      {"plain\nascii", {u"plain", u"ascii"}},
  };
  for (const Case& c : cases) {
    LMemoryStream s(8192);
    s.Write(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()));
    s.SetPosition(0);
    LStringList list;
    list.LoadFromStream(s);
    EXPECT_EQ(Entries(list), c.lines);
  }
  // An empty stream keeps the lines.
  LStringList kept = ListOf({u"keep"});
  LMemoryStream empty(8192);
  kept.LoadFromStream(empty);
  EXPECT_EQ(Entries(kept), std::vector<WideString>{u"keep"});
}

TEST(StringList, FilesRoundTripAndMissingFilesEmpty) {
  TempFolder dir;
  const LStringList lines = ListOf({u"\u5f71\u50cf", u"second line", u"=x"});
  {
    LFileStream file(dir.Wide("list.txt"), CFile::modeCreate | CFile::modeWrite);
    lines.SaveToStream(file);
  }
  LStringList loaded = ListOf({u"old"});
  loaded.LoadFromFile(dir.Wide("list.txt"));
  EXPECT_EQ(Entries(loaded), Entries(lines));
  loaded.LoadFromFile(dir.Wide("missing.txt"));
  EXPECT_EQ(loaded.Count(), 0u);
}

TEST(StringListA, TakesBytesAsTheyStand) {
  TempFolder dir;
  const std::string gb = codepage::Encode(codepage::kGB18030, u"\u5f71\u50cf\r\nb  ");
  TempFolder::WriteBytes(dir.Path("a.txt"), gb);
  LStringListA list;
  list.LoadFromFile(AnsiString(dir.Wide("a.txt")));
  EXPECT_EQ(Entries(list), (std::vector<AnsiString>{AnsiString(WideString(u"\u5f71\u50cf")), "b"}));

  // No byte-order-mark test: the mark stays in the first line.
  LMemoryStream s(8192);
  s.Write("\xFF\xFEx\nrest\0junk");
  s.SetPosition(3);
  list.LoadFromStream(s);
  EXPECT_EQ(Entries(list), (std::vector<AnsiString>{"\xFF\xFEx", "rest"}));

  LMemoryStream empty(8192);
  list.LoadFromStream(empty);
  EXPECT_EQ(list.Count(), 2u);
  list.LoadFromFile("/nonexistent/file");
  EXPECT_EQ(list.Count(), 0u);
  list.SetText("one\r\n\r\ntwo");
  EXPECT_EQ(Entries(list), (std::vector<AnsiString>{"one", "two"}));
}

}  // namespace
