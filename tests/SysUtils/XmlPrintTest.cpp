// Printing trees: the node kinds' printed forms (memory stream and C file alike), escaping, and the
// printing visitor.
#include <gtest/gtest.h>

#include <cstdio>

#include "SysUtils/MemoryStream.h"
#include "SysUtils/XmlDocument.h"
#include "SysUtils/XmlElement.h"
#include "SysUtils/XmlPrinter.h"
#include "SysUtils/XmlText.h"

namespace {

std::string Printed(const LXmlBase& node, int32_t depth = 0) {
  std::string out;
  node.PrintTo(out, depth);
  return out;
}

// Printing happens even after a failed load, because gtest's ASSERT macros need a void function;
// the failure is recorded along with the input text.
std::string Parsed(const char* text) {
  LXmlDocument doc;
  EXPECT_TRUE(doc.LoadFromText(text)) << text;
  return Printed(doc);
}

// Control bytes below 0x20 become two-digit uppercase hexadecimal references, so a tab gives
// &#x09;, while 0x7f and the UTF-8 bytes pass through. A decimal reference such as &#66; gets its
// ampersand escaped.
TEST(XmlPrint, EncodeString) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"a&b<c>d\"e'f", "a&amp;b&lt;c&gt;d&quot;e&apos;f"},
      {"\x01\t\n\x1f", "&#x01;&#x09;&#x0A;&#x1F;"},
      {"&#x41;&#66;", "&#x41;&amp;#66;"},  // a hexadecimal reference passes unchanged
      {"x&#x4", "x&#x4"},
      {"&#", "&amp;#"},
      {"\xe4\xb8\xad\x7f", "\xe4\xb8\xad\x7f"},
  };
  for (const Case& c : cases) {
    // The prefix must survive, which shows that EncodeString appends to its output instead of
    // replacing it.
    std::string out = "pre:";
    LXmlBase::EncodeString(c.in, out);
    EXPECT_EQ(out, std::string("pre:") + c.out) << c.in;
  }
}

// A lone text child stays on its tag's line, but a lone CDATA section gets its own. In mixed
// content, text adds no break or indent, so "tail" directly follows the b element. A value holding
// a double quote is wrapped in single quotes, with the inner quotes escaped as well.
TEST(XmlPrint, NodeForms) {
  struct Case {
    const char* text;
    const char* printed;
  } cases[] = {
      {"<a/>", "<a />\n"},
      {"<a x='1' y='say \"hi\"'/>", "<a x=\"1\" y='say &quot;hi&quot;' />\n"},
      {"<a>one &lt; two</a>", "<a>one &lt; two</a>\n"},
      {"<a>text<b/>tail</a>", "<a>text\n    <b />tail\n</a>\n"},
      {"<a><b><c>t</c></b></a>", "<a>\n    <b>\n        <c>t</c>\n    </b>\n</a>\n"},
      {"<a><![CDATA[x < y]]></a>", "<a>\n    <![CDATA[x < y]]>\n</a>\n"},
      {"<?xml version='1.0' standalone='yes'?><!--c--><!DOCTYPE a><a/>",
       "<?xml version=\"1.0\" standalone=\"yes\" ?>\n<!--c-->\n<!DOCTYPE a>\n<a />\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Parsed(c.text), c.printed) << c.text;
}

TEST(XmlPrint, EmptyDocumentPrintsNothing) {
  LXmlDocument doc;
  EXPECT_EQ(Printed(doc), "");
  LMemoryStream stream;
  doc.Print(stream, 0);
  EXPECT_EQ(stream.GetSize(), 0u);
}

TEST(XmlPrint, MemoryStreamAndFileFormsAgree) {
  LXmlDocument doc;
  ASSERT_TRUE(doc.LoadFromText("<a k='v'><b>t</b><!--c--></a>"));
  const std::string expected = Printed(*doc.FirstChild(), 1);

  LMemoryStream stream;
  // Printing starts at position 4 of ten digits, so "0123" must stay and the longer output
  // overwrites the other six.
  stream.Write(AnsiString("0123456789"));
  stream.SetPosition(4);
  doc.FirstChild()->Print(stream, 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(stream.Memory()), stream.GetSize()), "0123" + expected);
  EXPECT_EQ(stream.GetPosition(), 4 + expected.size());

  FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  doc.FirstChild()->Print(file, 1);
  // C requires a repositioning call between writing and reading the same stream.
  std::rewind(file);
  // Eight spare bytes let overlong output show up as a mismatch instead of being cut to the
  // expected length.
  std::string read(expected.size() + 8, '\0');
  read.resize(std::fread(read.data(), 1, read.size(), file));
  std::fclose(file);
  EXPECT_EQ(read, expected);
}

TEST(XmlPrint, PrinterVisitor) {
  LXmlDocument doc;
  ASSERT_TRUE(doc.LoadFromText("<?xml version='1.0'?><r a='1'><one>t</one><two>x<y/></two><e/><!--c--><![CDATA[d]]></r>"));
  LXmlPrinter printer;
  doc.Accept(&printer);
  // Unlike PrintTo, the visitor puts text in mixed content on its own indented line, as with "x"
  // here.
  EXPECT_EQ(printer.Str(),
            "<?xml version=\"1.0\" ?>\n"
            "<r a=\"1\">\n"
            "    <one>t</one>\n"
            "    <two>\n"
            "        x\n"
            "        <y />\n"
            "    </two>\n"
            "    <e />\n"
            "    <!--c-->\n"
            "    <![CDATA[d]]>\n"
            "</r>\n");
  LXmlPrinter compact;
  compact.SetIndent("");
  compact.SetLineBreak("");
  doc.FirstChildElement()->FirstChildElement("two")->Accept(&compact);
  EXPECT_STREQ(compact.CStr(), "<two>x<y /></two>");
  // 5 for the opening tag, 1 for x, 5 for the y element and 6 for the closing tag make 17.
  EXPECT_EQ(compact.Size(), 17u);
}

TEST(XmlPrint, BuiltTreePrints) {
  LXmlDocument doc;
  auto* root = static_cast<LXmlElement*>(doc.LinkEndChild(new LXmlElement("Root")));
  // Values are set raw; escaping happens on printing.
  root->SetAttribute("n", "a<b");
  root->LinkEndChild(new LXmlText("x & y"));
  EXPECT_EQ(Printed(doc), "<Root n=\"a&lt;b\">x &amp; y</Root>\n");
}

}  // namespace
