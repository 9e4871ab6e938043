/*
 * Feeds hand-built DICOM byte strings to DataSet and checks the values read, the error reported
 * and the bytes written back. Input is put together from a Part 10 header and one of two sample
 * bodies, parsed through a memory stream or a file path, and usually compared with literal bytes
 * or read a second time after a save. Failures surface in two ways, and the tests keep them apart:
 * an exception out of the constructor, or an error text on a set that keeps the elements read so
 * far. Limits in the read settings are process-wide, so a test that changes them must reset them.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "DicomBytes.h"
#include "DicomSet/DataSet.h"
#include "DicomSet/FileMetaInfo.h"
#include "DicomSet/ReadSettings.h"
#include "DicomSet/UIDs.h"
#include "SysUtils/FileStream.h"
#include "SysUtils/MemoryStream.h"

using dicom::DataSet;
using namespace dicom_bytes;
namespace uid = dicom::uid;

namespace {

// Keeps the source bytes alive for as long as the set that reads from them. The member order
// matters: members are destroyed in reverse, so the set goes before the stream it points into. An
// exception from the DataSet constructor passes straight through, which ErrorOf relies on. Nothing
// rewinds the stream after the write, so the set has to find the start itself.
struct Loaded {
  LMemoryStream stream;
  std::unique_ptr<DataSet> set;
  explicit Loaded(const std::string& bytes) {
    stream.WriteBuffer(bytes.data(), static_cast<uint32_t>(bytes.size()));
    set = std::make_unique<DataSet>(&stream);
  }
};

// Six elements in ascending tag order, 188 bytes in explicit little endian. Other tests depend on
// this layout: the 8-byte pixel value comes last, so cutting the tail damages only that element,
// and the count of six goes into an expected total. The std::string around the UID is needed to
// append a real NUL; a literal ending in \0 would lose it on conversion to a string.
std::string ExplicitBody() {
  return Bytes()
      .Explicit(0x00080016, "UI", std::string("1.2.840.10008.5.1.4.1.1.7") + '\0')
      .Explicit(0x00080018, "UI", "1.2.3.4.5.67")
      .Explicit(0x00081030, "LO", std::string(80, 'D'))
      .Explicit(0x00100010, "PN", "Doe^John")
      .Explicit(0x00280010, "US", Le16(2))
      .Explicit(0x7FE00010, "OW", std::string(8, '\x11'))
      .data;
}

// Holds the same first five values as ExplicitBody, without pixel data, so both encodings can be
// checked against the same expected texts.
std::string ImplicitBody() {
  return Bytes()
      .Implicit(0x00080016, std::string("1.2.840.10008.5.1.4.1.1.7") + '\0')
      .Implicit(0x00080018, "1.2.3.4.5.67")
      .Implicit(0x00081030, std::string(80, 'D'))
      .Implicit(0x00100010, "Doe^John")
      .Implicit(0x00280010, Le16(2))
      .data;
}

// Returns the converted value, not the stored bytes: the person name stored as Doe^John comes back
// as "Doe John". Padding is dropped as well, so a UID compares equal to its unpadded constant.
AnsiString Text(DataSet& set, uint32_t tag) { return set.FindElement(tag)->GetValue().ToAnsiString(); }

// Reads the whole stream from 0 and then restores the position, so a test can still check
// afterwards where a save left the stream.
std::string Contents(LStream& s) {
  std::string out(static_cast<size_t>(s.GetSize()), '\0');
  const uint64_t position = s.GetPosition();
  s.SetPosition(0);
  s.Read(out.data(), static_cast<uint32_t>(out.size()));
  s.SetPosition(position);
  return out;
}

// Negative window bits select a raw deflate stream without zlib header or checksum, the form DICOM
// uses for deflated data sets. The zeroed z_stream selects zlib's default allocators. The output
// buffer is sized from compressBound, so a single call with Z_FINISH can complete the stream, and
// total_out then gives the real length to cut to.
std::string Deflate(const std::string& plain) {
  z_stream z{};
  deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(compressBound(static_cast<uLong>(plain.size())) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
  z.avail_in = static_cast<uInt>(plain.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Sees only exceptions thrown while the set is constructed. A read error that the set merely
// records in its error text yields an empty string here, so an exact match on this result also
// proves that the constructor threw.
std::string ErrorOf(const std::string& bytes) {
  try {
    Loaded loaded(bytes);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

}  // namespace

// ---- Header bytes -------------------------------------------------------------------------------

TEST(FileMetaInfo, HeaderLayoutAndPadding) {
  dicom::FileMetaInfo meta;
  meta.mediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.7";  // 25: one NUL appended
  meta.mediaStorageSOPInstanceUID = "1.2.3.4";                 // 7
  meta.transferSyntaxUID = uid::ExplicitVRLittleEndian;        // 19
  meta.implementationClassUID = "1.2.3.44";                    // 8: no pad
  meta.implementationVersionName = "VERSION_NAME_15";          // 15: one space appended
  meta.sourceApplicationEntityTitle = "AE";
  LMemoryStream s;
  // Leaves the stream position behind this text. Write has to start at offset 0 regardless; if it
  // appended instead, the size and preamble checks below would fail.
  s.Write(AnsiString("old content that is cut off"));
  meta.Write(&s);
  const std::string bytes = Contents(s);
  // An assertion that stops the test, because the fixed offsets used below assume a complete
  // header.
  ASSERT_EQ(bytes.size(), meta.GetTotalLength());
  EXPECT_EQ(s.GetPosition(), s.GetSize());
  EXPECT_EQ(bytes.substr(0, 128), std::string(128, '\0'));
  EXPECT_EQ(bytes.substr(128, 4), "DICM");
  EXPECT_EQ(bytes.substr(132, 8), Bytes().Tag(0x00020000).Raw("UL").U16(4).data);
  uint32_t groupLength;
  std::memcpy(&groupLength, bytes.data() + 140, 4);
  // The group length counts only what follows its own element. That element ends at 144: 128
  // preamble bytes, 4 for DICM, then 12 for tag, VR, 16-bit length and the 4-byte value.
  EXPECT_EQ(groupLength, bytes.size() - 144);
  // The version element takes 14 bytes, since OB has a 12-byte header before its 2-byte value. The
  // others have 8-byte headers and values padded to even length: 25 becomes 26, 7 becomes 8, 19
  // becomes 20 and 15 becomes 16. The sum is 142, for a file header of 286 bytes.
  EXPECT_EQ(groupLength, 14u + (8 + 26) + (8 + 8) + (8 + 20) + (8 + 8) + (8 + 16) + (8 + 2));
  EXPECT_EQ(bytes.substr(144, 14), Bytes().Explicit(0x00020001, "OB", std::string("\0\1", 2)).data);
  const std::string expectedRest = Bytes()
                                       .Explicit(0x00020002, "UI", std::string("1.2.840.10008.5.1.4.1.1.7") + '\0')
                                       .Explicit(0x00020003, "UI", std::string("1.2.3.4") + '\0')
                                       .Explicit(0x00020010, "UI", std::string("1.2.840.10008.1.2.1") + '\0')
                                       .Explicit(0x00020012, "UI", "1.2.3.44")
                                       .Explicit(0x00020013, "SH", "VERSION_NAME_15 ")
                                       .Explicit(0x00020016, "AE", "AE")
                                       .data;
  EXPECT_EQ(bytes.substr(158), expectedRest);
}

TEST(FileMetaInfo, EmptyUIDsAreWrittenTheOptionalTextsAreNot) {
  dicom::FileMetaInfo meta;
  // The four UIDs count 8 bytes each even when empty, as a bare element header, giving 46 with the
  // version element. The version name and application title add nothing while empty.
  EXPECT_EQ(meta.GetGroupLength(), 14u + 4 * 8);
  meta.privateInformationCreatorUID = "1.2";
  meta.privateInformation = std::string("\x01\x02\x03", 3);
  // Both 3-byte values are padded to 4. The creator UID has the short 8-byte header and the
  // private OB value the long 12-byte one, so the total grows by 12 and 16 to 74.
  EXPECT_EQ(meta.GetGroupLength(), 14u + 4 * 8 + (8 + 4) + (12 + 4));
}

TEST(DataSetFile, SavingASetBuiltFromNothing) {
  DataSet set;
  set.GetElement(0x00020002)->SetValue(LVariant("1.2.840.10008.5.1.4.1.1.7"));
  set.GetElement(0x00020003)->SetValue(LVariant("1.2.3"));
  set.GetElement(0x00020010)->SetValue(LVariant(uid::ImplicitVRLittleEndian));
  set.GetElement(0x00020012)->SetValue(LVariant("1.2.3.4"));
  set.GetElement(0x00100010)->SetValue(LVariant("Doe^John"));
  LMemoryStream s;
  s.Write(AnsiString("previous bytes, longer than nothing"));
  // An arbitrary position inside the old content. The save must ignore it when writing, replace
  // the content from the start, and put the position back to 3 at the end.
  s.SetPosition(3);
  set.SaveToStream(&s);
  EXPECT_EQ(s.GetPosition(), 3u);
  const std::string bytes = Contents(s);
  // Comes to 248 bytes: the fixed 144 and 14, then four padded UIDs. The syntax UID has 17
  // characters and so takes 18. No version name or application title is in the sum, so a save that
  // added one would fail here.
  const uint32_t header = 144 + 14 + (8 + 26) + (8 + 6) + (8 + 18) + (8 + 8);
  ASSERT_EQ(bytes.size(), header + 8 + 8u);
  EXPECT_EQ(bytes.substr(header), Bytes().Implicit(0x00100010, "Doe^John").data);
  EXPECT_EQ(set.GetFileLength(), bytes.size());
}

// ---- Reading heuristics -----------------------------------------------------------------------

TEST(DataSetFile, ConformantFileIsUnchangedAndServedInPlace) {
  const std::string body = ExplicitBody();
  Loaded loaded(Part10Header(uid::ExplicitVRLittleEndian) + body);
  DataSet& set = *loaded.set;
  EXPECT_TRUE(set.GetErrorText().IsEmpty());
  EXPECT_FALSE(set.IsModified());
  EXPECT_EQ(Text(set, 0x00100010), "Doe John");
  EXPECT_EQ(set.GetFileLength(), loaded.stream.GetSize());
  LStream* data = set.GetDataStream();
  EXPECT_EQ(Contents(*data), body);
  // Compares addresses, not contents: the body stream must begin exactly body.size() bytes before
  // the end of the loaded memory, which shows that an unmodified set serves its body without
  // copying it.
  EXPECT_EQ(static_cast<LMemoryStream*>(data)->Memory(), loaded.stream.Memory() + loaded.stream.GetSize() - body.size());

  set.FindElement(0x00280010)->SetValue(LVariant(uint16_t{7}));
  EXPECT_TRUE(set.IsModified());
  // The new number is still a 2-byte US value, so the body keeps its length and only its content
  // differs. The header length is taken from the meta information rather than from the loaded
  // stream.
  const uint32_t expected = set.GetMetaInfo()->GetTotalLength() + static_cast<uint32_t>(body.size());
  EXPECT_EQ(set.GetFileLength(), expected);
  EXPECT_NE(Contents(*set.GetDataStream()), body);
}

TEST(DataSetFile, SavedFileIsReadBackWithTheSameValues) {
  Loaded loaded(Part10Header(uid::ExplicitVRLittleEndian) + ExplicitBody());
  LMemoryStream saved;
  loaded.set->SaveToStream(&saved);
  DataSet again(&saved);
  EXPECT_TRUE(again.GetErrorText().IsEmpty());
  EXPECT_EQ(Text(again, 0x00080018), "1.2.3.4.5.67");
  EXPECT_EQ(again.FindElement(0x00280010)->GetValue().ToInt(), 2);
}

TEST(DataSetFile, MissingMediaStorageUIDsComeFromTheSOPElements) {
  Bytes meta;
  // The meta group leaves out (0002,0002) and (0002,0003), so the values checked below can only
  // come from (0008,0016) and (0008,0018) of the body.
  meta.Explicit(0x00020001, "OB", std::string("\0\1", 2)).Explicit(0x00020010, "UI", std::string(uid::ExplicitVRLittleEndian) + '\0');
  Bytes file;
  file.Preamble().Explicit(0x00020000, "UL", Le32(static_cast<uint32_t>(meta.data.size()))).Raw(meta.data).Raw(ExplicitBody());
  Loaded loaded(file.data);
  dicom::FileMetaInfo* info = loaded.set->GetMetaInfo();
  EXPECT_EQ(info->mediaStorageSOPClassUID, "1.2.840.10008.5.1.4.1.1.7");
  EXPECT_EQ(info->mediaStorageSOPInstanceUID, "1.2.3.4.5.67");
}

TEST(DataSetFile, ImplicitMetaGroup) {
  Bytes meta;
  meta.Implicit(0x00020001, std::string("\0\1", 2)).Implicit(0x00020010, std::string(uid::ImplicitVRLittleEndian) + '\0');
  Bytes file;
  file.Preamble().Implicit(0x00020000, Le32(static_cast<uint32_t>(meta.data.size()))).Raw(meta.data).Raw(ImplicitBody());
  Loaded loaded(file.data);
  EXPECT_TRUE(loaded.set->GetErrorText().IsEmpty());
  EXPECT_EQ(Text(*loaded.set, 0x00020010), uid::ImplicitVRLittleEndian);
  EXPECT_EQ(Text(*loaded.set, 0x00080018), "1.2.3.4.5.67");
}

TEST(DataSetFile, UnderstatedGroupLengthFailsTheConstructor) {
  Bytes meta;
  meta.Explicit(0x00020001, "OB", std::string("\0\1", 2)).Explicit(0x00020010, "UI", std::string(uid::ExplicitVRLittleEndian) + '\0');
  Bytes file;
  // The group really holds 42 bytes but states 38. The transfer syntax value starts at byte 22 of
  // the group and needs 20, while only 16 are left. An overrun inside the meta group throws from
  // the constructor, unlike one in the body, which is recorded as an error text.
  file.Preamble().Explicit(0x00020000, "UL", Le32(static_cast<uint32_t>(meta.data.size() - 4))).Raw(meta.data).Raw(ExplicitBody());
  EXPECT_EQ(ErrorOf(file.data), "incremented beyond end of buffer");
}

TEST(DataSetFile, NoGroupLength) {
  // The meta elements after (0002,0010) are read in the meta group's explicit VR, the body in its
  // own implicit VR.
  Bytes file;
  file.Preamble()
      .Explicit(0x00020001, "OB", std::string("\0\1", 2))
      .Explicit(0x00020002, "UI", std::string("1.2.840.10008.5.1.4.1.1.7") + '\0')
      .Explicit(0x00020010, "UI", std::string(uid::ImplicitVRLittleEndian) + '\0')
      .Explicit(0x00020012, "UI", "1.2.3.44")
      .Explicit(0x00020013, "SH", "NAME")
      .Raw(ImplicitBody());
  Loaded loaded(file.data);
  EXPECT_TRUE(loaded.set->GetErrorText().IsEmpty()) << AnsiString(loaded.set->GetErrorText());
  EXPECT_EQ(Text(*loaded.set, 0x00020013), "NAME");
  EXPECT_EQ(Text(*loaded.set, 0x00100010), "Doe John");
}

TEST(DataSetFile, BareImplicitDataSet) {
  Loaded loaded(ImplicitBody());
  DataSet& set = *loaded.set;
  EXPECT_TRUE(set.GetErrorText().IsEmpty());
  EXPECT_EQ(Text(set, 0x00020010), uid::ImplicitVRLittleEndian);
  EXPECT_EQ(Text(set, 0x00100010), "Doe John");
  // The set counts as modified without any edit: the input had neither header nor transfer syntax
  // element, and the set now carries one. The body itself is still the input, byte for byte.
  EXPECT_TRUE(set.IsModified());
  EXPECT_EQ(Contents(*set.GetDataStream()), Contents(loaded.stream));
}

TEST(DataSetFile, BareExplicitDataSetIsReadAgainAsExplicit) {
  const std::string body = ExplicitBody();
  // Read as implicit VR, the first element's "UI" and its 16-bit length 26 merge into one 32-bit
  // length, 0x001A4955, or 1722709 bytes, far past the 188-byte body. The count of seven below is
  // the six body elements plus the transfer syntax element added by the reader.
  Loaded loaded(body);
  DataSet& set = *loaded.set;
  EXPECT_TRUE(set.GetErrorText().IsEmpty()) << AnsiString(set.GetErrorText());
  EXPECT_EQ(Text(set, 0x00020010), uid::ExplicitVRLittleEndian);
  EXPECT_EQ(Text(set, 0x00080018), "1.2.3.4.5.67");
  // Nothing of the failed implicit attempt survives.
  EXPECT_EQ(set.GetCount(), 7u);
  EXPECT_EQ(Contents(*set.GetDataStream()), body);
}

TEST(DataSetFile, BareBigEndianDataSetIsNotRead) {
  Bytes body;
  body.bigEndian = true;
  body.Explicit(0x00080005, "CS", "ISO_IR 100").Explicit(0x00080016, "UI", std::string("1.2.840.10008.5.1.4.1.1.7") + '\0');
  for (int i = 0; i < 8; ++i) body.Explicit(0x00100010 + i * 0x10, "LO", "SOME TEXT VALUE ");
  std::string error = ErrorOf(body.data);
  // Either way of failing is accepted. ErrorOf shows only exceptions, so when it returns nothing
  // the bytes are loaded once more to look at the recorded error text.
  if (error.empty()) {
    Loaded loaded(body.data);
    error = AnsiString(loaded.set->GetErrorText());
  }
  EXPECT_FALSE(error.empty());
}

TEST(DataSetFile, TransferSyntaxThatIsNoDicomUIDIsReplaced) {
  Bytes meta;
  meta.Explicit(0x00020001, "OB", std::string("\0\1", 2)).Explicit(0x00020010, "UI", "JUNK");
  Bytes file;
  file.Preamble().Explicit(0x00020000, "UL", Le32(static_cast<uint32_t>(meta.data.size()))).Raw(meta.data).Raw(ExplicitBody());
  Loaded loaded(file.data);
  EXPECT_TRUE(loaded.set->GetErrorText().IsEmpty());
  EXPECT_EQ(Text(*loaded.set, 0x00020010), uid::ExplicitVRLittleEndian);
  EXPECT_TRUE(loaded.set->IsModified());
}

TEST(DataSetFile, MissingTransferSyntaxIsTheMetaGroupsSyntax) {
  Bytes meta;
  meta.Explicit(0x00020001, "OB", std::string("\0\1", 2)).Explicit(0x00020002, "UI", std::string("1.2.840.10008.5.1.4.1.1.7") + '\0');
  Bytes file;
  file.Preamble().Explicit(0x00020000, "UL", Le32(static_cast<uint32_t>(meta.data.size()))).Raw(meta.data).Raw(ExplicitBody());
  Loaded loaded(file.data);
  EXPECT_TRUE(loaded.set->GetErrorText().IsEmpty());
  EXPECT_EQ(Text(*loaded.set, 0x00020010), uid::ExplicitVRLittleEndian);
  EXPECT_EQ(Text(*loaded.set, 0x00100010), "Doe John");
}

TEST(DataSetFile, TruncatedBodyKeepsWhatWasRead) {
  const std::string file = Part10Header(uid::ExplicitVRLittleEndian) + ExplicitBody();
  // Pixel data states 8 bytes and 4 remain. The error is recorded instead of thrown, so the
  // elements before the cut stay usable.
  Loaded loaded(file.substr(0, file.size() - 4));
  DataSet& set = *loaded.set;
  EXPECT_EQ(AnsiString(set.GetErrorText()), "DataSet::Parse error:incremented beyond end of buffer");
  EXPECT_EQ(Text(set, 0x00100010), "Doe John");
  EXPECT_EQ(set.FindElement(0x00280010)->GetValue().ToInt(), 2);
}

TEST(DataSetFile, ShortAndEmptyInputs) {
  struct Case {
    std::string bytes;
    const char* error;
  };
  // Three depths of failure: no bytes at all, fewer than the 128-byte preamble plus prefix, and a
  // complete 132-byte start with no element behind it. All three throw.
  const Case cases[] = {
      {"", "DicomSet:Couldn't find beginning of stream."},
      {std::string(100, '\0'), "DicomSet:Couldn't read prefix."},
      {std::string(128, '\0') + "DICM", "Attempting to read beyond end of buffer"},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorOf(c.bytes), c.error) << c.bytes.size() << " bytes";
  EXPECT_THROW(DataSet(static_cast<LStream*>(nullptr)), std::runtime_error);
}

TEST(DataSetFile, PathErrors) {
  try {
    DataSet set(WideString(u"  "));
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "File name is empty.");
  }
  try {
    // A path that cannot be opened gives the same message as an empty stream; only a blank name
    // has a message of its own.
    DataSet set(WideString(u"/nonexistent/folder/file.dcm"));
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "DicomSet:Couldn't find beginning of stream.");
  }
}

TEST(DataSetFile, SaveToFileAndReadTheFile) {
  const auto dir = std::filesystem::temp_directory_path() / ("dataset_file_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "out.dcm").string();
  Loaded loaded(Part10Header(uid::ExplicitVRLittleEndian) + ExplicitBody());
  loaded.set->SaveToFile(WideString(AnsiString(path)));
  DataSet again{WideString(AnsiString(path))};
  EXPECT_FALSE(again.IsModified());
  EXPECT_EQ(Text(again, 0x00080018), "1.2.3.4.5.67");
  // The folder must hold exactly one entry, so a save that left a temporary file beside the target
  // would fail. The process id in the folder name keeps parallel runs from counting each other's
  // files.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1);
  std::filesystem::remove_all(dir);
}

// The file is written through, element by element: its bytes are those of a save into memory,
// for sequences, encapsulated fragments, odd values, held values and a value larger than the
// staging block alike.
TEST(DataSetFile, SaveToFileWritesTheBytesOfASaveIntoMemory) {
  const auto dir = std::filesystem::temp_directory_path() / ("dataset_through_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "out.dcm").string();
  // This local shares its name with the namespace alias, yet uid:: below still means the
  // namespace, because lookup of a name before :: ignores variables. The 7-byte UID is left
  // unpadded on purpose, making the enclosing item's content 15 bytes long.
  const std::string uid = Bytes().Explicit(0x00081155, "UI", "1.2.3.4").data;
  const std::string item = Bytes().Tag(0xFFFEE000).U32(static_cast<uint32_t>(uid.size())).data + uid;
  const std::string fragment = Bytes().Tag(0xFFFEE000).U32(3).data + "abc";
  for (const char* syntax : {uid::ExplicitVRLittleEndian, "1.2.840.10008.1.2.4.70"}) {
    const bool encapsulated = std::string(syntax) != uid::ExplicitVRLittleEndian;
    Bytes body;
    body.Explicit(0x00080016, "UI", "1.2.3").Explicit(0x00081140, "SQ", item).Explicit(0x00100010, "PN", "Odd");
    body.Explicit(0x00191010, "OB", std::string(3 << 20, '\x5A'));
    std::string bytes = Part10Header(syntax) + body.data;
    // Encapsulated pixel data has undefined length: an empty offset table item, one fragment of
    // odd length 3, then the sequence delimiter.
    if (encapsulated) bytes += Bytes().Tag(0x7FE00010).Raw("OB").U16(0).U32(0xFFFFFFFF).Tag(0xFFFEE000).U32(0).data + fragment + Bytes().Tag(0xFFFEE0DD).U32(0).data;
    Loaded loaded(bytes);
    ASSERT_TRUE(loaded.set->GetErrorText().IsEmpty()) << AnsiString(loaded.set->GetErrorText());
    // Adds a value that the set holds itself, so the save mixes it with values read from the
    // source stream.
    loaded.set->GetElement(0x00100020)->SetValue(LVariant("ID-7"));
    LMemoryStream memory;
    loaded.set->SaveToStream(&memory);
    loaded.set->SaveToFile(WideString(AnsiString(path)));
    LMemoryStream file;
    file.LoadFromFile(WideString(AnsiString(path)));
    EXPECT_EQ(Contents(file), Contents(memory)) << syntax;
    // A file that held more before (the header goes over its start, the rest is cut) ends the same.
    {
      // Appends 1 MiB so that the file is longer than the save and the position stands at its end.
      // The save must therefore start at 0 and cut the rest. The scope closes the file before it
      // is loaded again.
      LFileStream reused(WideString(AnsiString(path)), CFile::modeReadWrite);
      reused.Seek(0, 2);
      reused.WriteBuffer(std::string(1 << 20, 'x').data(), 1 << 20);
      loaded.set->SaveToStream(&reused);
    }
    LMemoryStream over;
    over.LoadFromFile(WideString(AnsiString(path)));
    EXPECT_EQ(Contents(over), Contents(memory)) << syntax << ", over a longer file";
  }
  std::filesystem::remove_all(dir);
}

TEST(DataSetFile, DeflatedBodyIsInflatedAndDeflatedAgainOnSave) {
  const std::string body = ExplicitBody();
  // Only the body is deflated; the file header stays plain, as the reader needs it to learn the
  // syntax.
  Loaded loaded(Part10Header(uid::DeflatedExplicitVRLittleEndian) + Deflate(body));
  DataSet& set = *loaded.set;
  EXPECT_TRUE(set.GetErrorText().IsEmpty()) << AnsiString(set.GetErrorText());
  EXPECT_EQ(Text(set, 0x00100010), "Doe John");
  EXPECT_EQ(set.GetMetaInfo()->transferSyntaxUID, uid::DeflatedExplicitVRLittleEndian);

  LMemoryStream saved;
  set.SaveToStream(&saved);
  DataSet again(&saved);
  EXPECT_TRUE(again.GetErrorText().IsEmpty());
  EXPECT_EQ(Text(again, 0x00080018), "1.2.3.4.5.67");
  // A deflate stream can end on an odd byte, so the saved file has to be padded to even length,
  // and GetFileLength must account for both the compression and the pad.
  EXPECT_EQ(saved.GetSize() % 2, 0u);
  EXPECT_EQ(set.GetFileLength(), saved.GetSize());

  // Into a new file, the header and the deflated body are the bytes of the save into memory.
  const auto path = std::filesystem::temp_directory_path() / ("dataset_deflated_test_" + std::to_string(::getpid()) + ".dcm");
  set.SaveToFile(WideString(AnsiString(path.string())));
  LMemoryStream file;
  file.LoadFromFile(WideString(AnsiString(path.string())));
  std::filesystem::remove(path);
  EXPECT_EQ(Contents(file), Contents(saved));
}

TEST(DataSetFile, CorruptDeflatedBodyIsAReadError) {
  // Byte 0xFF sets the deflate block type to the reserved value 3, so inflating fails at the very
  // first block.
  Loaded loaded(Part10Header(uid::DeflatedExplicitVRLittleEndian) + std::string(64, '\xFF'));
  EXPECT_EQ(AnsiString(loaded.set->GetErrorText()).rfind("DataSet::Parse error:Inflate", 0), 0u);
}

// A deflate bomb stops at the limit of the setting; a body that fits is read whole.
TEST(DataSetFile, InflatedBodyStopsAtTheSettingsLimit) {
  LDicomReadSettings& settings = LDicomReadSettings::Instance();
  EXPECT_EQ(settings.MaxInflatedSize(), uint64_t{2} << 30);
  const std::string body = ExplicitBody() + Bytes().Explicit(0x7FE10010, "OB", std::string(4 << 20, '\0')).data;
  const std::string file = Part10Header(uid::DeflatedExplicitVRLittleEndian) + Deflate(body);
  settings.SetMaxInflatedSize(1 << 20);
  {
    Loaded loaded(file);
    EXPECT_EQ(AnsiString(loaded.set->GetErrorText()), "DataSet::Parse error:Inflate: inflated data set too large");
  }
  // The limit is inclusive: a body of exactly this many bytes, 4194504, must still be read whole.
  // The setting has to be in place before the set is constructed, since inflating happens there.
  settings.SetMaxInflatedSize(body.size());
  {
    Loaded loaded(file);
    EXPECT_TRUE(loaded.set->GetErrorText().IsEmpty()) << AnsiString(loaded.set->GetErrorText());
    EXPECT_EQ(loaded.set->FindElement(0x7FE10010)->GetDataLength(), 4u << 20);
  }
  settings.Reset();
}

// Bytes that are no data set: a run of zeros reads as (0000,0000) elements, which no stored
// object holds; the read fails at the first of them instead of recording millions.
TEST(DataSetFile, CommandGroupElementsInABodyAreRefused) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  // The zeros would otherwise parse as 131072 empty 8-byte elements. The last case puts the
  // refused tag inside a sequence item, whose length 10 is an 8-byte header plus "AB", so the
  // check must reach nested elements too.
  const Case cases[] = {
      {"zeros", std::string(1 << 20, '\0')},
      {"command group after a header", Part10Header(uid::ExplicitVRLittleEndian) + Bytes().Explicit(0x00080016, "UI", "1.2.3.4").Explicit(0x00000100, "US", Le16(1)).data},
      {"group FFFF in an item", Part10Header(uid::ExplicitVRLittleEndian) +
                                    Bytes().Explicit(0x00081115, "SQ", Bytes().Tag(0xFFFEE000).U32(10).Explicit(0xFFFF0010, "CS", "AB").data).data},
  };
  for (const auto& c : cases) {
    Loaded loaded(c.bytes);
    EXPECT_TRUE(AnsiString(loaded.set->GetErrorText()).Contains("Element impossible in a data set: ")) << c.name << ": " << AnsiString(loaded.set->GetErrorText());
    EXPECT_LE(loaded.set->GetCount(), 10u) << c.name;
  }
}

TEST(DataSetFile, UnknownSyntaxCannotBeSaved) {
  Loaded loaded(Part10Header("1.2.840.10008.1.2.4.100") + ExplicitBody());
  EXPECT_FALSE(loaded.set->GetErrorText().IsEmpty());
  LMemoryStream s;
  // Loading only records the error, whereas saving must throw rather than write a body in a syntax
  // it cannot encode.
  EXPECT_THROW(loaded.set->SaveToStream(&s), std::runtime_error);
}

TEST(DataSetFile, EncodedOffsetsPointIntoTheSavedFile) {
  Loaded loaded(Part10Header(uid::ExplicitVRLittleEndian) + ExplicitBody());
  DataSet& set = *loaded.set;
  const uint32_t header = set.GetMetaInfo()->GetTotalLength();
  EXPECT_EQ(set.FindElement(0x00080016)->GetEncodedOffset(), header);
  LDicomElement* e = set.FindElement(0x00100010);
  // Equals header + 142, after elements of 34, 20 and 88 bytes. The offset counts from the start
  // of the saved file, header included, and asking for it must leave the element itself as it was.
  const uint32_t offset = e->GetEncodedOffset();
  EXPECT_EQ(e->GetTag(), 0x00100010u);
  LMemoryStream saved;
  set.SaveToStream(&saved);
  EXPECT_EQ(Contents(saved).substr(offset, 8), Bytes().Tag(0x00100010).Raw("PN").U16(8).data);
}

// Offsets follow every edit and survive encoding the bare body, which lays it out from 0.
TEST(DataSetFile, EncodedOffsetsFollowEdits) {
  Loaded loaded(Part10Header(uid::ExplicitVRLittleEndian) + ExplicitBody());
  DataSet& set = *loaded.set;
  const uint32_t before = set.FindElement(0x00100010)->GetEncodedOffset();
  set.GetElement(0x00080050)->SetValue(LVariant("ACC-0001"));  // 8 + 8 bytes before (0010,0010)
  EXPECT_EQ(set.FindElement(0x00100010)->GetEncodedOffset(), before + 16);
  set.GetDataStream();
  const uint32_t offset = set.FindElement(0x00100010)->GetEncodedOffset();
  EXPECT_EQ(offset, before + 16);
  LMemoryStream saved;
  set.SaveToStream(&saved);
  EXPECT_EQ(Contents(saved).substr(offset, 8), Bytes().Tag(0x00100010).Raw("PN").U16(8).data);
}

TEST(DataSetFile, BigEndianFileKeepsNumbersSetLater) {
  Bytes body;
  body.bigEndian = true;
  body.Explicit(0x00080018, "UI", "1.2.3.4.5.67").Explicit(0x00280010, "US", std::string("\x00\x02", 2)).Explicit(0x00280011, "US", std::string("\x00\x04", 2));
  Loaded loaded(Part10Header(uid::ExplicitVRBigEndian) + body.data);
  DataSet& set = *loaded.set;
  ASSERT_TRUE(set.GetErrorText().IsEmpty());
  EXPECT_EQ(set.FindElement(0x00280010)->GetValue().ToInt(), 2);
  // The two bytes differ, so a missing or doubled swap shows up: 0x0102 is 258, while the reversed
  // bytes would read back as 513.
  set.FindElement(0x00280011)->SetValue(LVariant(uint16_t{0x0102}));
  LMemoryStream saved;
  set.SaveToStream(&saved);
  DataSet again(&saved);
  EXPECT_EQ(again.FindElement(0x00280010)->GetValue().ToInt(), 2);
  EXPECT_EQ(again.FindElement(0x00280011)->GetValue().ToInt(), 0x0102);
}
