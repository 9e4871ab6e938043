// The XML object model: case-insensitive, null-free lookups, the shared empty element, building,
// copying, visiting and the document's error state.
#include <gtest/gtest.h>

#include <stdexcept>

#include "CapturingLogSink.h"
#include "SysUtils/XmlComment.h"
#include "SysUtils/XmlDocument.h"
#include "SysUtils/XmlElement.h"
#include "SysUtils/XmlText.h"
#include "SysUtils/XmlVisitor.h"

namespace {

// Parses or builds small trees and checks the rules that callers rely on when they walk or change
// them. Child and element lookups that find nothing give a shared empty element, whose state
// ExpectEmptyElement describes; several tests chain or loop on it, and one tries to change it.
// Tests that break a precondition set up a CapturingLogSink first, because they expect a log
// record besides the exception. The text here has three spellings of Image, with a comment and
// another element between them, for the lookups that ignore case.
const char kSideFile[] =
    "<ImageInfo>\n"
    "  <Resolution PixelSizeX=\"0.1\" PixelSizeY=\"0.2\"/>\n"
    "  <Image FileName=\"a.raw\"/>\n"
    "  <!-- between -->\n"
    "  <Other/>\n"
    "  <IMAGE FileName=\"b.raw\"/>\n"
    "  <image FileName=\"c.raw\"/>\n"
    "</ImageInfo>";

// Checks the state and not the identity of the node, so a separate element that is just as empty
// would pass too. A failed ASSERT leaves this helper only; the calling test goes on.
void ExpectEmptyElement(const LXmlNode* node) {
  ASSERT_NE(node, nullptr);
  const LXmlElement* element = node->ToElement();
  ASSERT_NE(element, nullptr);
  EXPECT_TRUE(element->IsValueEmpty());
  EXPECT_TRUE(element->NoChildren());
  EXPECT_EQ(element->FirstAttribute(), nullptr);
  EXPECT_EQ(element->Attribute("x"), nullptr);
  EXPECT_EQ(element->GetText(), nullptr);
}

TEST(XmlModel, LookupsIgnoreCase) {
  LXmlDocument doc;
  ASSERT_TRUE(doc.LoadFromText(kSideFile));
  LXmlElement* resolution = doc.FirstChildElement("imageinfo")->FirstChildElement("resolution");
  // The lookup ignores case, but the node keeps the spelling of the text.
  EXPECT_STREQ(resolution->Value(), "Resolution");
  EXPECT_STREQ(resolution->Attribute("pixelsizex"), "0.1");
  EXPECT_STREQ(resolution->Attribute("PIXELSIZEY"), "0.2");
  EXPECT_STREQ(doc.FirstChild("IMAGEINFO")->Value(), "ImageInfo");
}

TEST(XmlModel, EmptyDocumentGivesTheEmptyElement) {
  LXmlDocument doc;
  ExpectEmptyElement(doc.FirstChild());
  ExpectEmptyElement(doc.LastChild());
  ExpectEmptyElement(doc.FirstChildElement());
  ExpectEmptyElement(doc.FirstChild("x"));
  // Parent and plain sibling steps do give null, unlike the child lookups above and
  // NextSiblingElement. A walk that uses them needs a null test.
  EXPECT_EQ(doc.Parent(), nullptr);
  EXPECT_EQ(doc.NextSibling(), nullptr);
  EXPECT_EQ(doc.PreviousSibling(), nullptr);
}

TEST(XmlModel, ChainedLookupsNeedNoNullTests) {
  LXmlDocument doc;
  ASSERT_TRUE(doc.LoadFromText("<Root><X/></Root>"));
  EXPECT_EQ(doc.FirstChildElement("A")->FirstChildElement("B")->Attribute("C"), nullptr);
  // X is found but has no sibling, so the first NextSiblingElement gives the empty element. The
  // second is called on that and gives it again, and its GetText is null.
  EXPECT_EQ(doc.FirstChildElement()->FirstChildElement("X")->NextSiblingElement()->NextSiblingElement("Y")->GetText(), nullptr);
}

TEST(XmlModel, SiblingLoopEndsAtTheEmptyElement) {
  LXmlDocument doc;
  ASSERT_TRUE(doc.LoadFromText(kSideFile));
  std::vector<std::string> names;
  // The sibling steps pass over the comment and Other and accept each spelling of Image. After
  // c.raw the empty element follows, whose null attribute is the end mark.
  for (LXmlElement* image = doc.FirstChildElement()->FirstChildElement("Image");; image = image->NextSiblingElement("Image")) {
    const char* file = image->Attribute("FileName");
    if (file == nullptr) break;
    names.push_back(file);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"a.raw", "b.raw", "c.raw"}));
}

TEST(XmlModel, ElementLookupsSkipOtherKinds) {
  LXmlDocument doc;
  ASSERT_TRUE(doc.LoadFromText("<r>text<!--c--><a/>more<b/></r>"));
  LXmlElement* r = doc.FirstChildElement();
  EXPECT_STREQ(r->FirstChildElement()->Value(), "a");
  EXPECT_STREQ(r->FirstChildElement()->NextSiblingElement()->Value(), "b");
  ExpectEmptyElement(r->FirstChildElement("b")->NextSiblingElement());
  EXPECT_NE(r->FirstChild()->ToText(), nullptr);
  EXPECT_STREQ(r->LastChild()->Value(), "b");
  // A comment whose text matches is not an element.
  EXPECT_NE(r->FirstChild("c")->ToComment(), nullptr);
  // FirstChild(name) compares the value of a node of whatever kind, so it stops at the comment
  // "c"; FirstChildElement asks for an element as well and finds none.
  ExpectEmptyElement(r->FirstChildElement("c"));
}

TEST(XmlModel, GB18030NamesFoldOnlyAscii) {
  // "\x81\x61" and "\x81\x41" are two different GB18030 characters whose trail bytes are letters.
  LXmlDocument doc;
  ASSERT_TRUE(doc.LoadFromText("<r><\x81\x61 k=\"1\"/><\x81\x41 k=\"2\"/><Ab\xd6\xd0 k=\"3\"/></r>"));
  LXmlElement* r = doc.FirstChildElement();
  // Looked up first although it stands second in the text: if trail bytes were folded like
  // letters, 81 41 would equal 81 61 and the answer would be "1".
  EXPECT_STREQ(r->FirstChildElement("\x81\x41")->Attribute("k"), "2");
  EXPECT_STREQ(r->FirstChildElement("\x81\x61")->Attribute("k"), "1");
  // The ASCII letters A and b fold, while the bytes D6 D0 have to match as they are.
  EXPECT_STREQ(r->FirstChildElement("aB\xd6\xd0")->Attribute("K"), "3");
}

TEST(XmlModel, SetAttributeReplacesWithoutRenaming) {
  LXmlElement e("e");
  e.SetAttribute("name", "1");
  // Finds the attribute set before, in spite of the capital, and replaces its value. The list
  // keeps one entry with its first spelling.
  e.SetAttribute("Name", "2");
  ASSERT_NE(e.FirstAttribute(), nullptr);
  EXPECT_STREQ(e.FirstAttribute()->Name(), "name");
  EXPECT_STREQ(e.FirstAttribute()->Value(), "2");
  EXPECT_EQ(e.FirstAttribute()->Next(), nullptr);
  e.SetAttribute("other", "3");
  EXPECT_STREQ(e.FirstAttribute()->Next()->Name(), "other");
  EXPECT_EQ(e.FirstAttribute()->Next()->Previous(), e.FirstAttribute());
}

TEST(XmlModel, EmptyNamedAttributeDoesNotEndTheWalk) {
  LXmlElement e("e");
  // An attribute with empty name and value is a real entry. The end of the list must be told by a
  // null Next, not by an empty name.
  e.SetAttribute("", "");
  e.SetAttribute("b", "2");
  ASSERT_NE(e.FirstAttribute()->Next(), nullptr);
  EXPECT_STREQ(e.FirstAttribute()->Next()->Name(), "b");
}

TEST(XmlModel, AttributeSetFindAndRemove) {
  CapturingLogSink sink;
  LXmlAttributeSet set;
  auto* a = new LXmlAttribute("Key", "v");
  set.Add(a);
  EXPECT_EQ(set.Find("KEY"), a);
  LXmlAttribute* none = set.Find("missing");
  // Find answers a missing name with a shared empty attribute and not with null. Setting a value
  // on it has no effect, as the next Find shows; otherwise the value would turn up in later failed
  // lookups.
  EXPECT_TRUE(none->IsSharedEmpty());
  EXPECT_STREQ(none->Name(), "");
  none->SetValue("changed");
  EXPECT_STREQ(set.Find("missing")->Value(), "");
  // Remove unlinks the attribute without deleting it: the pointer is used again below, and the
  // test deletes it at the end. A second Remove no longer finds it in the set and throws.
  set.Remove(a);
  EXPECT_EQ(set.First(), nullptr);
  EXPECT_THROW(set.Remove(a), std::runtime_error);
  EXPECT_TRUE(sink.Contains(u"Expression: "));
  delete a;
}

TEST(XmlModel, SharedEmptyElementCannotBeChanged) {
  LXmlDocument doc;
  LXmlElement* empty = doc.FirstChildElement("none");
  empty->SetValue("x");
  empty->SetAttribute("a", "1");
  // If this pointer were kept, it would outlive doc and be seen by whoever next gets the shared
  // element.
  empty->SetUserData(&doc);
  EXPECT_EQ(empty->LinkEndChild(new LXmlElement("child")), nullptr);
  EXPECT_EQ(empty->Parse("<x a='1'/>", nullptr, kXmlEncodingUnknown), nullptr);
  empty->Clear();
  // Looked up under another name on purpose: the answer is the same shared element, so a change
  // that had slipped through above would show here.
  ExpectEmptyElement(doc.FirstChild("other"));
  EXPECT_EQ(doc.FirstChild("other")->GetUserData(), nullptr);
}

TEST(XmlModel, LinkingADocumentRecordsError16) {
  LXmlDocument doc;
  LXmlNode* root = doc.LinkEndChild(new LXmlElement("root"));
  // The call is made on root, but the error is recorded in the document that root belongs to.
  EXPECT_EQ(root->LinkEndChild(new LXmlDocument), nullptr);
  EXPECT_TRUE(doc.Error());
  EXPECT_EQ(doc.ErrorId(), 16);
  EXPECT_STREQ(doc.ErrorDesc(), "Error when TiXmlDocument added to document, because TiXmlDocument can only be at the root.");
  // This error has no place in a text, which gives row -1. After ClearError below, row and column
  // are 0 instead.
  EXPECT_EQ(doc.ErrorRow(), -1);
  doc.SetError(kXmlErrorDocumentEmpty, nullptr, nullptr, kXmlEncodingUnknown);
  EXPECT_EQ(doc.ErrorId(), 16);  // the first error wins
  doc.ClearError();
  EXPECT_FALSE(doc.Error());
  EXPECT_EQ(doc.ErrorId(), 0);
  EXPECT_STREQ(doc.ErrorDesc(), "");
  EXPECT_EQ(doc.ErrorRow(), 0);
  EXPECT_EQ(doc.ErrorCol(), 0);
}

TEST(XmlModel, BrokenPreconditionsThrow) {
  CapturingLogSink sink;
  LXmlDocument doc;
  LXmlNode* a = doc.LinkEndChild(new LXmlElement("a"));
  LXmlNode* b = a->LinkEndChild(new LXmlElement("b"));
  LXmlElement other("other");
  EXPECT_THROW(other.LinkEndChild(b), std::runtime_error);        // b has another parent
  EXPECT_THROW(a->LinkEndChild(b), std::runtime_error);           // already linked here
  EXPECT_THROW(b->LinkEndChild(a), std::runtime_error);           // would make a cycle
  // One above id 16 of the test before; an id outside the known errors is a broken precondition
  // and not a recorded error.
  EXPECT_THROW(doc.SetError(17, nullptr, nullptr, kXmlEncodingUnknown), std::runtime_error);
  EXPECT_THROW(doc.Print(static_cast<FILE*>(nullptr), 0), std::runtime_error);
  bool logged = false;
  // One matching record is enough. The tag is compared whole, including its trailing blank.
  for (const auto& r : sink.Records()) logged |= r.level == 2 && r.tag == u"Assert ";
  EXPECT_TRUE(logged);
  // The refused links must leave the tree as it was: b is still the last child of a and has no
  // sibling.
  EXPECT_EQ(a->LastChild(), b);
  EXPECT_EQ(b->NextSibling(), nullptr);
}

TEST(XmlModel, CloneCopiesInOrderWithoutLocation) {
  LXmlDocument doc;
  ASSERT_TRUE(doc.LoadFromText("<r>\n <e z=\"1\" a=\"2\" m=\"3\"><c1>t</c1><!--x--></e></r>"));
  LXmlElement* e = doc.FirstChildElement()->FirstChildElement();
  int marker = 0;
  e->SetUserData(&marker);
  // Rows and columns count from 0: the line break puts e in row 1, and one blank before it gives
  // column 1.
  EXPECT_EQ(e->Location().row, 1);
  EXPECT_EQ(e->Location().col, 1);
  // Clone hands over a new node without a parent, which the caller has to delete.
  std::unique_ptr<LXmlNode> copy(e->Clone());
  LXmlElement* c = copy->ToElement();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->Parent(), nullptr);
  // The user data pointer is copied as it is, so copy and original point at the same marker.
  EXPECT_EQ(c->GetUserData(), &marker);
  EXPECT_EQ(c->Location().row, -1);
  EXPECT_EQ(c->Location().col, -1);
  std::string order;
  for (const LXmlAttribute* a = c->FirstAttribute(); a; a = a->Next()) order += std::string(a->Name()) + a->Value();
  // The names are not in alphabetical order in the text, so a copy that sorted them would give
  // a2m3z1.
  EXPECT_EQ(order, "z1a2m3");
  EXPECT_STREQ(c->FirstChild()->Value(), "c1");
  EXPECT_STREQ(c->FirstChildElement()->GetText(), "t");
  EXPECT_NE(c->LastChild()->ToComment(), nullptr);

  std::unique_ptr<LXmlNode> docCopy(doc.Clone());
  EXPECT_STREQ(docCopy->FirstChildElement()->FirstChildElement()->Attribute("m"), "3");
  EXPECT_EQ(docCopy->ToDocument()->TabSize(), 4);
}

TEST(XmlModel, GetTextOnlyFromAFirstTextChild) {
  LXmlDocument doc;
  // The first child alone counts: in a it is a comment and in c an element, so the text after it
  // is not returned, and d has no child.
  ASSERT_TRUE(doc.LoadFromText("<r><a><!--c-->text</a><b>text</b><c><x/>t</c><d/></r>"));
  LXmlElement* r = doc.FirstChildElement();
  EXPECT_EQ(r->FirstChildElement("a")->GetText(), nullptr);
  EXPECT_STREQ(r->FirstChildElement("b")->GetText(), "text");
  EXPECT_EQ(r->FirstChildElement("c")->GetText(), nullptr);
  EXPECT_EQ(r->FirstChildElement("d")->GetText(), nullptr);
}

// Writes the walk as one string: "<a@k" for entering a with first attribute k, "'x" for a text,
// "#" for a comment and "/a" for leaving a. Entering the element named by stopAt returns false;
// left unset, it matches no named element.
class RecordingVisitor : public LXmlVisitor {
 public:
  std::string log;
  std::string stopAt;
  // The comma operator appends to the log and then returns true, which lets the walk go on.
  bool VisitEnter(const LXmlDocument&) override { return log += "D(", true; }
  bool VisitExit(const LXmlDocument&) override { return log += ")D", true; }
  bool VisitEnter(const LXmlElement& e, const LXmlAttribute* first) override {
    log += std::string("<") + e.Value() + (first ? std::string("@") + first->Name() : "");
    return e.ValueStr() != stopAt;
  }
  bool VisitExit(const LXmlElement& e) override { return log += std::string("/") + e.Value(), true; }
  bool Visit(const LXmlText& t) override { return log += std::string("'") + t.Value(), true; }
  bool Visit(const LXmlComment&) override { return log += "#", true; }
};

TEST(XmlModel, AcceptWalksInDocumentOrder) {
  LXmlDocument doc;
  ASSERT_TRUE(doc.LoadFromText("<a k='1'><b>x</b><!--c--><s><t/></s><d/></a>"));
  RecordingVisitor v;
  EXPECT_TRUE(doc.Accept(&v));
  EXPECT_EQ(v.log, "D(<a@k<b'x/b#<s<t/t/s<d/d/a)D");
  RecordingVisitor stopping;
  stopping.stopAt = "s";  // its children are skipped, its exit still runs
  doc.Accept(&stopping);
  // Compared with the full walk only "<t/t" is gone. Returning false skips the children of s, but
  // not its exit or its next sibling d.
  EXPECT_EQ(stopping.log, "D(<a@k<b'x/b#<s/s<d/d/a)D");
}

TEST(XmlModel, ConstructionDefaults) {
  LXmlDocument doc;
  EXPECT_EQ(doc.Type(), LXmlNode::kDocument);
  EXPECT_EQ(doc.TabSize(), 4);
  EXPECT_FALSE(doc.Error());
  EXPECT_FALSE(doc.HasByteOrderMark());
  LXmlText text("t");
  EXPECT_FALSE(text.CDATA());
  // Row -1 means no location: the node was built in code and not read from a text.
  EXPECT_EQ(text.Location().row, -1);
  EXPECT_EQ(text.GetUserData(), nullptr);
  LXmlAttribute attribute;
  EXPECT_STREQ(attribute.Name(), "");
  EXPECT_EQ(LXmlComment().Type(), LXmlNode::kComment);
}

}  // namespace
