/*
 * Turns a path into a storage key by putting four folders derived from hashes of its name in front
 * of it. GetCloudPath picks the name, then takes two folders from a CRC-32 and two from
 * GetHashBucketW. Equal names give equal folders, so a change to any of these steps would look for
 * stored objects under other keys.
 */
#include "WebService/CloudPath.h"

#include <array>
#include <string>

#include "WebService/HashBucket.h"

namespace {

using CrcTable = std::array<uint32_t, 256>;

CrcTable BuildCrcTable() {
  CrcTable table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  return table;
}

const CrcTable& Table() {
  static const CrcTable table = BuildCrcTable();
  return table;
}

// The name's UTF-16LE bytes, of which the layout hashes only the first length-in-characters bytes.
uint32_t NameCrc(const WideString& name) {
  std::string bytes;
  bytes.reserve(name.size() * 2);
  for (const char16_t unit : name) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  // Two bytes per character are built but half of them are hashed: "AB" becomes 41 00 42 00, and
  // the CRC covers 41 00.
  return CloudPathCrc32(bytes.data(), name.size());
}

}  // namespace

uint32_t CloudPathCrc32(const void* bytes, size_t length) {
  const auto& table = Table();
  const auto* p = static_cast<const unsigned char*>(bytes);
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < length; ++i) crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

WideString GetCloudPath(const WideString& path, const WideString& objType) {
  if (objType.UpperCase() == u"DEBUG") return path;

  WideString relative;
  WideString name;
  if (path.find(u':') != WideString::npos) {
    // A local path with a drive: only its file name is kept.
    const size_t slash = path.rfind(u'\\');
    relative = slash == WideString::npos ? path : WideString(path.substr(slash + 1));
    name = relative;
  } else {
    relative = path;
    for (char16_t& c : relative)
      if (c == u'\\') c = u'/';
    // The first component is the name: "a/b/c" is hashed as "a". Without a slash, find returns
    // npos and the whole path is taken.
    name = relative.substr(0, relative.find(u'/'));
  }
  if (name == u"OSS_TEMP_DIR") return relative;

  const uint32_t crc = NameCrc(name);
  // Both numbers run from 0 to 63, from bits 6 to 11 and bits 0 to 5: a CRC ending in 0xABC gives
  // d1 = 42 and d2 = 60.
  const uint32_t d1 = (crc & 0xFFF) >> 6;
  const uint32_t d2 = crc & 0x3F;
  const HashBucketPair buckets = GetHashBucketW(name.c_str(), name.Length());
  WideString key;
  for (const uint32_t part : {d1, d2, buckets.first, buckets.second}) {
    key += WideString(part);
    key += u'/';
  }
  return key + relative;
}
