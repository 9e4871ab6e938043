// Test helpers: byte strings from hex text, and encoding or decoding a wire object through a
// window of exactly its size.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "DicomSet/Buffer.h"

using ByteVector = std::vector<uint8_t>;

// "51 00 00 04" -> bytes; spaces are ignored.
inline ByteVector HexBytes(const std::string& hex) {
  ByteVector out;
  std::string digits;
  for (char c : hex)
    if (c != ' ') digits.push_back(c);
  for (size_t i = 0; i + 1 < digits.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  return out;
}

inline ByteVector Ascii(const std::string& text) { return ByteVector(text.begin(), text.end()); }

inline ByteVector operator+(ByteVector a, const ByteVector& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Encodes obj (an item, PDU or message) into a window of GetLength bytes in the given order.
template <class T>
ByteVector EncodeToBytes(T& obj, uint32_t byteOrder = dicom::kBigEndian) {
  ByteVector bytes(obj.GetLength());
  dicom::Buffer out(bytes.data(), 0, static_cast<uint32_t>(bytes.size()), static_cast<uint32_t>(bytes.size()), byteOrder);
  obj.Encode(out);
  return bytes;
}

inline dicom::Buffer WindowOver(ByteVector& bytes, uint32_t byteOrder = dicom::kBigEndian) {
  return dicom::Buffer(bytes.data(), 0, static_cast<uint32_t>(bytes.size()), static_cast<uint32_t>(bytes.size()), byteOrder);
}
