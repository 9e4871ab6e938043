#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <type_traits>

#include "DicomBytes.h"
#include "DicomSet/DIMSESetHandle.h"
#include "DicomSet/UIDs.h"
#include "SysUtils/MemoryStream.h"
#include "ThrownText.h"

using dicom::DIMSESetHandle;
using namespace dicom_bytes;

namespace {

static_assert(!std::is_copy_constructible_v<DIMSESetHandle> && !std::is_copy_assignable_v<DIMSESetHandle>);
static_assert(!std::is_move_constructible_v<DIMSESetHandle> && !std::is_move_assignable_v<DIMSESetHandle>);

// An identifier in implicit VR little endian: a name and a patient ID.
std::string Identifier() { return Bytes().Implicit(0x00100010, "Doe^John").Implicit(0x00100020, "PID-1 ").data; }

// A stream whose content has no address (as a file stream's has not).
class UnaddressableStream : public LStream {
 public:
  uint64_t GetPosition() override { return 0; }
  void SetPosition(uint64_t) override {}
  uint64_t GetSize() override { return 0; }
  void SetSize(uint64_t) override {}
  uint32_t Read(void*, uint32_t) override { return 0; }
  uint32_t Write(const void*, uint32_t count) override { return count; }
  int32_t StreamType() override { return kFileStreamType; }
};

// Every constructor that takes a syntax refuses an unknown one; the set it started is released
// with the failed construction (the leak checker of the sanitizer build watches this).
TEST(DIMSESetHandle, UnknownSyntaxThrowsFromEveryConstructor) {
  const std::string bytes = Identifier();
  LMemoryStream stream;
  stream.WriteBuffer(bytes.data(), static_cast<uint32_t>(bytes.size()));
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  const std::string texts[] = {
      ThrownText([] { DIMSESetHandle h("1.2.3.4", ""); }),
      ThrownText([] { DIMSESetHandle h("", "ISO_IR 192"); }),
      ThrownText([&] { DIMSESetHandle h(data, static_cast<uint32_t>(bytes.size()), "1.2.3.4", ""); }),
      ThrownText([&] { DIMSESetHandle h(&stream, "1.2.840.10008.1.2.9", ""); }),
  };
  for (const auto& text : texts) EXPECT_EQ(text.rfind("Syntax not recognised.", 0), 0u) << text;
}

TEST(DIMSESetHandle, StreamMustBeAddressable) {
  UnaddressableStream file;
  EXPECT_THROW(DIMSESetHandle(&file, dicom::uid::ImplicitVRLittleEndian, ""), std::invalid_argument);
  EXPECT_THROW(DIMSESetHandle(static_cast<LStream*>(nullptr), dicom::uid::ImplicitVRLittleEndian, ""),
               std::invalid_argument);
  // An empty memory stream is an empty identifier.
  LMemoryStream empty;
  DIMSESetHandle none(&empty, dicom::uid::ImplicitVRLittleEndian, "");
  EXPECT_EQ(none.GetCount(), 1u);  // (0002,0010) only
}

TEST(DIMSESetHandle, LentStreamIsDecodedInPlaceAndOutlivesTheHandle) {
  const std::string bytes = Identifier();
  LMemoryStream stream;
  stream.WriteBuffer(bytes.data(), static_cast<uint32_t>(bytes.size()));
  const uint8_t* memory = stream.Memory();
  {
    DIMSESetHandle handle(&stream, dicom::uid::ImplicitVRLittleEndian, "");
    LDicomElement* name = handle.FindElement(0x00100010);
    EXPECT_GE(name->GetData(), memory);
    EXPECT_LT(name->GetData(), memory + bytes.size());
    handle.GetElement(0x00100020)->SetValue(LVariant("PID-2 "));
    LMemoryStream encoded;
    handle.SaveToStream(&encoded);
    EXPECT_NE(std::string(reinterpret_cast<const char*>(encoded.Memory()), encoded.GetSize()), bytes);
  }
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(stream.Memory()), stream.GetSize()), bytes);
}

}  // namespace
