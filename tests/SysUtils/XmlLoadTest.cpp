// Loading documents from files (plain and enciphered "XMX"), memory streams and texts, in UTF-8
// with and without mark, UTF-16 LE and GB18030.
#include <gtest/gtest.h>

#include "SysUtils/CipherKey.h"
#include "SysUtils/CipherSettings.h"
#include "SysUtils/CodePage.h"
#include "SysUtils/MemoryStream.h"
#include "SysUtils/QuoteStream.h"
#include "SysUtils/XmlDocument.h"
#include "SysUtils/XmlElement.h"
#include "TempFolder.h"

namespace {

// Loads the same documents through LoadFile and LoadFromStream and checks values, error ids and
// what is left of the stream. The file tests go through kForms, build a path under kDataDir and
// let ValueCodePage pick the encoding in which Narrow writes the expected Chinese text. The stream
// tests prepare their input with Fill or lay an LQuoteStream over a block of their own. The
// XmlXmxFiles tests write files into a TempFolder and may change the shared cipher settings, which
// TearDown puts back.
const std::string kDataDir = std::string(TEST_SOURCE_DIR) + "/tests/SysUtils/xml_data/";

std::string Narrow(const std::u16string& text, uint32_t codePage) { return codepage::Encode(codePage, text); }

// The code page of the values a form's document holds: the parser keeps bytes as they are, UTF-16
// is read as UTF-8.
uint32_t ValueCodePage(const std::string& form) { return form == "gb18030" ? codepage::kGB18030 : codepage::kUtf8; }

// Suffixes of the data file names, as in bucket_listing_utf8bom.xml. A new form needs a file for
// each of the three documents and, if its values are not UTF-8, a case in ValueCodePage.
const char* kForms[] = {"utf8", "utf8bom", "utf16", "gb18030"};

LXmlElement* Child(LXmlNode* node, const char* name) { return node->FirstChildElement(name); }

// Replaces the content and rewinds to 0. The length comes from the string and not from a
// terminator, so the zero bytes of UTF-16 text are written too.
void Fill(LMemoryStream& s, const std::string& bytes) {
  s.Clear();
  stream_util::WriteAll(s, bytes.data(), bytes.size());
  s.SetPosition(0);
}

TEST(XmlLoad, BucketListingInEveryForm) {
  for (const std::string form : kForms) {
    LXmlDocument doc;
    ASSERT_TRUE(doc.LoadFile(AnsiString(kDataDir + "bucket_listing_" + form + ".xml"))) << form << " " << doc.ErrorDesc();
    const uint32_t cp = ValueCodePage(form);
    LXmlElement* result = Child(&doc, "ListBucketResult");
    EXPECT_STREQ(Child(result, "Name")->GetText(), "clinic-images");
    EXPECT_STREQ(Child(result, "IsTruncated")->GetText(), "false");
    // An element without a text child gives null and not "", so this compares the pointer.
    EXPECT_EQ(Child(result, "Marker")->GetText(), nullptr);
    std::vector<std::string> keys, sizes;
    // A lookup that finds nothing gives the empty element and not null, so the loop has to end on
    // IsValueEmpty; a null test would not stop it.
    for (LXmlElement* c = Child(result, "Contents"); !c->IsValueEmpty(); c = c->NextSiblingElement("Contents")) {
      keys.push_back(Child(c, "Key")->GetText());
      sizes.push_back(Child(c, "Size")->GetText());
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"studies/1.2.840.113619.2.55.3/CT000001.dcm",
                                              Narrow(u"studies/张三 & 李四/全景片.dcm", cp)}))
        << form;
    EXPECT_EQ(sizes, (std::vector<std::string>{"528384", "307200"}));
    EXPECT_STREQ(Child(Child(result, "Contents"), "ETag")->GetText(), "\"5B3C1A2F9D8E7C6B5A4F3E2D1C0B9A87\"");
    // Takes the Prefix of the second CommonPrefixes. The std::string on the right makes this a
    // comparison of contents, not of pointers.
    EXPECT_EQ(Child(result, "CommonPrefixes")->NextSiblingElement("CommonPrefixes")->FirstChildElement("Prefix")->GetText(),
              Narrow(u"studies/张三 & 李四/", cp));
    // Expected for utf8bom alone: the utf16 form must give false, since the flag tells of a UTF-8
    // mark.
    EXPECT_EQ(doc.HasByteOrderMark(), form == "utf8bom") << form;
  }
}

TEST(XmlLoad, SideFilesInEveryForm) {
  for (const std::string form : kForms) {
    const uint32_t cp = ValueCodePage(form);
    LXmlDocument info;
    ASSERT_TRUE(info.LoadFile(AnsiString(kDataDir + "ImageInfo_" + form + ".xml"))) << form;
    LXmlElement* root = Child(&info, "imageinfo");
    // In capitals here, while the XMX test looks up "Resolution" in the utf8 form of this
    // document; both must find the element, as lookups ignore case.
    EXPECT_STREQ(Child(root, "RESOLUTION")->Attribute("PixelSizeX"), "0.0765");
    EXPECT_EQ(std::string(Child(root, "Patient")->Attribute("Name")), Narrow(u"王小明", cp));
    std::vector<std::string> files;
    // Has no condition of its own: past the last Image the lookup gives the empty element, whose
    // Attribute is null, and the break ends the loop. An Image without FileName would end it early
    // as well.
    for (LXmlElement* image = Child(root, "Image");; image = image->NextSiblingElement("Image")) {
      const char* name = image->Attribute("FileName");
      if (!name) break;
      files.push_back(name);
    }
    EXPECT_EQ(files, (std::vector<std::string>{"IMG_0001.raw", Narrow(u"侧位片 0002.raw", cp), "quote\"d.raw"})) << form;
    EXPECT_STREQ(Child(root, "Note")->GetText(), "Exposure 70 kV, 10 mA < limit");

    LXmlDocument container;
    ASSERT_TRUE(container.LoadFile(AnsiString(kDataDir + "DataContainer_" + form + ".xml"))) << form;
    LXmlElement* patient = Child(Child(&container, "DataContainer"), "PATIENT");
    EXPECT_EQ(std::string(Child(patient, "Name")->GetText()), Narrow(u"李雷", cp));
    EXPECT_EQ(std::string(Child(patient, "Comment")->GetText()), Narrow(u"术前 CBCT, <FOV 8x8>", cp));
    LXmlElement* params = Child(Child(&container, "DataContainer"), "libparams");
    EXPECT_STREQ(Child(params, "Window")->Attribute("width"), "4000");
    // Element names with Chinese characters keep their bytes (UTF-8 for a UTF-16 file).
    EXPECT_STREQ(Child(params, Narrow(u"病例号", cp).c_str())->GetText(), "CT-2024-0318") << form;
  }
}

TEST(XmlLoad, Utf16ReadsLikeItsUtf8Conversion) {
  const std::u16string text = u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><数据 名=\"值\">&#x4E2D;文</数据>";
  std::string utf16 = "\xFF\xFE";
  // Low byte first, to agree with the mark FF FE: U+6570, the first character of the root's name,
  // becomes 70 65.
  for (const char16_t c : text) {
    utf16 += static_cast<char>(c & 0xFF);
    utf16 += static_cast<char>(c >> 8);
  }
  LMemoryStream s16, s8;
  Fill(s16, utf16);
  // The same declaration, naming UTF-16, goes into the UTF-8 stream. Of this second document only
  // the root's name is compared below.
  Fill(s8, Narrow(text, codepage::kUtf8));
  LXmlDocument d16, d8;
  ASSERT_TRUE(d16.LoadFromStream(s16));
  ASSERT_TRUE(d8.LoadFromStream(s8));
  EXPECT_STREQ(d16.FirstChildElement()->Value(), "\xe6\x95\xb0\xe6\x8d\xae");
  EXPECT_STREQ(d16.FirstChildElement()->Value(), d8.FirstChildElement()->Value());
  EXPECT_STREQ(d16.FirstChildElement()->Attribute("\xe5\x90\x8d"), "\xe5\x80\xbc");
  // UTF-16 text is UTF-8 once converted, whatever its declaration says.
  EXPECT_STREQ(d16.FirstChildElement()->GetText(), "\xe4\xb8\xad\xe6\x96\x87");
}

TEST(XmlLoad, StreamWithUtf8MarkParsesLikeWithout) {
  const std::string text = "<r a='&#xE9;'><b>x</b></r>";
  LMemoryStream with, without;
  // UTF-8 is signalled in two ways: here by the mark, in the other stream by a declaration without
  // an encoding. Both must turn &#xE9; into the two bytes C3 A9, where legacy text would keep the
  // single byte E9.
  Fill(with, "\xEF\xBB\xBF" + text);
  Fill(without, "<?xml version='1.0'?>" + text);
  LXmlDocument a, b;
  ASSERT_TRUE(a.LoadFromStream(with));
  ASSERT_TRUE(b.LoadFromStream(without));
  EXPECT_TRUE(a.HasByteOrderMark());
  EXPECT_STREQ(a.FirstChildElement()->Attribute("a"), "\xc3\xa9");
  EXPECT_STREQ(a.FirstChildElement()->Attribute("a"), b.FirstChildElement()->Attribute("a"));
  EXPECT_STREQ(a.FirstChildElement()->FirstChildElement()->GetText(), "x");
}

TEST(XmlLoad, StreamIsLeftAsItWas) {
  LMemoryStream s;
  Fill(s, "<r>text</r>");
  // Position 5 lies inside the text. The load must still start at 0, or it would miss the root's
  // start tag, and must set the position back to 5 afterwards.
  s.SetPosition(5);
  LXmlDocument doc;
  ASSERT_TRUE(doc.LoadFromStream(s));
  EXPECT_EQ(s.GetSize(), 11u);
  EXPECT_EQ(s.GetPosition(), 5u);
  LMemoryStream empty;
  // The document still holds the tree of the load before. An empty stream must clear it as well as
  // give error 13, which NoChildren checks.
  EXPECT_FALSE(doc.LoadFromStream(empty));
  EXPECT_EQ(doc.ErrorId(), 13);
  EXPECT_TRUE(doc.NoChildren());
  LMemoryStream markOnly;
  // Two bytes that are nothing but a mark leave an empty text, so the result is the same as for
  // the empty stream.
  Fill(markOnly, "\xFF\xFE");
  EXPECT_FALSE(doc.LoadFromStream(markOnly));
  EXPECT_EQ(doc.ErrorId(), 13);
}

TEST(XmlLoad, QuoteStreamIsParsedWithinItsBlock) {
  // The document fills its block exactly; the byte after it belongs to someone else, and a text
  // continues there that must not be read as part of the document.
  const std::string text = "<r a=\"1\">text</r>";
  std::vector<char> block(text.begin(), text.end());
  // The text is 17 bytes long and no zero byte follows it. A parser that looked for a terminator
  // would run on into a second element.
  for (const char c : std::string("<more/>\xEE")) block.push_back(c);
  LQuoteStream quote(block.data(), text.size(), false);
  quote.SetPosition(3);
  LXmlDocument doc;
  ASSERT_TRUE(doc.LoadFromStream(quote)) << doc.ErrorDesc();
  EXPECT_STREQ(doc.FirstChildElement("r")->GetText(), "text");
  EXPECT_TRUE(doc.FirstChildElement("more")->IsValueEmpty());
  // Offset 17 is the first byte outside the stream. A terminator put there to end the text would
  // overwrite it.
  EXPECT_EQ(block[text.size()], '<');
  EXPECT_EQ(quote.GetSize(), text.size());
  EXPECT_EQ(quote.GetPosition(), 3u);
}

class XmlXmxFiles : public ::testing::Test {
 protected:
  // The settings are one shared instance. Without the reset the key set in KeyIsASetting would
  // stay for later tests, whose files are enciphered with the default key of Enciphered.
  void TearDown() override { LCipherSettings::Instance().Reset(); }
  // The default key must equal the one LoadFile uses while the settings are untouched, or
  // ExtensionDecidesInAnyCase cannot read its files.
  std::string Enciphered(const std::string& plain, const char* key = "kvq") {
    return LCipherKey(AnsiString(key), 0).Encrypt(AnsiString(plain));
  }
  TempFolder folder;
};

TEST_F(XmlXmxFiles, ExtensionDecidesInAnyCase) {
  const std::string plain = TempFolder::ReadBytes(kDataDir + "ImageInfo_utf8.xml");
  const std::string cipher = Enciphered(plain);
  for (const char* name : {"Info.XMX", "Info.xmx", "Info.Xmx"}) {
    TempFolder::WriteBytes(folder.Path(name), cipher);
    LXmlDocument doc;
    ASSERT_TRUE(doc.LoadFile(AnsiString(folder.Path(name).string()))) << name << " " << doc.ErrorDesc();
    EXPECT_STREQ(doc.FirstChildElement()->FirstChildElement("Resolution")->Attribute("PixelSizeY"), "0.0765");
  }
  // Not an "XMX" file: the cipher text is read as it stands (and is no XML).
  TempFolder::WriteBytes(folder.Path("Info.xmx.bak"), cipher);
  LXmlDocument doc;
  EXPECT_FALSE(doc.LoadFile(AnsiString(folder.Path("Info.xmx.bak").string())));
  EXPECT_EQ(doc.ErrorId(), 13);
  // The counterpart: plain text under the same ending loads, so it was the cipher text, and not
  // the name, that made the load before fail.
  TempFolder::WriteBytes(folder.Path("Plain.xmx.bak"), plain);
  EXPECT_TRUE(doc.LoadFile(AnsiString(folder.Path("Plain.xmx.bak").string())));
}

TEST_F(XmlXmxFiles, KeyIsASetting) {
  TempFolder::WriteBytes(folder.Path("a.xmx"), Enciphered("<r>secret</r>", "other key"));
  LXmlDocument doc;
  EXPECT_FALSE(doc.LoadFile(AnsiString(folder.Path("a.xmx").string())));
  EXPECT_EQ(doc.ErrorId(), 13);  // does not decipher: empty text
  // The key is looked up when a file is loaded, so the same document can read the same file once
  // the setting has changed.
  LCipherSettings::Instance().SetFileKeyText("other key");
  ASSERT_TRUE(doc.LoadFile(AnsiString(folder.Path("a.xmx").string())));
  EXPECT_STREQ(doc.FirstChildElement()->GetText(), "secret");
}

TEST_F(XmlXmxFiles, GarbageAndMissingFiles) {
  TempFolder::WriteBytes(folder.Path("g.XMX"), "this is not cipher text at all");
  LXmlDocument doc;
  EXPECT_FALSE(doc.LoadFile(AnsiString(folder.Path("g.XMX").string())));
  EXPECT_EQ(doc.ErrorId(), 13);
  // A missing file leaves the document and its error state alone.
  ASSERT_FALSE(doc.LoadFromText("<r><kept/>"));
  // Had the missing file been taken for an empty text, the id would now be 13 and the tree gone.
  // Instead error 6, from the unclosed r, and the element "kept" are still there.
  EXPECT_FALSE(doc.LoadFile(AnsiString(folder.Path("missing.xml").string())));
  EXPECT_EQ(doc.ErrorId(), 6);
  EXPECT_STREQ(doc.FirstChildElement()->FirstChild()->Value(), "kept");
}

TEST_F(XmlXmxFiles, GB18030PathsAreConverted) {
  const std::string utf8Name = Narrow(u"影像信息.xml", codepage::kUtf8);
  TempFolder::WriteBytes(folder.Path(utf8Name), "<r/>");
  // Joined as UTF-16 and encoded as a whole, so that the folder part is in GB18030 too. The file
  // was created under its UTF-8 name, so it is found only if LoadFile converts the path.
  const std::string gbPath = Narrow(folder.Wide("") + u"影像信息.xml", codepage::kGB18030);
  LXmlDocument doc;
  EXPECT_TRUE(doc.LoadFile(AnsiString(gbPath)));
  EXPECT_STREQ(doc.FirstChild()->Value(), "r");
}

}  // namespace
