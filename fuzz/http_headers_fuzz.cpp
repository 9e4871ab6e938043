// The HTTP client's header-block reader and its URL texts on arbitrary bytes: a captured block
// (status lines, folded or broken header lines, any bytes), the log form of a URL, the decoder
// of log lines, and the reading of a Retry-After value.
#include <cstddef>
#include <cstdint>

#include "QuietLogSink.h"
#include "SysUtils/Log.h"
#include "SysUtils/MemoryStream.h"
#include "Tarnwell/RetryAfter.h"
#include "WebService/HttpClient.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static QuietSink sink;
  SetLogSink(&sink);
  static LHttpClient client("http://127.0.0.1:1/");
  LMemoryStream block;
  block.Write(data, static_cast<uint32_t>(size));
  LHttpClient::HeaderMap headers;
  client.ParseHeaders(&block, &headers);
  const AnsiString text(reinterpret_cast<const char*>(data), size);
  client.UrlDecode(LHttpClient::MaskUrlForLog(text));
  LHttpClient::UrlEncode(WideString(text));
  tarnwell::RetryAfterMs(text, 0);
  tarnwell::RetryAfterMs(text, 253402300799);
  return 0;
}
