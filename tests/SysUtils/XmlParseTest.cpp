// Parsing texts into the XML tree: white space, attributes, references, end tags, declarations,
// error ids with their row and column, encodings and the depth bound.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "SysUtils/XmlComment.h"
#include "SysUtils/XmlDeclaration.h"
#include "SysUtils/XmlDocument.h"
#include "SysUtils/XmlElement.h"
#include "SysUtils/XmlText.h"
#include "SysUtils/XmlUnknown.h"

namespace {

// Feeds short texts to LoadFromText and compares the tree, or the error id with its row and
// column, with what is expected, mostly from tables of cases. Attributes writes an element's
// attributes as "name=value;" in list order, and Root gives the first element, so a case can be a
// pair of strings. Several tests load into one document repeatedly and rely on a load dropping the
// former tree and error. One test calls Parse on single nodes instead, to give a node a text that
// does not fit its kind.
std::string Attributes(const LXmlElement* e) {
  std::string out;
  for (const LXmlAttribute* a = e->FirstAttribute(); a; a = a->Next()) out += std::string(a->Name()) + "=" + a->Value() + ";";
  return out;
}

LXmlElement* Root(LXmlDocument& doc) { return doc.FirstChildElement(); }

TEST(XmlParse, CharacterDataIsCondensed) {
  LXmlDocument doc;
  ASSERT_TRUE(doc.LoadFromText("<r><a>  x   y  </a><b>   </b><c>\n\tline one\r\n  line two\n</c></r>"));
  // White space at both ends is dropped and a run inside becomes one blank. In b nothing is left,
  // so no text node is made; in c the line break with its indent counts as one run.
  EXPECT_STREQ(Root(doc)->FirstChildElement("a")->GetText(), "x y");
  EXPECT_TRUE(Root(doc)->FirstChildElement("b")->NoChildren());
  EXPECT_STREQ(Root(doc)->FirstChildElement("c")->GetText(), "line one line two");
}

TEST(XmlParse, References) {
  LXmlDocument doc;
  ASSERT_TRUE(doc.LoadFromText("<r>&#x41;&#66;&lt;&bogus;&amp;&gt;&quot;&apos;&</r>"));
  // A=0x41 and B=66 are decoded. The unknown name &bogus; and the lone & at the end stay as
  // written and are no error.
  EXPECT_STREQ(Root(doc)->GetText(), "AB<&bogus;&>\"'&");
  // UTF-8 text writes references as UTF-8; legacy text keeps the low byte.
  ASSERT_TRUE(doc.LoadFromText("<?xml version='1.0' encoding='utf-8'?><r a='&#x4E2D;'>&#20013;&#x1F600;&#x200000;</r>"));
  // 20013 is 0x4E2D, the same character as in the attribute, and takes three bytes. 0x1F600 takes
  // four. 0x200000 needs 22 bits, one more than the four-byte form holds, and adds nothing.
  EXPECT_STREQ(Root(doc)->GetText(), "\xe4\xb8\xad\xf0\x9f\x98\x80");
  EXPECT_STREQ(Root(doc)->Attribute("a"), "\xe4\xb8\xad");
  ASSERT_TRUE(doc.LoadFromText("<?xml version='1.0' encoding='GB18030'?><r>&#x141;&#0;&#4294967361;x</r>"));
  // 0x141 keeps its low byte 0x41, which is A. 4294967361 is 2^32 + 65 and gives A again. &#0;
  // adds nothing; a zero byte would have ended the string at this point.
  EXPECT_STREQ(Root(doc)->GetText(), "AAx");
}

TEST(XmlParse, MalformedCharacterReferences) {
  // The place of the bad reference decides the id: 6 in element text, 4 in an attribute value.
  struct Case {
    const char* text;
    int32_t error;
  } cases[] = {
      {"<r>&#x4G;</r>", 6},
      {"<r>&#65</r>", 6},
      {"<r>&#x</r>", 6},
      {"<r a='&#6a;'/>", 4},
      {"<r a='&#65'/>", 4},
  };
  for (const Case& c : cases) {
    LXmlDocument doc;
    EXPECT_FALSE(doc.LoadFromText(c.text)) << c.text;
    EXPECT_EQ(doc.ErrorId(), c.error) << c.text;
  }
}

TEST(XmlParse, AttributeForms) {
  // Unlike element text, attribute values are not condensed: blanks, tabs and line breaks stay as
  // typed, while references are decoded. After a closing quote the next name may follow without a
  // blank.
  struct Case {
    const char* text;
    const char* attributes;
  } cases[] = {
      {"<r a=\"1\"b='2'/>", "a=1;b=2;"},
      {"<r a=1 b=two/>", "a=1;b=two;"},
      {"<r a = \"x y\" />", "a=x y;"},
      {"<r a=\"v \"/>", "a=v ;"},
      {"<r a=\"v  \" b='\tw\n'/>", "a=v  ;b=\tw\n;"},
      {"<r a='say \"hi\"' b=\"it's\"/>", "a=say \"hi\";b=it's;"},
      {"<r a=\"&lt;&#65;&amp;\"/>", "a=<A&;"},
      {"<r a=\"1\"\"/>", "a=1;"},  // a doubled closing quote is passed over
      {"<r a=''/>", "a=;"},
  };
  for (const Case& c : cases) {
    LXmlDocument doc;
    ASSERT_TRUE(doc.LoadFromText(c.text)) << c.text << ": " << doc.ErrorDesc();
    EXPECT_EQ(Attributes(Root(doc)), c.attributes) << c.text;
  }
}

TEST(XmlParse, SecondSpellingOfAnAttributeTakesItsValue) {
  LXmlDocument doc;
  ASSERT_TRUE(doc.LoadFromText("<r B='1' b='2'/><!--after-->"));
  // The first spelling stays as the name and the second gives the value, as with SetAttribute.
  EXPECT_EQ(Attributes(Root(doc)), "B=2;");
  EXPECT_NE(doc.LastChild()->ToComment(), nullptr);
  // The element goes on: its content is read, not dropped.
  ASSERT_TRUE(doc.LoadFromText("<r Key='1' KEY='2' x='3'><c/></r>"));
  EXPECT_EQ(Attributes(Root(doc)), "Key=2;x=3;");
  EXPECT_STREQ(Root(doc)->FirstChild()->Value(), "c");
}

TEST(XmlParse, EndTags) {
  // White space may stand after the name of an end tag, between "<" and "/", and after the "/".
  // The comment "z" in the third case shows that r was closed and that reading went on behind it.
  struct Case {
    const char* text;
    const char* firstOfR;  // value of r's first child, "" when none
    const char* lastOfDoc;
  } cases[] = {
      {"<r><a>t</a ></r>", "a", "r"},
      {"<r><a>t</a\n\t></r>", "a", "r"},
      {"<r><a>t< /a></r><!--z-->", "a", "z"},
      {"<r><a/></ r>", "a", "r"},
  };
  for (const Case& c : cases) {
    LXmlDocument doc;
    ASSERT_TRUE(doc.LoadFromText(c.text)) << c.text << ": " << doc.ErrorDesc();
    LXmlElement* r = Root(doc);
    EXPECT_STREQ(r->FirstChild()->Value(), c.firstOfR) << c.text;
    EXPECT_EQ(r->FirstChild()->NextSibling(), nullptr) << c.text;  // no stray ">" text
    EXPECT_STREQ(doc.LastChild()->Value(), c.lastOfDoc) << c.text;
  }
}

TEST(XmlParse, CommentsCdataAndOtherMarkup) {
  LXmlDocument doc;
  ASSERT_TRUE(doc.LoadFromText("<!DOCTYPE r>\n<?pi data?>\n<r><!-- a - -> b --><![CDATA[ <x> ] ]> & ]]><1></r>trailing"));
  LXmlNode* n = doc.FirstChild();
  ASSERT_NE(n->ToUnknown(), nullptr);
  // An unknown node keeps what stands between "<" and ">", so the "!" stays here, and both
  // question marks in the next node.
  EXPECT_STREQ(n->Value(), "!DOCTYPE r");
  EXPECT_STREQ(n->NextSibling()->Value(), "?pi data?");
  LXmlElement* r = Root(doc);
  ASSERT_NE(r->FirstChild()->ToComment(), nullptr);
  // The comment ends at "-->" and not at "- ->". In the same way the CDATA section below ends at
  // "]]>", so "] ]>" stays part of its text, blanks included.
  EXPECT_STREQ(r->FirstChild()->Value(), " a - -> b ");
  const LXmlText* cdata = r->FirstChild()->NextSibling()->ToText();
  ASSERT_NE(cdata, nullptr);
  EXPECT_TRUE(cdata->CDATA());
  EXPECT_STREQ(cdata->Value(), " <x> ] ]> & ");
  EXPECT_STREQ(r->LastChild()->Value(), "1");
  // A digit cannot start an element name, so <1> is kept as an unknown node and is not an error.
  EXPECT_NE(r->LastChild()->ToUnknown(), nullptr);
  EXPECT_EQ(doc.LastChild(), r);  // text after the root element is not a node
}

TEST(XmlParse, Declaration) {
  LXmlDocument doc;
  ASSERT_TRUE(doc.LoadFromText("<?XML Version=\"1.0\" ENCODING='GB18030' standalone=\"no\" other='x'?><r/>"));
  const LXmlDeclaration* d = doc.FirstChild()->ToDeclaration();
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(d->Version(), "1.0");
  EXPECT_STREQ(d->Encoding(), "GB18030");
  EXPECT_STREQ(d->Standalone(), "no");
  // What the declaration says is in its three fields; its value stays empty. The attribute "other"
  // is passed over.
  EXPECT_TRUE(d->IsValueEmpty());
  // A declaration the text ends in fails without an error.
  EXPECT_TRUE(doc.LoadFromText("<?xml version='1.0'"));
  EXPECT_NE(doc.FirstChild()->ToDeclaration(), nullptr);
}

TEST(XmlParse, ErrorsWithRowAndColumn) {
  // Row and column count from 0, and -1 stands for an error without a place, such as an empty text
  // or one that ends before r is closed.
  struct Case {
    const char* text;
    int32_t error;
    int32_t row, col;
  } cases[] = {
      {"", 13, -1, -1},
      {" \r\n\t ", 13, -1, -1},
      {"just text", 13, -1, -1},
      {"<r>\n\t<b x></b></r>", 7, 1, 8},
      {"<r>\r\n<b x=\"1\"", 7, 1, 8},
      {"<r a=\"x", 7, 0, 7},
      {"<r x=a\"q/>", 7, 0, 6},  // a quote inside an unquoted value
      {"<r a=\"v\"\n  =\"\"/>", 7, 1, 2},
      {"<r/ >", 8, 0, 3},
      {"<a>x</A>", 9, 0, 4},
      {"<r><a></b></r>", 9, 0, 6},
      {"<r>text", 6, -1, -1},
      {"<r><a/>", 6, -1, -1},
      {"<r>\n\t<a k='&#x;'  x='&#q;'/></r>", 4, 1, 17},
  };
  for (const Case& c : cases) {
    LXmlDocument doc;
    EXPECT_FALSE(doc.LoadFromText(c.text)) << c.text;
    // End tags are compared with case, although lookups ignore it: "<a>x</A>" is error 9, placed
    // at column 4, where the end tag starts.
    EXPECT_EQ(doc.ErrorId(), c.error) << c.text;
    EXPECT_STREQ(doc.ErrorDesc(), LXmlDocument::ErrorText(c.error));
    EXPECT_EQ(doc.ErrorRow(), c.row) << c.text;
    // In the first case with a second line the tab moves "<" to column 4. Then b is at 5, x at 7
    // and ">" at 8, which is reported because "=" was expected there.
    EXPECT_EQ(doc.ErrorCol(), c.col) << c.text;
  }
}

TEST(XmlParse, ErrorsOfDirectNodeParses) {
  struct Case {
    std::function<LXmlNode*()> make;
    const char* text;
    int32_t error;
  } cases[] = {
      {[] { return new LXmlElement(""); }, "< 1>", 5},
      {[] { return new LXmlElement(""); }, "x", 4},
      {[] { return new LXmlUnknown; }, "x", 10},
      {[] { return new LXmlComment; }, "<!- x -->", 11},
      {[] { return new LXmlDeclaration; }, "<?xm", 12},
      {[] {
         auto* t = new LXmlText("");
         // With the flag set the node expects "<![CDATA["; the text lacks the second bracket,
         // which gives error 15.
         t->SetCDATA(true);
         return t;
       },
       "<![CDATA x]]>", 15},
  };
  for (const Case& c : cases) {
    LXmlDocument doc;
    // The node is linked before it parses, because its error is recorded in the document it
    // belongs to.
    LXmlNode* node = doc.LinkEndChild(c.make());
    EXPECT_EQ(node->Parse(c.text, nullptr, kXmlEncodingUnknown), nullptr) << c.text;
    EXPECT_EQ(doc.ErrorId(), c.error) << c.text;
  }
}

TEST(XmlParse, LocationsCountTabsLinesAndCharacters) {
  LXmlDocument doc;
  // CR LF is one line break; in UTF-8 a character is one column and the mark none.
  ASSERT_TRUE(doc.LoadFromText("\xEF\xBB\xBF<r>\r\n\t\xe4\xb8\xad<b/>\n\r  <c x='1'/></r>"));
  EXPECT_TRUE(doc.HasByteOrderMark());
  LXmlElement* r = Root(doc);
  EXPECT_EQ(r->Location().row, 0);
  EXPECT_EQ(r->Location().col, 0);
  EXPECT_EQ(r->FirstChild()->Location().row, 1);
  // The tab leads to column 4, where the text starts. Its one character has three bytes but counts
  // as one column, so b follows at 5.
  EXPECT_EQ(r->FirstChild()->Location().col, 4);
  EXPECT_EQ(r->FirstChildElement("b")->Location().col, 5);
  // LF CR is one line break too, or c would be in row 3.
  EXPECT_EQ(r->FirstChildElement("c")->Location().row, 2);
  EXPECT_EQ(r->FirstChildElement("c")->Location().col, 2);
  EXPECT_EQ(r->FirstChildElement("c")->FirstAttribute()->Location().col, 5);
  // Legacy text counts bytes; a tab size below 1 turns counting off.
  ASSERT_TRUE(doc.LoadFromText("<r>\t\xe4\xb8\xad<b/></r>"));
  // The tab at column 3 leads to 4, and the character's three bytes then count one by one: 4 + 3 =
  // 7.
  EXPECT_EQ(Root(doc)->FirstChildElement()->Location().col, 7);
  doc.SetTabSize(0);
  ASSERT_TRUE(doc.LoadFromText("<r>\n<b/></r>"));
  // The line break is not counted, so the row stays 0 although b is on the second line. The tab
  // size set before is kept by the load.
  EXPECT_EQ(Root(doc)->FirstChildElement()->Location().row, 0);
}

TEST(XmlParse, DepthIsBounded) {
  // The tags are balanced, so depth alone can make such a text fail.
  auto nested = [](int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += "<e>";
    for (int i = 0; i < depth; ++i) text += "</e>";
    return text;
  };
  LXmlDocument doc;
  EXPECT_TRUE(doc.LoadFromText(nested(LXmlBase::kMaxDepth).c_str()));
  EXPECT_FALSE(doc.LoadFromText(nested(LXmlBase::kMaxDepth + 1).c_str()));
  EXPECT_EQ(doc.ErrorId(), 4);
  // Far beyond the bound the parser must still give up with an error and not use up the stack.
  EXPECT_FALSE(doc.LoadFromText(nested(100000).c_str()));
}

TEST(XmlParse, FailedParseKeepsWhatWasRead) {
  LXmlDocument doc;
  EXPECT_FALSE(doc.LoadFromText("<r><a/><b x='1'>text"));
  LXmlElement* r = Root(doc);
  EXPECT_STREQ(r->FirstChild()->Value(), "a");
  // Neither b nor r is closed, yet both stay in the tree with the attribute and text read so far.
  EXPECT_STREQ(r->FirstChildElement("b")->Attribute("x"), "1");
  EXPECT_STREQ(r->FirstChildElement("b")->GetText(), "text");
  // The next load starts afresh.
  EXPECT_TRUE(doc.LoadFromText("<s/>"));
  EXPECT_STREQ(doc.FirstChild()->Value(), "s");
  EXPECT_EQ(doc.FirstChild()->NextSibling(), nullptr);
  // A null text is treated like an empty one: error 13, and the tree of <s/> is gone.
  EXPECT_FALSE(doc.LoadFromText(nullptr));
  EXPECT_EQ(doc.ErrorId(), 13);
  EXPECT_TRUE(doc.NoChildren());
}

TEST(XmlParse, TextEndingInsideConstructsStaysInBounds) {
  // Exactly sized heap copies, so that a read past the terminator shows under the address sanitizer.
  const char* texts[] = {"<r a=\"abc", "<r a='", "<r a=", "<r a", "<r", "<", "<r>&", "<r>&#", "<r>&#x", "<r>&#x4",
                         "<!--", "<!-- x -", "<![CDATA[", "<![CDATA[x]]", "<!D", "<?xml", "<?xml v", "<r></r",
                         "\xEF\xBB", "\xEF\xBB\xBF", "\xEF\xBB\xBF<r>\xE4\xB8", "<r>\xF0", "<r>< /", "<r>< "};
  for (const char* t : texts) {
    // Counts the terminator as well, so the copied text ends exactly where the heap block ends.
    const size_t n = std::strlen(t) + 1;
    std::unique_ptr<char[]> copy(new char[n]);
    std::memcpy(copy.get(), t, n);
    LXmlDocument doc;
    doc.LoadFromText(copy.get());
    // The outcome is left open for each text: either an error is recorded or at least one node was
    // made. An empty document without an error would hide the failure.
    EXPECT_TRUE(doc.Error() || !doc.NoChildren()) << t;
  }
  LXmlDocument doc;
  EXPECT_FALSE(doc.LoadFromText("<r a=\"abc"));
  EXPECT_EQ(doc.ErrorId(), 7);
}

}  // namespace
