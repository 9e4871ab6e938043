#include "PictureFormat.h"

#include <cstdint>
#include <cstring>
#include <string_view>

namespace {

struct Signature {
  std::string_view magic;
  const char* loader;
};

using namespace std::string_view_literals;

constexpr Signature kSignatures[] = {
    {"\x89PNG\r\n\x1A\n"sv, "png"},
    {"\xFF\xD8\xFF"sv, "jpeg"},
    {"BM"sv, "bmp"},
    {"GIF87a"sv, "gif"},
    {"GIF89a"sv, "gif"},
    {"II*\0"sv, "tiff"},
    {"MM\0*"sv, "tiff"},
    {"\0\0\1\0"sv, "ico"},
};

}  // namespace

const char* PictureLoaderName(const uint8_t* data, size_t size) {
  if (!data) return nullptr;
  for (const Signature& s : kSignatures)
    if (size >= s.magic.size() && std::memcmp(data, s.magic.data(), s.magic.size()) == 0) return s.loader;
  return nullptr;
}

namespace {

// A BMP's file header (14 bytes) gives where its pixels start, and the info header after it starts
// with its own length: the image loader grows its buffer to either before it judges them, so a
// header or a pixel start past the end of the bytes (a file cut short, or a made-up length of
// gigabytes) is refused here.
bool BmpHeadersFit(const uint8_t* data, size_t size) {
  constexpr size_t kFileHeader = 14, kLengthField = 4, kPixelStartAt = 10;
  if (size < kFileHeader + kLengthField) return false;
  auto word = [data](size_t at) {
    return data[at] | uint64_t{data[at + 1]} << 8 | uint64_t{data[at + 2]} << 16 | uint64_t{data[at + 3]} << 24;
  };
  return word(kFileHeader) <= size - kFileHeader && word(kPixelStartAt) <= size;
}

}  // namespace

bool PictureIsComplete(const char* loader, const uint8_t* data, size_t size) {
  if (std::strcmp(loader, "bmp") == 0) return BmpHeadersFit(data, size);
  if (std::strcmp(loader, "png") != 0) return true;
  constexpr size_t kSignatureSize = 8, kChunkFrame = 12;  // length, type, then the data and a CRC
  for (size_t at = kSignatureSize; size - at >= kChunkFrame;) {
    const uint64_t length = uint64_t{data[at]} << 24 | uint64_t{data[at + 1]} << 16 | uint64_t{data[at + 2]} << 8 | data[at + 3];
    if (length > size - at - kChunkFrame) return false;
    if (std::memcmp(data + at + 4, "IEND", 4) == 0) return true;
    at += kChunkFrame + length;
  }
  return false;
}
