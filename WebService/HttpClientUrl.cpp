// The URL texts of LHttpClient: query encoding, decoding for log lines, the masked form that may be
// logged, query appending and the origin a request goes to.
#include <curl/curl.h>

#include <memory>

#include "HttpClientInternal.h"
#include "WebService/HttpClient.h"

namespace {

// Prepares the URL texts that the client sends, compares and logs. UrlEncode looks each UTF-8 byte
// up in this table, where nullptr means no fixed escape; UrlDecode works through the scratch_
// stream and overwrites what it held. For a log line a URL is masked first and decoded second.
// PlainHttpRemoteHost and OriginOf let libcurl parse the URL and return an empty string when it
// cannot, while AppendQuery and IsHttps look at the plain text.
const char* EscapeOf(unsigned char c) {
  switch (c) {
    case ' ': return "%20";
    case '"': return "%22";
    case '#': return "%23";
    case '%': return "%25";
    case '&': return "%26";
    case '+': return "%2B";
    case ',': return "%2C";
    case '/': return "%2F";
    case ':': return "%3A";
    case '=': return "%3D";
    case '?': return "%3F";
    case '{': return "%7B";
    case '}': return "%7D";
    default: return nullptr;
  }
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

AnsiString UrlPart(CURLU* url, CURLUPart part, unsigned int flags = 0) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK || !text) return AnsiString();
  AnsiString result(text);
  curl_free(text);
  return result;
}

}  // namespace

// Bytes from 0x80 up become a percent sign and two hex digits, and ASCII without a table entry
// passes unchanged: é is C3 A9 in UTF-8 and comes out as %C3%A9.
WideString LHttpClient::UrlEncode(const WideString& text) {
  static const char kHex[] = "0123456789ABCDEF";
  const AnsiString utf8 = text.ToUtf8();
  WideString result;
  result.reserve(utf8.size() * 3);
  for (const char byte : utf8) {
    const auto c = static_cast<unsigned char>(byte);
    if (const char* escape = EscapeOf(c)) {
      for (const char* p = escape; *p; ++p) result.push_back(static_cast<char16_t>(*p));
    } else if (c >= 0x80) {
      result.push_back(u'%');
      result.push_back(static_cast<char16_t>(kHex[c >> 4]));
      result.push_back(static_cast<char16_t>(kHex[c & 15]));
    } else {
      result.push_back(static_cast<char16_t>(c));
    }
  }
  return result;
}

AnsiString LHttpClient::UrlDecode(const AnsiString& text) {
  scratch_.Clear();
  for (size_t i = 0; i < text.size(); ++i) {
    char out = text[i];
    if (out == '%') {
      // Up to two hexadecimal digits; the reading stops at the first other character.
      int value = 0;
      // For %2B the value goes 0, 2, then 2 * 16 + 11 = 43, a plus sign. A bare plus turns into a
      // space below, so a literal one has to arrive escaped.
      for (size_t k = 1; k <= 2 && i + k < text.size(); ++k) {
        const int digit = HexValue(text[i + k]);
        if (digit < 0) break;
        value = value * 16 + digit;
      }
      out = static_cast<char>(value);
      i += 2;
    } else if (out == '+') {
      out = ' ';
    }
    scratch_.Write(&out, 1);
  }
  // The stream holds bare bytes and the result is built from a C string, so the closing zero must
  // be written before Memory() is read.
  const char zero = 0;
  scratch_.Write(&zero, 1);
  return AnsiString(reinterpret_cast<const char*>(scratch_.Memory()));
}

// Without a scheme the host is taken to start at 0: in u:p@host/a?sig=1&tok the @ at 3 comes
// before the slash at 8, so four characters go and the result is host/a?sig=***&***.
AnsiString LHttpClient::MaskUrlForLog(const AnsiString& url) {
  std::string text = url;
  const size_t fragment = text.find('#');
  if (fragment != std::string::npos) text.resize(fragment);
  // User information ("user:password@") between the scheme and the host.
  const size_t scheme = text.find("://");
  const size_t hostStart = scheme == std::string::npos ? 0 : scheme + 3;
  const size_t hostEnd = text.find_first_of("/?", hostStart);
  // The search runs backwards from the end of the host part, so an @ further on in the path or
  // query removes nothing.
  const size_t at = text.rfind('@', hostEnd == std::string::npos ? std::string::npos : hostEnd);
  if (at != std::string::npos && at >= hostStart) text.erase(hostStart, at + 1 - hostStart);

  const size_t question = text.find('?');
  if (question == std::string::npos) return AnsiString(text);
  std::string result = text.substr(0, question + 1);
  const std::string query = text.substr(question + 1);
  size_t start = 0;
  // The bound includes query.size() so that a trailing & yields one last empty pair and is kept:
  // a=1& becomes a=***&.
  while (start <= query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    const std::string pair = query.substr(start, end - start);
    const size_t equals = pair.find('=');
    if (start > 0) result += '&';
    // A bare word may itself be a value (a signature, a token): only names before "=" stay.
    result += equals == std::string::npos ? std::string(pair.empty() ? "" : "***") : pair.substr(0, equals) + "=***";
    start = end + 1;
  }
  return AnsiString(result);
}

AnsiString LHttpClient::PlainHttpRemoteHost(const AnsiString& url) {
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return AnsiString();
  if (UrlPart(parsed.get(), CURLUPART_SCHEME).LowerCase() != "http") return AnsiString();
  const AnsiString host = UrlPart(parsed.get(), CURLUPART_HOST).LowerCase();
  const bool loopback = host == "localhost" || host == "[::1]" || host.rfind("127.", 0) == 0;
  return loopback ? AnsiString() : host;
}

namespace http_client {

AnsiString AppendQuery(const AnsiString& url, const AnsiString& query, bool alwaysSeparator) {
  if (query.empty() && !alwaysSeparator) return url;
  return url + (url.Contains("?") ? "&" : "?") + query;
}

// Since the port is written out, an https URL without a port and one with :443 give the same
// origin.
AnsiString OriginOf(const AnsiString& url) {
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return AnsiString();
  return (UrlPart(parsed.get(), CURLUPART_SCHEME) + "://" + UrlPart(parsed.get(), CURLUPART_HOST) + ":" +
          UrlPart(parsed.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT))
      .LowerCase();
}

// Schemes ignore case, so the 8 characters are compared in lower case; Attempt relies on this to
// refuse a redirect from https to http.
bool IsHttps(const AnsiString& url) { return url.Left(8).LowerCase() == "https://"; }

}  // namespace http_client
