// A small native image object built in memory, for the checks of the vendor fix-ups and of the
// compression of received objects.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "DicomSet/DataSetHandle.h"
#include "DicomSet/VR.h"
#include "SysUtils/MemoryStream.h"

// A small native object; the pixel stream it borrows lives beside it.
struct FixupObject {
  LMemoryStream pixels;
  dicom::DataSetHandle set;
  FixupObject(const char* sopClass, const char* modality, const char* maker, uint32_t pixelBytes = 16 * 16 * 2) {
    std::vector<uint8_t> bytes(pixelBytes);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
    pixels.WriteBuffer(bytes.data(), static_cast<uint32_t>(bytes.size()));
    Put(0x00020010, "1.2.840.10008.1.2.1");
    Put(0x00020002, sopClass);
    Put(0x00020003, "1.2.3.4.5");
    Put(0x00080016, sopClass);
    Put(0x00080018, "1.2.3.4.5");
    Put(0x0020000D, "1.2.3");
    Put(0x0020000E, "1.2.3.4");
    Put(0x00080060, modality);
    Put(0x00080070, maker);
    Put(0x00080005, "ISO_IR 100");
    for (const auto& [tag, value] : {std::pair<uint32_t, uint16_t>{0x00280010, 16}, {0x00280011, 16}, {0x00280002, 1},
                                     {0x00280100, 16}, {0x00280101, 12}, {0x00280102, 11}, {0x00280103, 0}})
      set.GetElement(tag)->SetValue(LVariant(value));
    Put(0x00280004, "MONOCHROME2");
    set.GetElement(0x7FE00010)->SetStream(&pixels, dicom::vr::OW);
  }
  void Put(uint32_t tag, const char* value) { set.GetElement(tag)->SetValue(LVariant(value)); }
  AnsiString Text(uint32_t tag) { return set.FindElement(tag)->GetValue().ToAnsiString(); }
};
