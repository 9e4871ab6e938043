// libFuzzer target: the JSON parser on arbitrary bytes (handed over without a terminating NUL, so
// any read past the input is caught), then both printers, a re-parse of the compact print, and
// the handle's loader with its parse-failure record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "SysUtils/JSON.h"
#include "SysUtils/JsonNode.h"
#include "SysUtils/Log.h"
#include "QuietLogSink.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static QuietSink sink;
  static LLogSink* installed = SetLogSink(&sink);
  (void)installed;

  const char* text = reinterpret_cast<const char*>(data);
  JsonNode* root = JsonParse(text, size);
  if (root) {
    char* compact = JsonPrintUnformatted(root);
    char* indented = JsonPrint(root, 0, true);
    if (!compact || !indented) std::abort();
    // What we print we must read back; after that one normalisation (six-digit doubles,
    // overflowed values) printing is stable.
    JsonNode* again = JsonParse(compact);
    if (!again) std::abort();
    char* compact2 = JsonPrintUnformatted(again);
    JsonNode* third = compact2 ? JsonParse(compact2) : nullptr;
    char* compact3 = third ? JsonPrintUnformatted(third) : nullptr;
    if (!compact3 || std::strcmp(compact2, compact3) != 0) std::abort();
    std::free(compact3);
    std::free(compact2);
    JsonDelete(third);
    JsonDelete(again);
    std::free(compact);
    std::free(indented);
    JsonDelete(root);
  }
  // The handle: load (logging on failure), copy, look up.
  std::string terminated(text, size);
  LJSON doc;
  doc.LoadUtf8(terminated.c_str());
  LJSON copy;
  copy = doc;
  copy.Get("a").First().GetString();
  return 0;
}
