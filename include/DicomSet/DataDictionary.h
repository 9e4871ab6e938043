// The data dictionary: tag to VR and keyword. It decides the VR of every element read in an
// implicit-VR transfer syntax or added by the system, and names elements in dumps and messages.
// The table is a compile-time constant, so it can be read from any thread at any time, including
// from the initialisers of other static objects.
#pragma once

#include <cstdint>
#include <span>

#include "DicomSet/VR.h"
#include "SysUtils/Strings.h"

namespace dicom {

// Tags are group * 65536 + element.
constexpr uint32_t MakeTag(uint16_t group, uint16_t element) { return static_cast<uint32_t>(group) << 16 | element; }

struct DictEntry {
  uint32_t tag;
  uint16_t vr;
  const char* keyword;
};

// "%04X,%04X" of group and element.
AnsiString TagToString(uint32_t tag);
// The VR of the tag, UN without a row. The repeating overlay groups 6002 to 601E are looked up as
// group 6000.
uint16_t GetTagVR(uint32_t tag);
// The keyword of the tag's row; without a row, "(" + TagToString(tag) + ")". No overlay folding.
AnsiString GetTagName(uint32_t tag);

// All rows in ascending tag order, followed by the end row {0xFFFFFFFF, UN, ""}.
std::span<const DictEntry> DictionaryRows();

}  // namespace dicom
