// What the S3 store sends back, on arbitrary bytes: the XML elements the library reads (listing,
// upload id, error code) with their entities, and the listing lines the S3 client parses.
#include <cstddef>
#include <cstdint>
#include <string>

#include "QuietLogSink.h"
#include "Tarnwell/S3Xml.h"
#include "WebService/AWSS3Client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static QuietSink sink;
  static bool installed = (SetLogSink(&sink), true);
  (void)installed;

  const std::string text(reinterpret_cast<const char*>(data), size);
  for (const auto& entry : tarnwell::XmlAll(text, "Contents")) {
    (void)tarnwell::XmlFirst(entry, "Key");
    (void)tarnwell::XmlFirst(entry, "Size");
  }
  (void)tarnwell::XmlFirst(text, "UploadId");
  (void)tarnwell::XmlEscape(tarnwell::XmlUnescape(text));

  LStringList names;
  LVector<uint64_t> sizes;
  LVector<LDateTime> times;
  LAWSS3Client::ParseListing(WideString(AnsiString(text)), names, sizes, times);
  if (names.Count() != sizes.size() || sizes.size() != times.size()) __builtin_trap();
  return 0;
}
