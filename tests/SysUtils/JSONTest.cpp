// LJSON, the document handle: shared empty handles, member handles, typed getters and setters,
// copying, loading from text and the parse-failure record.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "CapturingLogSink.h"
#include "SysUtils/JSON.h"

namespace {


// A fatal assertion leaves only the function it stands in, so after a failed load the calling test
// still runs on. The streamed text shows which input failed.
void LoadOrFail(LJSON& doc, const char* utf8) { ASSERT_TRUE(doc.LoadUtf8(utf8)) << utf8; }

TEST(LJSON, NewDocumentIsNull) {
  LJSON doc;
  EXPECT_TRUE(doc.IsNULL());
  // Null and End are separate states: a new document is a real null value that can be filled,
  // while an End handle stands for a missing one. A missing handle answers true to both questions,
  // so IsNULL alone cannot tell them apart.
  EXPECT_FALSE(doc.IsEnd());
  EXPECT_EQ(doc.Type(), kJsonNull);
  EXPECT_EQ(doc.ToString(), u"null");
}

TEST(LJSON, MissingMemberIsTheSharedEmptyHandle) {
  LJSON doc;
  LoadOrFail(doc, R"({"n":5})");
  LJSON& missing = doc.Get("nope");
  // Two different names give the same address, so one handle serves for missing members. This is
  // why the setters below must leave it alone: a stored 9 would appear at the next failed lookup.
  EXPECT_EQ(&missing, &doc.Get("other"));
  EXPECT_TRUE(missing.IsEnd());
  EXPECT_TRUE(missing.IsNULL());
  EXPECT_EQ(missing.GetString(), u"");
  EXPECT_EQ(missing.GetInt(), 0);
  missing.SetInt(9);
  missing.SetString(u"x");
  // Unlike Get, which can be chained on a missing member, AddItem gives a null pointer here. Its
  // result needs a check before use when the handle may be missing.
  EXPECT_EQ(missing.AddItem(), nullptr);
  EXPECT_TRUE(missing.Get("deeper").Get(u"chain").IsEnd());
  EXPECT_EQ(missing.GetInt(), 0);
  EXPECT_EQ(doc.ToString(), uR"({"n":5})");
  // A lookup forces Object, even on a Number.
  LJSON& n = doc.Get("n");
  // The lookup finds nothing and yet replaces the 5 with an empty object. Get is therefore not a
  // read-only call on a value of another type.
  EXPECT_TRUE(n.Get("x").IsEnd());
  EXPECT_EQ(n.Type(), kJsonObject);
  EXPECT_EQ(doc.ToString(), uR"({"n":{}})");
}

TEST(LJSON, SubscriptAppendsNullMember) {
  LJSON doc;
  doc["a"].SetInt(1);
  LJSON& b = doc["b"];
  EXPECT_TRUE(b.IsNULL());
  EXPECT_EQ(doc.ToString(), uR"({"a":1,"b":null})");
  // A name that differs only in case finds the existing member. Were it appended as new, the size
  // checked at the end would be 3.
  EXPECT_EQ(&doc["B"], &b);  // names ignore ASCII case
  EXPECT_EQ(&doc.Set(u"b"), &b);
  EXPECT_EQ(&doc.Get(u"b"), &b);
  EXPECT_EQ(&doc[std::string("b")], &b);
  EXPECT_EQ(b.Name(), u"b");
  EXPECT_EQ(doc.Size(), 2);
}

TEST(LJSON, NarrowNamesAndTextsAreInTheSystemCodePage) {
  LJSON doc;
  // The expected characters appear only when the system code page reads these bytes as GBK. Names
  // and texts given as char16_t do not depend on that setting.
  doc["\xD6\xD0"].SetString("\xCE\xC4");  // GBK for U+4E2D and U+6587
  EXPECT_EQ(doc.ToStringUTF8(), "{\"\xE4\xB8\xAD\":\"\xE6\x96\x87\"}");
  EXPECT_EQ(doc.Get(u"\u4E2D").GetString(), u"\u6587");
  EXPECT_EQ(doc.ToString(), u"{\"\u4E2D\":\"\u6587\"}");
}

TEST(LJSON, IterationAndIndex) {
  LJSON doc;
  LoadOrFail(doc, R"([10,20,30])");
  int32_t sum = 0;
  int32_t count = 0;
  // The walk ends at an End handle, not at a null pointer, so Next can be called on the last
  // element and its result tested with IsEnd.
  for (LJSON* it = &doc.First(); !it->IsEnd(); it = &it->Next()) {
    sum += it->GetInt();
    ++count;
  }
  EXPECT_EQ(sum, 60);
  EXPECT_EQ(count, 3);
  // A negative index gives the first element and does not count from the back, whereas an index
  // past the last gives an End handle.
  EXPECT_EQ(doc.Item(-3)->GetInt(), 10);
  EXPECT_EQ(doc.Item(2)->GetInt(), 30);
  EXPECT_TRUE(doc.Item(3)->IsEnd());
  EXPECT_EQ(doc.Item(1), doc.Item(1));
  EXPECT_TRUE(doc.Item(0)->First().IsEnd());
  // A root has no sibling, and the Number asked for First above has no children. Both answer with
  // an End handle.
  EXPECT_TRUE(doc.Next().IsEnd());
  EXPECT_TRUE(doc.DelItem(0));
  // Deleting an index that does not exist still returns true, so the result does not tell whether
  // an element was removed. False comes back from a missing handle, as the test of Del shows.
  EXPECT_TRUE(doc.DelItem(7));
  EXPECT_EQ(doc.ToString(), u"[20,30]");
}

TEST(LJSON, DelRemovesFirstMatchAndKeepsType) {
  LJSON doc;
  // Parsing keeps names that are equal but for case as separate members. Del then takes one match
  // per call: a goes, and A with value 2 stays.
  LoadOrFail(doc, R"({"a":1,"A":2,"b":3})");
  EXPECT_TRUE(doc.Del(u"a"));
  EXPECT_TRUE(doc.Del(u"zz"));
  EXPECT_EQ(doc.ToString(), uR"({"A":2,"b":3})");
  EXPECT_EQ(doc.Type(), kJsonObject);
  EXPECT_FALSE(doc.Get("x").Del(u"a"));
  EXPECT_FALSE(doc.Get("x").DelItem(0));
}

TEST(LJSON, TypeNames) {
  // The position in the array is the type number. Type 2 has an empty name, as do 9 and -1, which
  // lie outside the known types.
  const char16_t* names[] = {u"False", u"True", u"", u"Number", u"String", u"Array", u"Object", u"Double", u"Int64", u""};
  for (int32_t t = 0; t <= 9; ++t) EXPECT_EQ(LJSON::TypeName(t), names[t]) << t;
  EXPECT_EQ(LJSON::TypeName(-1), u"");
}

// One JSON text and what each getter must return for it, so a row shows how the conversions differ
// for the same value.
struct GetterRow {
  const char* json;
  int32_t asInt;
  uint32_t asUInt;
  int64_t asInt64;
  uint64_t asUInt64;
  double asDouble;
  bool asBool;
  const char16_t* asString;
};

TEST(LJSON, GettersByTypeTable) {
  // Numbers of type Number and Int64 keep their low 32 bits in the narrow getters: 3000000000 -
  // 2^32 gives -1294967296, and 2^53 + 1 gives 1. Doubles are cut toward zero, so -2.75 becomes
  // -2, and are held at the type's limit, so 1e20 gives the largest int32_t. Quoted numbers are
  // converted too, but there GetInt stops at its limit while GetUInt still wraps to 1.
  const GetterRow rows[] = {
      {R"("42")", 42, 42, 42, 42, 42.0, true, u"42"},
      {R"("-7")", -7, 4294967289u, -7, static_cast<uint64_t>(-7), -7.0, true, u"-7"},
      {R"("TRUE")", 0, 0, 0, 0, 0.0, true, u"TRUE"},
      {R"("False")", 0, 0, 0, 0, 0.0, false, u"False"},
      {R"("2")", 2, 2, 2, 2, 2.0, true, u"2"},
      {R"("abc")", 0, 0, 0, 0, 0.0, false, u"abc"},
      {R"("9007199254740993")", std::numeric_limits<int32_t>::max(), 1, 9007199254740993LL,
       9007199254740993ULL, 9007199254740992.0, true, u"9007199254740993"},
      {"1.5", 1, 1, 1, 1, 1.5, true, u"1.500000"},
      {"-2.75", -2, static_cast<uint32_t>(-2), -2, static_cast<uint64_t>(-2), -2.75, true, u"-2.750000"},
      {"0.0", 0, 0, 0, 0, 0.0, false, u"0.000000"},
      {"1e20", std::numeric_limits<int32_t>::max(), 0xFFFFFFFFu, INT64_MAX, UINT64_MAX, 1e20, true,
       u"100000000000000000000.000000"},
      {"true", 1, 1, 1, 1, 1.0, true, u"1"},
      {"false", 0, 0, 0, 0, 0.0, false, u"0"},
      {"3000000000", -1294967296, 3000000000u, 3000000000LL, 3000000000ULL, 3000000000.0, true, u"3000000000"},
      {"-1", -1, 0xFFFFFFFFu, -1, 0xFFFFFFFFFFFFFFFFull, -1.0, true, u"-1"},
      {"9007199254740993", 1, 1, 9007199254740993LL, 9007199254740993ULL, 9007199254740992.0, true, u"9007199254740993"},
      {"null", 0, 0, 0, 0, 0.0, false, u""},
      {"[1]", 0, 0, 0, 0, 0.0, false, u""},
      {"{}", 0, 0, 0, 0, 0.0, false, u""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.json);
    LJSON doc;
    LoadOrFail(doc, r.json);
    EXPECT_EQ(doc.GetInt(), r.asInt);
    EXPECT_EQ(doc.GetUInt(), r.asUInt);
    EXPECT_EQ(doc.GetInt64(), r.asInt64);
    EXPECT_EQ(doc.GetUInt64(), r.asUInt64);
    // Exact comparison is intended. 9007199254740993 has no double of its own and must come out as
    // the neighbouring 9007199254740992.
    EXPECT_EQ(doc.GetDouble(), r.asDouble);
    EXPECT_EQ(doc.GetBool(), r.asBool);
    EXPECT_EQ(doc.GetString(), r.asString);
  }
}

TEST(LJSON, SettersTable) {
  LJSON doc;
  doc["s"].SetString(u"text");
  // One handle goes through all the type changes below, so the test also shows that a setter
  // changes the node in place and keeps its name and its place in the parent.
  LJSON& v = doc["s"];
  v.SetBool(true);
  EXPECT_EQ(v.Type(), kJsonTrue);
  EXPECT_EQ(v.Node()->valuestring, nullptr);  // the text went with the String type
  v.SetInt(-3);
  EXPECT_EQ(doc.ToString(), uR"({"s":-3})");
  // 4000000000 is above the int32_t limit of 2147483647, but it stays a Number and prints without
  // wrapping to a negative value.
  v.SetUInt(4000000000u);
  EXPECT_EQ(v.Type(), kJsonNumber);
  EXPECT_EQ(doc.ToString(), uR"({"s":4000000000})");
  v.SetInt64(INT64_MIN);
  EXPECT_EQ(v.Type(), kJsonInt64);
  EXPECT_EQ(doc.ToString(), uR"({"s":-9223372036854775808})");
  v.SetUInt64(18446744073709551615ull);
  EXPECT_EQ(v.GetUInt64(), 18446744073709551615ull);
  // The double must be made from the unsigned value. Taken from the same bits as a signed integer,
  // it would be -1.0.
  EXPECT_EQ(v.Node()->valuedouble, 18446744073709551615.0);
  v.SetDouble(-2.5);
  EXPECT_EQ(v.Type(), kJsonDouble);
  // A Double also fills the integer field, cut toward zero: -2.5 gives -2.
  EXPECT_EQ(v.Node()->valueint, -2);
  EXPECT_EQ(doc.ToString(), uR"({"s":-2.500000})");
  // The cast selects the narrow overload. A null pointer becomes an empty string, not a JSON null.
  v.SetString(static_cast<const char*>(nullptr));
  EXPECT_EQ(doc.ToString(), uR"({"s":""})");
  v.SetBool(false);
  EXPECT_EQ(doc.ToString(), uR"({"s":false})");
  EXPECT_EQ(v.Name(), u"s");
}

TEST(LJSON, SetDoubleRefusesNanAndInfinity) {
  CapturingLogSink sink;
  LJSON doc;
  // The refused value is replaced by 0, but the node still becomes a Double. JSON has no notation
  // for nan or infinity, so storing one would leave a value that cannot be written as a number.
  doc["ratio"].SetDouble(std::nan(""));
  doc["speed"].SetDouble(-HUGE_VAL);
  EXPECT_EQ(doc.ToString(), uR"({"ratio":0,"speed":0})");
  EXPECT_EQ(doc["ratio"].Type(), kJsonDouble);
  const auto records = sink.Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].level, 2);
  EXPECT_EQ(records[0].tag, u"LJSON::SetDouble");
  EXPECT_EQ(records[0].text, u"value is nan, name:ratio");
  // The record says inf for negative infinity as well; the sign is not reported. The member's name
  // is there to help find the caller.
  EXPECT_EQ(records[1].text, u"value is inf, name:speed");
}

TEST(LJSON, AddItemConvertsAndLogs) {
  CapturingLogSink sink;
  LJSON doc;
  doc["list"].SetString(u"was text");
  // The text held by the member is lost when it turns into an array, which is why this conversion
  // leaves a record. The member keeps its name and its place.
  LJSON* item = doc["list"].AddItem();
  ASSERT_NE(item, nullptr);
  EXPECT_TRUE(item->IsNULL());
  EXPECT_EQ(doc["list"].Name(), u"list");
  EXPECT_EQ(doc.ToString(), uR"({"list":[null]})");
  ASSERT_EQ(sink.Records().size(), 1u);
  EXPECT_EQ(sink.Records()[0].level, 1);
  EXPECT_EQ(sink.Records()[0].tag, u"LJSON::AddItem");
  // The separator after "replaced" is the full-width colon U+FF1A, not an ASCII colon, so a search
  // of the log has to use the same character.
  EXPECT_EQ(sink.Records()[0].text, u"Node content is replaced\uFF1AString -> Array");
  doc["list"].AddItem()->SetInt(2);  // already an Array: no record
  LJSON fresh;
  fresh.AddItem()->SetBool(true);  // Null: no record
  EXPECT_EQ(sink.Records().size(), 1u);
  EXPECT_EQ(doc.ToString(), uR"({"list":[null,2]})");
  EXPECT_EQ(fresh.ToString(), u"[true]");
}

TEST(LJSON, AssignmentCopiesTheTree) {
  LJSON source;
  LoadOrFail(source, R"({"n":7,"d":1.5,"s":"x\u00e9","b":true,"z":null,"a":[1,{"k":[]}],"o":{},"e":[]})");
  LJSON copy;
  copy = source;
  // Equal text does not mean equal types: 7 prints the same as a Number and as an Int64. The types
  // are therefore checked one by one below, including the empty containers.
  EXPECT_EQ(copy.ToString(), source.ToString());
  EXPECT_EQ(copy["n"].Type(), kJsonInt64);  // a copied Number is an Int64 of the same value
  EXPECT_EQ(copy["o"].Type(), kJsonObject);
  EXPECT_EQ(copy["e"].Type(), kJsonArray);
  // Changing the source after the copy must not reach the copy, which would happen if the two
  // shared nodes.
  source["n"].SetInt(8);
  EXPECT_EQ(copy["n"].GetInt(), 7);
}

TEST(LJSON, SetObjectMergesObjectsAndAppendsArrays) {
  LJSON target;
  LoadOrFail(target, R"({"a":1,"list":[1],"keep":true})");
  LJSON more;
  LoadOrFail(more, R"({"A":2,"list":[2,3],"new":"x"})");
  // A matching name is found without regard to case and keeps its old spelling, so A with value 2
  // changes a. Arrays grow, from [1] and [2,3] to [1,2,3], members that only the target has stay,
  // and new ones go to the end.
  target.SetObject(more);
  EXPECT_EQ(target.ToString(), uR"({"a":2,"list":[1,2,3],"keep":true,"new":"x"})");
  // Merged like any other source, the list would be appended to itself and become [1,2,3,1,2,3].
  target.SetObject(target);  // onto itself: nothing changes
  EXPECT_EQ(target.ToString(), uR"({"a":2,"list":[1,2,3],"keep":true,"new":"x"})");
}

// Target and source in one tree, one inside the other: the target gets the source as it was before
// the copy began (a copy into a member of itself used to recurse until the stack ran out).
TEST(LJSON, SetObjectBetweenANodeAndItsAncestorCopiesTheSourceAsItWas) {
  struct Case {
    const char* document;
    std::vector<const char*> target, source;  // member names, or "#n" for the n-th element
    const char16_t* expected;
  };
  // Follows a path from the root and returns the handle it ends at; an empty path is the root
  // itself. For "#1" the number after the mark is the index. Get turns a value of another type
  // into an object, so a path must fit its document or it would alter the input.
  const auto reach = [](LJSON& doc, const std::vector<const char*>& path) {
    LJSON* at = &doc;
    for (const char* step : path) at = step[0] == '#' ? at->Item(std::atoi(step + 1)) : &at->Get(step);
    return at;
  };
  // In the first case the root is copied into its own member a, which gains a member a holding the
  // old {"b":1}, and nothing deeper. In the last, the root takes in its member a: the inner x is
  // merged into the existing a, next to the a already there.
  for (const Case& c : {Case{R"({"a":{"b":1}})", {"a"}, {}, uR"({"a":{"b":1,"a":{"b":1}}})"},
                        Case{R"({"a":{"b":{"c":2}}})", {"a", "b"}, {"a"}, uR"({"a":{"b":{"c":2,"b":{"c":2}}}})"},
                        Case{R"({"list":[1,[2]]})", {"list", "#1"}, {"list"}, uR"({"list":[1,[2,1,[2]]]})"},
                        Case{R"({"a":{"a":{"x":1}}})", {}, {"a"}, uR"({"a":{"a":{"x":1},"x":1}})"}}) {
    SCOPED_TRACE(c.document);
    LJSON doc;
    LoadOrFail(doc, c.document);
    LJSON* target = reach(doc, c.target);
    LJSON* source = reach(doc, c.source);
    // SetObject on a missing handle would not test anything, so a wrong path stops the test here.
    ASSERT_FALSE(target->IsEnd() || source->IsEnd());
    target->SetObject(*source);
    EXPECT_EQ(doc.ToString(), c.expected);
  }
}

TEST(LJSON, SelfAssignmentAndAssignmentFromOwnMember) {
  LJSON doc;
  LoadOrFail(doc, R"({"inner":{"v":[1,2]},"w":1})");
  LJSON& self = doc;
  // Assigning through a reference makes the same object both source and target. Clearing the
  // target first would destroy the content before it was copied.
  doc = self;
  EXPECT_EQ(doc.ToString(), uR"({"inner":{"v":[1,2]},"w":1})");
  // The source lies inside the tree being replaced, so its content has to be copied before the old
  // tree is freed.
  doc = doc["inner"];
  EXPECT_EQ(doc.ToString(), uR"({"v":[1,2]})");
}

TEST(LJSON, AssignmentToAMemberGivesItASeparateTree) {
  LJSON doc;
  LoadOrFail(doc, R"({"a":1,"b":2})");
  LJSON other;
  LoadOrFail(other, R"([5])");
  LJSON& a = doc["a"];
  // The handle moves on to a tree of its own while the parent's node keeps the 1. From here on the
  // two texts differ, and changes made through this handle, such as Clear below, no longer show in
  // the parent.
  a = other;
  EXPECT_EQ(a.ToString(), u"[5]");
  EXPECT_EQ(doc.ToString(), uR"({"a":1,"b":2})");
  EXPECT_EQ(&doc["a"], &a);
  a.Clear();
  EXPECT_TRUE(a.IsNULL());
  EXPECT_EQ(doc.ToString(), uR"({"a":1,"b":2})");
  a.LoadUtf8("{\"x\":1}");
  doc.Del(u"a");  // the separate tree goes with the member (LeakSanitizer checks)
  EXPECT_EQ(doc.ToString(), uR"({"b":2})");
}

TEST(LJSON, LoadWideOnAMemberReplacesItInPlace) {
  LJSON doc;
  LoadOrFail(doc, R"({"a":{"old":[1,2]},"b":"s"})");
  // Load with wide text parses into the member's own node, so the parent shows the new value, and
  // the name and the order of members stay. Which overload is called therefore decides whether the
  // document changes.
  EXPECT_TRUE(doc["a"].Load(u"[\"\u4E2D\",2]"));
  EXPECT_EQ(doc.ToString(), u"{\"a\":[\"\u4E2D\",2],\"b\":\"s\"}");
  EXPECT_EQ(doc["a"].Name(), u"a");
  EXPECT_TRUE(doc["b"].Load(WideString(u"7")));
  EXPECT_EQ(doc.ToString(), u"{\"a\":[\"\u4E2D\",2],\"b\":7}");
  // LoadUtf8 of the same text leaves the parent alone and gives the handle its own tree.
  EXPECT_TRUE(doc["b"].LoadUtf8("[1]"));
  EXPECT_EQ(doc["b"].ToString(), u"[1]");
  EXPECT_EQ(doc.ToString(), u"{\"a\":[\"\u4E2D\",2],\"b\":7}");
}

TEST(LJSON, LoadRootReplacesTheDocument) {
  LJSON doc;
  LoadOrFail(doc, R"({"a":1})");
  EXPECT_TRUE(doc.Load(u" [true, false] "));
  EXPECT_EQ(doc.ToString(), u"[true,false]");
  // Empty text and a null pointer count as failures, but unlike a parse error they do not cost the
  // document its content.
  EXPECT_FALSE(doc.Load(u""));
  EXPECT_FALSE(doc.LoadUtf8(""));
  EXPECT_FALSE(doc.LoadUtf8(nullptr));
  EXPECT_EQ(doc.ToString(), u"[true,false]");  // empty text: unchanged
  EXPECT_FALSE(doc.Get("x").Load(u"1"));
}

TEST(LJSON, LoadFromOwnText) {
  LJSON doc;
  LoadOrFail(doc, R"({"inner":"[1,2]"})");
  // The text passed in belongs to the tree that this call replaces. It has to be read to the end
  // before that tree is freed.
  EXPECT_TRUE(doc.LoadUtf8(doc["inner"].Node()->valuestring));
  EXPECT_EQ(doc.ToString(), u"[1,2]");
}

TEST(LJSON, FailedParsesLogMaskedExcerptAndLeaveNull) {
  CapturingLogSink sink;
  LJSON doc;
  LoadOrFail(doc, R"({"a":1})");
  const char* bad = R"({"user":"bob","password":"hunter2","list":[1,2,,3]})";
  // The previous {"a":1} is gone after this failure; nothing falls back to the old content.
  EXPECT_FALSE(doc.LoadUtf8(bad));
  EXPECT_TRUE(doc.IsNULL());
  EXPECT_TRUE(doc.LoadUtf8("[1]"));  // can be loaded again
  EXPECT_FALSE(doc.Load(u"{\"token\":\"abc\" \"x\":1}"));
  // The failed call before it left the root null, so the subscript first turns it into an object
  // with a member m. The load then fails inside that member.
  EXPECT_FALSE(doc["m"].Load(u"[1,\"secret\",]"));
  const auto records = sink.Records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].level, 2);
  EXPECT_EQ(records[0].tag, u"LJSON::LoadUtf8");
  // The excerpt starts at the second comma, where a value was expected. Its four bytes end the
  // text of 51, which gives position 47, and the password lies before it and is left out.
  EXPECT_EQ(records[0].text, u"Error before: ,3]} | position 47, length 51");
  EXPECT_EQ(records[1].tag, u"LJSON::Load(wchar" u"_t)2");
  EXPECT_EQ(records[1].text, u"Error before: \"x\":1} | position 15, length 21");
  // The tag separates the two ways of loading wide text: the root's record ends in 2, a member's
  // in 1.
  EXPECT_EQ(records[2].tag, u"LJSON::Load(wchar" u"_t)1");
  EXPECT_EQ(records[2].text, u"Error before: ] | position 12, length 13");
  for (const auto& r : records) {
    EXPECT_FALSE(r.text.Contains(u"hunter2"));
    EXPECT_FALSE(r.text.Contains(u"secret"));
  }
  // A member that failed keeps what was parsed before the error.
  EXPECT_EQ(doc.ToString(), u"{\"m\":[1,\"secret\"]}");
}

TEST(LJSON, ExcerptMasksValuesButNotNames) {
  CapturingLogSink sink;
  LJSON doc;
  // Both string values lie before the error at position 38. The x after them has no colon behind
  // it, so it counts as a value and is masked too.
  EXPECT_FALSE(doc.LoadUtf8(R"({"password" : "hunter2", "pin":"1234" "x")"));
  EXPECT_FALSE(doc.LoadUtf8(R"(["abc\"def", x "ghijklmnop")"));
  // The open string is accepted up to the end of the text, and the missing brace is then reported
  // there. Nothing follows position 17, so the excerpt is empty and the string's content is not
  // logged.
  EXPECT_FALSE(doc.LoadUtf8("{\"k\":\"open string"));
  const auto records = sink.Records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].text, u"Error before: \"*\" | position 38, length 41");
  // Each masked character gives one asterisk, so the ten letters stay countable. The bare x
  // outside quotation marks is shown as it is.
  EXPECT_EQ(records[1].text, u"Error before: x \"**********\" | position 13, length 27");
  EXPECT_EQ(records[2].text, u"Error before:  | position 17, length 17");
}

TEST(LJSON, MemberHandlesAreStable) {
  LJSON doc;
  LoadOrFail(doc, R"({"a":{"b":[1,2]}})");
  LJSON& b = doc.Get("a").Get("b");
  // Get, the subscript, First, Item and Next lead to the same handle object for a node, so a
  // reference can be kept while its node exists. Once Del has run, b must not be used again, and
  // the check after it makes a new lookup.
  EXPECT_EQ(&b, &doc["a"]["b"]);
  EXPECT_EQ(&b, &doc.Get("a").First());
  EXPECT_EQ(b.Item(1), &b.First().Next());
  doc.Get("a").Del(u"b");  // frees b's handle with its node
  EXPECT_TRUE(doc.Get("a").Get("b").IsEnd());
}

}  // namespace
