#include <gtest/gtest.h>

#include <string>
#include <type_traits>

#include "DicomBytes.h"
#include "DicomSet/DataSetHandle.h"
#include "DicomSet/UIDs.h"
#include "SysUtils/MemoryStream.h"

using dicom::DataSetHandle;
using namespace dicom_bytes;

namespace {

// A handle is the one owner of its set: no copy, and no move that could leave a second owner.
static_assert(!std::is_copy_constructible_v<DataSetHandle> && !std::is_copy_assignable_v<DataSetHandle>);
static_assert(!std::is_move_constructible_v<DataSetHandle> && !std::is_move_assignable_v<DataSetHandle>);

std::string SmallFile() {
  return Part10Header(dicom::uid::ExplicitVRLittleEndian) +
         Bytes()
             .Explicit(0x00080016, "UI", std::string("1.2.840.10008.5.1.4.1.1.7") + '\0')
             .Explicit(0x00080018, "UI", "1.2.3.4.5.67")
             .Explicit(0x00100010, "PN", "Doe^John")
             .Explicit(0x00280010, "US", Le16(2))
             .data;
}

std::string Contents(LMemoryStream& s) {
  return std::string(reinterpret_cast<const char*>(s.Memory()), static_cast<size_t>(s.GetSize()));
}

TEST(DataSetHandle, LentStreamIsReadInPlaceAndOutlivesTheHandle) {
  const std::string file = SmallFile();
  LMemoryStream stream;
  stream.WriteBuffer(file.data(), static_cast<uint32_t>(file.size()));
  const uint8_t* memory = stream.Memory();
  LMemoryStream saved;
  {
    DataSetHandle handle(&stream);
    LDicomElement* name = handle.FindElement(0x00100010);
    ASSERT_FALSE(name->IsEmpty());
    EXPECT_EQ(name->GetDataLength(), 8u);
    // The value is read where it lies in the lent bytes, not from a copy.
    EXPECT_GE(name->GetData(), memory);
    EXPECT_LT(name->GetData(), memory + file.size());
    // A change goes into the set, never into the lent bytes.
    handle.GetElement(0x00100010)->SetValue(LVariant("Roe^Jane"));
    handle.SaveToStream(&saved);
  }
  EXPECT_EQ(stream.Memory(), memory);
  EXPECT_EQ(Contents(stream), file);
  // The stream is still whole and usable: a second handle reads the original name from it.
  DataSetHandle again(&stream);
  EXPECT_EQ(again.FindElement(0x00100010)->GetDataLength(), 8u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(again.FindElement(0x00100010)->GetData()), 8), "Doe^John");
  DataSetHandle changed(&saved);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(changed.FindElement(0x00100010)->GetData()), 8), "Roe^Jane");
}

}  // namespace
