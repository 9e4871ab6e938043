#include "BasicOffsetTable.h"

#include <cstring>

namespace dicom {

namespace {

uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

void AppendLe32(std::vector<uint8_t>& out, uint64_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// The table item the value was read with, when the source still holds it right before the first
// fragment.
std::vector<uint8_t> TableFromSource(const ValueRecord& pixelData, const uint8_t* source, uint64_t sourceSize) {
  const uint64_t at = pixelData.sourceOffset;
  static const uint8_t kItemBytes[4] = {0xFE, 0xFF, 0x00, 0xE0};  // (FFFE,E000), little endian
  if (!source || at + 8 > sourceSize || std::memcmp(source + at, kItemBytes, 4) != 0) return {};
  const uint64_t end = at + 8 + Le32(source + at + 4);
  if (end > sourceSize) return {};
  if (!pixelData.children.empty() && pixelData.children.begin()->second.sourceOffset != end + 8) return {};
  return std::vector<uint8_t>(source + at + 8, source + end);
}

}  // namespace

std::vector<uint8_t> BasicOffsetTableValue(const ValueRecord& pixelData, const uint8_t* source, uint64_t sourceSize) {
  if (!pixelData.held) return TableFromSource(pixelData, source, sourceSize);
  std::vector<uint8_t> table;
  uint64_t offset = 0;
  for (const auto& [tag, fragment] : pixelData.children) {
    // Offsets past 32 bits cannot be written; the value as a whole cannot be either, and the
    // encoder refuses it for its length.
    if (offset > UINT32_MAX) return {};
    AppendLe32(table, offset);
    offset += 8 + uint64_t{fragment.length};
  }
  return table;
}

}  // namespace dicom
