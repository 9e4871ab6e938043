// Reading a file's elements before its pixel data only: whatever the size of the header (one read
// or several), of the pixel data (native or fragments) or of the file, the set holds exactly the
// elements before the tag; a file without pixel data is read whole; a damaged header still says
// so; and an empty or missing file throws as a whole read does.
#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>
#include <string>

#include "DicomBytes.h"
#include "DicomSet/DataSet.h"
#include "DicomSet/ValueRecord.h"
#include "SysUtils/Paths.h"
#include "TempFolder.h"

namespace {

using dicom_bytes::Bytes;

constexpr const char* kExplicit = "1.2.840.10008.1.2.1";
constexpr const char* kJpegLossless = "1.2.840.10008.1.2.4.70";
constexpr uint32_t kStudyTag = 0x0020000D;
constexpr uint32_t kPrivateBlobTag = 0x00091010;
constexpr uint32_t kAfterPixelsTag = 0xFFFA0001;  // nothing after the pixel data may be read
// The reader's first read is 64 KiB: a blob of this size ends exactly there, so that the first
// read holds whole elements and still does not reach the pixel data.
constexpr size_t kEndsAtFirstRead = 1;
// The elements before the blob's value: (0008,0018) 16 bytes, (0009,0010) 18, the blob's header 12.
size_t BlobEndingAtFirstRead(const char* syntax) { return 65536 - dicom_bytes::Part10Header(syntax).size() - 46; }

std::string Body(size_t blob, size_t pixels, bool fragments, bool withPixels = true) {
  Bytes b;
  b.Explicit(0x00080018, "UI", std::string("1.2.3.4\0", 8));
  b.Explicit(0x00090010, "LO", "BLOBMAKER ");
  b.Explicit(kPrivateBlobTag, "OB", std::string(blob, '\x5A'));
  b.Explicit(kStudyTag, "UI", std::string("1.2.3.5\0", 8));
  if (!withPixels) return b.data;
  if (fragments) {
    b.ExplicitHeader(dicom::kPixelDataTag, "OB", 0xFFFFFFFF).Item(0).Item(static_cast<uint32_t>(pixels));
    b.Raw(std::string(pixels, '\x11')).SequenceEnd();
  } else {
    b.Explicit(dicom::kPixelDataTag, "OW", std::string(pixels, '\x22'));
  }
  b.Explicit(kAfterPixelsTag, "OB", "xx");
  return b.data;
}

TEST(DataSetReadBefore, HoldsTheElementsBeforeThePixelData) {
  struct Case {
    const char* name;
    const char* syntax;
    size_t blob;  // a private value before the pixel data: the header's size
    size_t pixels;
    bool fragments;
    bool withPixels;
  };
  const Case cases[] = {
      {"small header, native pixels", kExplicit, 10, 1 << 20, false, true},
      {"small header, fragments", kJpegLossless, 10, 3 << 20, true, true},
      {"header larger than the first read", kJpegLossless, 200000, 1 << 20, true, true},
      {"header elements ending where the first read ends", kExplicit, kEndsAtFirstRead, 1 << 16, false, true},
      {"no pixel data: read whole", kExplicit, 100000, 0, false, false},
  };
  TempFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t blob = c.blob == kEndsAtFirstRead ? BlobEndingAtFirstRead(c.syntax) : c.blob;
    const std::string path = folder.Path("object.dcm").string();
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out << dicom_bytes::Part10Header(c.syntax) << Body(blob, c.pixels, c.fragments, c.withPixels);
    }
    const auto set = dicom::DataSet::ReadBefore(FromOsPath(path), dicom::kPixelDataTag);
    EXPECT_TRUE(set->GetErrorText().empty()) << set->GetErrorText().ToUtf8();
    EXPECT_EQ(set->FindElement(kStudyTag)->GetValue().ToAnsiString(), AnsiString("1.2.3.5"));
    EXPECT_EQ(set->FindElement(kPrivateBlobTag)->GetDataLength(), blob);
    EXPECT_TRUE(set->FindElement(dicom::kPixelDataTag)->IsEmpty());
    EXPECT_TRUE(set->FindElement(kAfterPixelsTag)->IsEmpty());
    EXPECT_EQ(set->GetTransferSyntax()->IsEncapsulated(), c.syntax == kJpegLossless);
  }
}

TEST(DataSetReadBefore, DamagedEmptyAndMissingFiles) {
  TempFolder folder;
  const std::string native = dicom_bytes::Part10Header(kExplicit) + Body(10, 1 << 20, false);
  const std::string fragments = dicom_bytes::Part10Header(kJpegLossless) + Body(10, 1 << 20, true);
  const std::string header = dicom_bytes::Part10Header(kExplicit);
  const struct {
    const char* name;
    std::string bytes;
  } cut[] = {
      // A value length that runs past the end of a file cut inside its header.
      {"inside the header", header + Body(10, 0, false, false) + Bytes().ExplicitHeader(0x00100010, "OB", 5000).data + "short"},
      {"inside native pixels", native.substr(0, native.size() - 1000)},
      {"inside a fragment", fragments.substr(0, fragments.size() - 1000)},
      {"before the fragments' end", fragments.substr(0, fragments.size() - 18)},
  };
  for (const auto& c : cut) {
    const std::string path = folder.Path("cut.dcm").string();
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.bytes;
    const auto set = dicom::DataSet::ReadBefore(FromOsPath(path), dicom::kPixelDataTag);
    EXPECT_FALSE(set->GetErrorText().empty()) << c.name << ": a cut file is named as a whole read names it";
  }

  const std::string empty = folder.Path("empty.dcm").string();
  std::ofstream(empty, std::ios::binary).close();
  EXPECT_THROW(dicom::DataSet::ReadBefore(FromOsPath(empty), dicom::kPixelDataTag), std::exception);
  EXPECT_THROW(dicom::DataSet::ReadBefore(folder.Wide("missing.dcm"), dicom::kPixelDataTag), std::exception);
}

}  // namespace
