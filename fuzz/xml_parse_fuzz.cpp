// The XML parser on arbitrary bytes: through a memory stream (byte-order marks, UTF-16 conversion)
// and directly as a text in each starting encoding; every tree that comes out is printed, copied
// and visited.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "SysUtils/Log.h"
#include "SysUtils/MemoryStream.h"
#include "SysUtils/XmlDocument.h"
#include "SysUtils/XmlPrinter.h"
#include "QuietLogSink.h"

namespace {

void Exercise(LXmlDocument& doc) {
  std::string printed;
  doc.PrintTo(printed, 0);
  LXmlPrinter printer;
  doc.Accept(&printer);
  std::unique_ptr<LXmlNode> copy(doc.Clone());
  // What we print parses again.
  LXmlDocument again;
  again.LoadFromText(printed.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static QuietSink sink;
  static bool installed = (SetLogSink(&sink), true);
  (void)installed;
  if (size == 0) return 0;

  LMemoryStream stream;
  stream_util::WriteAll(stream, data + 1, size - 1);
  LXmlDocument doc;
  doc.SetTabSize(data[0] & 7);
  doc.LoadFromStream(stream);
  Exercise(doc);

  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  LXmlDocument direct;
  direct.Parse(text.c_str(), nullptr, static_cast<LXmlEncoding>((data[0] >> 3) % 3));
  Exercise(direct);
  return 0;
}
