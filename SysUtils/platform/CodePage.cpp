// Code pages other than UTF-8 and UTF-16 go through glibc iconv. Each thread keeps one iconv
// descriptor per code page and direction, so conversions never share state across threads.
#include "SysUtils/CodePage.h"

#include <iconv.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <utility>

#include "ChineseCodePages.h"
#include "SysUtils/Utf8Codec.h"

namespace codepage {
namespace {

// Relaxed access is enough for this number, as no other data is published through it.
std::atomic<uint32_t> g_systemCodePage{kGB2312};

// Windows code page number -> iconv name; nullptr when unknown.
const char* IconvName(uint32_t codePage) {
  // The cache is keyed by number and not by name, so 20932 and 51932 get separate descriptors
  // although both open EUC-JP.
  switch (codePage) {
    case kGB18030: return "GB18030";
    case 936: return "CP936";
    case 932: return "CP932";
    case 949: return "CP949";
    case 950: return "BIG5";
    case 437: return "CP437";
    case 850: return "CP850";
    case 866: return "CP866";
    case 874: return "CP874";
    case 1250: return "CP1250";
    case 1251: return "CP1251";
    case 1252: return "CP1252";
    case 1253: return "CP1253";
    case 1254: return "CP1254";
    case 1255: return "CP1255";
    case 1256: return "CP1256";
    case 1257: return "CP1257";
    case 1258: return "CP1258";
    case 20127: return "ASCII";
    case 20866: return "KOI8-R";
    case 21866: return "KOI8-U";
    case 20932: return "EUC-JP";
    case 20936: return "GB2312";
    case 28591: return "ISO-8859-1";
    case 28592: return "ISO-8859-2";
    case 28593: return "ISO-8859-3";
    case 28594: return "ISO-8859-4";
    case 28595: return "ISO-8859-5";
    case 28596: return "ISO-8859-6";
    case 28597: return "ISO-8859-7";
    case 28598: return "ISO-8859-8";
    case 28599: return "ISO-8859-9";
    case 28603: return "ISO-8859-13";
    case 28605: return "ISO-8859-15";
    case 50220: return "ISO-2022-JP";
    case 50225: return "ISO-2022-KR";
    case 51932: return "EUC-JP";
    case 51936: return "EUC-CN";
    case 51949: return "EUC-KR";
    case 52936: return "HZ";
    default: return nullptr;
  }
}

// Code pages in which every byte below 0x80 is that ASCII character and never part of a
// multi-byte sequence, so ASCII runs can be copied without iconv.
bool AsciiCompatible(uint32_t codePage) {
  // In ISO-2022-JP, ISO-2022-KR and HZ, bytes below 0x80 also form two-byte characters after a
  // shift sequence, so their text must go through iconv from the first byte.
  return codePage != 50220 && codePage != 50225 && codePage != 52936;
}

uint32_t Resolve(uint32_t codePage) { return codePage == kSystemAnsi ? SystemCodePage() : codePage; }

// Owns the descriptors of one thread and closes them when the thread ends. It needs no lock,
// because ThreadCache gives out a thread_local instance; a descriptor carries conversion state and
// must not be used by two threads at once.
class IconvCache {
 public:
  ~IconvCache() {
    for (auto& [key, cd] : descriptors_) iconv_close(cd);
  }
  // Descriptor from UTF-16LE to the code page (toNarrow) or back; (iconv_t)-1 when unavailable.
  iconv_t Get(uint32_t codePage, bool toNarrow) {
    auto key = std::make_pair(codePage, toNarrow);
    auto it = descriptors_.find(key);
    if (it != descriptors_.end()) {
      iconv(it->second, nullptr, nullptr, nullptr, nullptr);  // back to the initial shift state
      return it->second;
    }
    const char* name = IconvName(codePage);
    iconv_t cd = name ? (toNarrow ? iconv_open(name, "UTF-16LE") : iconv_open("UTF-16LE", name)) : (iconv_t)-1;
    // A failed open is not remembered, so the next call for that code page tries again.
    if (cd != (iconv_t)-1) descriptors_.emplace(key, cd);
    return cd;
  }

 private:
  std::map<std::pair<uint32_t, bool>, iconv_t> descriptors_;
};

IconvCache& ThreadCache() {
  thread_local IconvCache cache;
  return cache;
}

void DecodeWithIconv(iconv_t cd, std::string_view bytes, std::u16string& out) {
  const size_t base = out.size();
  // Multi-byte code pages never need more UTF-16 units than bytes, but stateful ones and
  // replacements can: grow when iconv says so.
  out.resize(base + bytes.size() + 8);
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  size_t used = 0;
  while (true) {
    // The pointer is worked out afresh in each round, since a resize may have moved the buffer.
    // used counts UTF-16 units while iconv counts bytes, hence the factor 2.
    char* dst = reinterpret_cast<char*>(out.data() + base + used);
    size_t dstLeft = (out.size() - base - used) * 2;
    const size_t before = dstLeft;
    // With no input left, iconv gets a null source, which makes it return to its initial state and
    // write whatever that takes. This happens for empty input or when the room ran out just as the
    // input ended.
    size_t rc = iconv(cd, inLeft ? &in : nullptr, inLeft ? &inLeft : nullptr, &dst, &dstLeft);
    used += (before - dstLeft) / 2;
    if (rc != (size_t)-1) {
      if (inLeft == 0) break;
      continue;
    }
    if (errno == E2BIG) {
      // iconv has already moved in and inLeft past what it converted, so the next round goes on
      // from there with more room.
      out.resize(out.size() + bytes.size() / 2 + 16);
      continue;
    }
    // EILSEQ or EINVAL: one byte is skipped and stands as one replacement character.
    if (out.size() - base - used < 1) out.resize(out.size() + 16);
    out[base + used++] = 0xFFFD;
    // iconv stops at the start of the bad sequence. Giving up just its first byte lets the
    // following byte be tried as the start of a new character.
    ++in;
    --inLeft;
    if (inLeft == 0) break;
  }
  out.resize(base + used);
}

void EncodeWithIconv(iconv_t cd, std::u16string_view text, std::string& out) {
  const size_t base = out.size();
  // Two bytes per unit is a first estimate, not a limit; longer codes and shift sequences are
  // covered by the growth on E2BIG.
  out.resize(base + text.size() * 2 + 8);
  char* in = reinterpret_cast<char*>(const_cast<char16_t*>(text.data()));
  size_t inLeft = text.size() * 2;
  size_t used = 0;
  while (true) {
    char* dst = out.data() + base + used;
    size_t dstLeft = out.size() - base - used;
    const size_t before = dstLeft;
    size_t rc = iconv(cd, inLeft ? &in : nullptr, inLeft ? &inLeft : nullptr, &dst, &dstLeft);
    used += before - dstLeft;
    if (rc != (size_t)-1) {
      if (inLeft == 0) break;
      continue;
    }
    if (errno == E2BIG) {
      out.resize(out.size() + text.size() * 2 + 16);
      continue;
    }
    // A character the code page lacks (or a lone surrogate): one unit becomes '?'.
    if (out.size() - base - used < 1) out.resize(out.size() + 16);
    out[base + used++] = '?';
    in += 2;
    inLeft = inLeft >= 2 ? inLeft - 2 : 0;
    if (inLeft == 0) break;
  }
  // A stateful encoding (ISO-2022, HZ) returns to its initial shift state at the end.
  out.resize(base + used + 16);
  char* dst = out.data() + base + used;
  size_t dstLeft = 16;
  // Ending a Japanese run in ISO-2022-JP writes ESC ( B, 3 of the 16 bytes, so used grows by 3. A
  // stateless code page writes nothing and dstLeft stays 16.
  iconv(cd, nullptr, nullptr, &dst, &dstLeft);
  used += 16 - dstLeft;
  out.resize(base + used);
}

// Length of the leading ASCII run. ASCII after the first other byte is not counted and goes
// through the converter with the rest.
size_t AsciiPrefix(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) < 0x80) ++i;
  return i;
}

size_t AsciiPrefix(std::u16string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] < 0x80) ++i;
  return i;
}

}  // namespace

uint32_t SystemCodePage() { return g_systemCodePage.load(std::memory_order_relaxed); }

void SetSystemCodePage(uint32_t codePage) {
  // Storing the alias would make Resolve return the alias itself instead of a real code page.
  if (codePage != kSystemAnsi) g_systemCodePage.store(codePage, std::memory_order_relaxed);
}

bool IsSupported(uint32_t codePage) {
  codePage = Resolve(codePage);
  if (codePage == kUtf8 || codePage == kUtf16LE || codePage == kUtf16BE) return true;
  // The test opens the decoding direction and leaves the descriptor in this thread's cache, where
  // a later Decode finds it.
  return ThreadCache().Get(codePage, false) != (iconv_t)-1;
}

// Returns false when no descriptor can be had for the code page, and out is then empty. Malformed
// input is no failure.
bool Decode(uint32_t codePage, std::string_view bytes, std::u16string& out) {
  out.clear();
  codePage = Resolve(codePage);
  switch (codePage) {
    case kUtf8:
      utf8::AppendDecoded(bytes, out);
      return true;
    case kUtf16LE:
    case kUtf16BE: {
      out.resize(bytes.size() / 2);
      for (size_t i = 0; i < out.size(); ++i) {
        const auto b0 = static_cast<unsigned char>(bytes[2 * i]);
        const auto b1 = static_cast<unsigned char>(bytes[2 * i + 1]);
        // The bytes 2D 4E give U+4E2D in little-endian order; big-endian text holds the same
        // character as 4E 2D.
        out[i] = codePage == kUtf16LE ? static_cast<char16_t>(b0 | (b1 << 8)) : static_cast<char16_t>((b0 << 8) | b1);
      }
      // The division above drops an odd last byte; it is reported as one replacement character.
      if (bytes.size() % 2) out.push_back(0xFFFD);
      return true;
    }
    default:
      break;
  }
  iconv_t cd = ThreadCache().Get(codePage, false);
  if (cd == (iconv_t)-1) return false;
  // The descriptor must be fetched first, as it serves the sequences the tables lack. For other
  // code pages the call returns false with out still empty, and the general path follows.
  if (detail::DecodeChinese(codePage, bytes, out, cd, DecodeWithIconv)) return true;
  size_t ascii = AsciiCompatible(codePage) ? AsciiPrefix(bytes) : 0;
  out.assign(bytes.begin(), bytes.begin() + ascii);
  if (ascii < bytes.size()) DecodeWithIconv(cd, bytes.substr(ascii), out);
  return true;
}

bool Encode(uint32_t codePage, std::u16string_view text, std::string& out) {
  out.clear();
  codePage = Resolve(codePage);
  switch (codePage) {
    case kUtf8:
      utf8::AppendEncoded(text, out);
      return true;
    case kUtf16LE:
    case kUtf16BE:
      out.resize(text.size() * 2);
      for (size_t i = 0; i < text.size(); ++i) {
        const auto lo = static_cast<char>(text[i] & 0xFF), hi = static_cast<char>(text[i] >> 8);
        out[2 * i] = codePage == kUtf16LE ? lo : hi;
        out[2 * i + 1] = codePage == kUtf16LE ? hi : lo;
      }
      return true;
    default:
      break;
  }
  iconv_t cd = ThreadCache().Get(codePage, true);
  // EncodeChinese does not use cd, but this check still has to precede it: without iconv support
  // its table would hold '?' for all non-ASCII characters.
  if (cd == (iconv_t)-1) return false;
  if (detail::EncodeChinese(codePage, text, out)) return true;
  size_t ascii = AsciiCompatible(codePage) ? AsciiPrefix(text) : 0;
  out.assign(text.begin(), text.begin() + ascii);
  // The ASCII run was narrowed unit by unit above, so iconv starts at the first unit that needs
  // it.
  if (ascii < text.size()) EncodeWithIconv(cd, text.substr(ascii), out);
  return true;
}

// An unsupported code page and empty input both give an empty string here; a caller that must tell
// them apart needs the overload that returns bool.
std::u16string Decode(uint32_t codePage, std::string_view bytes) {
  std::u16string out;
  Decode(codePage, bytes, out);
  return out;
}

std::string Encode(uint32_t codePage, std::u16string_view text) {
  std::string out;
  Encode(codePage, text, out);
  return out;
}

}  // namespace codepage
