#include "WebService/StoredObjectLook.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>

#include "SourceComparison.h"
#include "SysUtils/GenerateHash.h"
#include "SysUtils/Log.h"
#include "WebService/ObjClient.h"

namespace {

constexpr char16_t kStoredObjectLookTag[] = u"StoredObjectLook";

bool AllHexDigits(const AnsiString& text) {
  return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

// An ETag of the form S3 and OSS give an object completed from parts: 32 hexadecimal digits, "-"
// and the part count.
bool IsCompletedForm(const AnsiString& etag) {
  const size_t dash = etag.find('-');
  if (dash != 32 || dash + 1 >= etag.size()) return false;
  const AnsiString count = etag.substr(dash + 1);
  return AllHexDigits(etag.substr(0, 32)) &&
         std::all_of(count.begin(), count.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

// The object's bytes, read back (never held whole), against the source's: unknown when the store
// did not give them all, the source could not be read or the look was stopped.
LStoredLook ReadBack(LObjClient& client, const WideString& name, LStream& source, uint64_t size,
                     const std::function<bool()>& stopped) {
  LSourceComparison comparison(source, stopped);
  bool read = false;
  try {
    read = client.GetStream(name, &comparison, nullptr);
  } catch (const LSourceComparison::LookStopped&) {
    return LStoredLook::kUnknown;
  }
  if (!read || comparison.SourceUnread()) return LStoredLook::kUnknown;
  if (comparison.GetSize() != size || !comparison.SameBytes()) {
    Log(1, kStoredObjectLookTag, u"The stored object read back is not the source's bytes: " + name);
    return LStoredLook::kNotWhole;
  }
  return LStoredLook::kWhole;
}

}  // namespace

AnsiString PartDigest(const void* data, size_t length) { return GenerateHashString(data, length, 0).LowerCase(); }

AnsiString PlainETag(const AnsiString& etag) {
  AnsiString plain;
  for (char c : etag)
    if (c != '"') plain += c;
  return plain.LowerCase();
}

bool IsDigestETag(const AnsiString& etag) { return etag.size() == 32 && AllHexDigits(etag); }

AnsiString CompletedETag(const std::vector<AnsiString>& digests) {
  std::vector<unsigned char> bytes;
  bytes.reserve(digests.size() * 16);
  for (const AnsiString& digest : digests)
    for (size_t i = 0; i + 1 < digest.size(); i += 2) {
      const char pair[3] = {digest[i], digest[i + 1], 0};
      bytes.push_back(static_cast<unsigned char>(std::strtoul(pair, nullptr, 16)));
    }
  return PartDigest(bytes.data(), bytes.size()) + "-" + AnsiString(std::to_string(digests.size()));
}

LStoredLook LookAtStoredObject(LObjClient& client, const WideString& name, LStream& source, uint64_t size,
                               const std::vector<AnsiString>& digests, const std::function<bool()>& stopped) {
  WideString md5, modified, etagText;
  uint64_t length = 0;
  if (!client.GetFileInfo(name, md5, length, modified) || !client.GetMD5(name, etagText)) {
    // Asked only now, as the object is mostly there: only the store's definite answer says it is
    // not.
    if (!client.FileExists(name) && client.ErrorCode() == kObjErrorNone) return LStoredLook::kNotWhole;
    return LStoredLook::kUnknown;
  }
  const AnsiString etag = PlainETag(AnsiString(etagText));
  if (length != size) {
    Log(1, kStoredObjectLookTag, u"The stored object is not the source's size: " + name);
    return LStoredLook::kNotWhole;
  }
  if (IsCompletedForm(etag) && etag != CompletedETag(digests)) {
    Log(1, kStoredObjectLookTag, u"The stored object is not of the parts sent: " + name);
    return LStoredLook::kNotWhole;
  }
  if (IsCompletedForm(etag)) return LStoredLook::kWhole;
  // A plain MD5 (a single PUT's, or a store that gives one for a completed upload too) is that of
  // the whole object: an object of the same size with other bytes is not the source.
  if (IsDigestETag(etag)) {
    AnsiString whole;
    if (!GenerateStreamHash(source, whole, 0)) return LStoredLook::kUnknown;
    if (whole.LowerCase() != etag) {
      Log(1, kStoredObjectLookTag, u"The stored object is not the source's bytes: " + name);
      return LStoredLook::kNotWhole;
    }
    return LStoredLook::kWhole;
  }
  // An ETag of neither form (a store's own, an encrypted object's) says nothing of the bytes: the
  // size alone would take another object of the same size for the source. The object is read back
  // and compared with the source as it arrives.
  Log(1, kStoredObjectLookTag, u"The stored object's ETag says nothing of its bytes, they are read back: " + name);
  return ReadBack(client, name, source, size, stopped);
}
