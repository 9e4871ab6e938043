// The text rules of the HTTP client that need no server: query encoding, decoding for logs, the
// masked URL of log lines, header parsing and the error text.
#include <gtest/gtest.h>

#include "SysUtils/MemoryStream.h"
#include "WebService/HttpClient.h"

namespace {

TEST(HttpClientText, UrlEncodeEscapesTheFixedSetAndEveryNonAsciiByte) {
  const struct {
    const char16_t* text;
    const char16_t* encoded;
  } cases[] = {
      {u"a b/c?d=1&e", u"a%20b%2Fc%3Fd%3D1%26e"},
      {u"\u00e9", u"%C3%A9"},
      {u"!*();@~'", u"!*();@~'"},
      {u"\"#%+,:{}", u"%22%23%25%2B%2C%3A%7B%7D"},
      {u"\u4e2d", u"%E4%B8%AD"},
      {u"", u""},
  };
  for (const auto& c : cases) EXPECT_EQ(LHttpClient::UrlEncode(c.text), WideString(c.encoded)) << AnsiString(WideString(c.text));
}

TEST(HttpClientText, UrlDecodeReadsUpToTwoHexDigitsAndStopsAtADecodedZero) {
  LHttpClient client("http://127.0.0.1:1/");
  const struct {
    const char* text;
    const char* decoded;
  } cases[] = {
      {"a%20b+c", "a b c"}, {"%2Fx%3d", "/x="}, {"%4gh", "\x04h"}, {"%zz", ""}, {"ab%4", "ab\x04"}, {"a%00b", "a"}, {"%", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(client.UrlDecode(c.text), AnsiString(c.decoded)) << c.text;
}

TEST(HttpClientText, LoggedUrlsKeepSchemeHostAndPathButNoQueryValueOrCredentials) {
  const struct {
    const char* url;
    const char* masked;
  } cases[] = {
      {"https://h.example/a/b?Signature=abc&Expires=1&OSSAccessKeyId=k", "https://h.example/a/b?Signature=***&Expires=***&OSSAccessKeyId=***"},
      {"http://user:secret@127.0.0.1:8080/p?x", "http://127.0.0.1:8080/p?***"},
      {"http://127.0.0.1/p#frag?x=1", "http://127.0.0.1/p"},
      {"http://127.0.0.1/p?a=1&&b=%26c", "http://127.0.0.1/p?a=***&&b=***"},
      {"http://127.0.0.1/plain", "http://127.0.0.1/plain"},
  };
  for (const auto& c : cases) EXPECT_EQ(LHttpClient::MaskUrlForLog(c.url), AnsiString(c.masked)) << c.url;
}

AnsiString Parse(LHttpClient& client, const char* block, LHttpClient::HeaderMap& target) {
  LMemoryStream stream;
  stream.Write(AnsiString(block));
  client.ParseHeaders(&stream, &target);
  return AnsiString(client.StatusText());
}

TEST(HttpClientText, HeaderBlocksGiveUpperCasedNamesTrimmedValuesAndTheLastReasonPhrase) {
  LHttpClient client("http://127.0.0.1:1/");
  LHttpClient::HeaderMap headers;
  EXPECT_EQ(Parse(client, "HTTP/1.1 404 Not Found\r\nContent-Length:  0 \r\nX-A:5\r\nno colon here\r\n\r\n", headers), "Not Found");
  EXPECT_EQ(headers[u"CONTENT-LENGTH"], u"0");
  EXPECT_EQ(headers[u"X-A"], u"5");
  EXPECT_EQ(headers.size(), 2u);
  EXPECT_EQ(client.StateCode(), 0);  // the status comes from the transfer, not from the text

  // An interim answer ahead of the final one: the final status line counts.
  EXPECT_EQ(Parse(client, "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 403 Forbidden by rule\r\nX-A: 6\r\n\r\n", headers), "Forbidden by rule");
  EXPECT_EQ(headers[u"X-A"], u"6");

  // A status line of two parts (HTTP/2 has no reason phrase) leaves the text as it was.
  EXPECT_EQ(Parse(client, "HTTP/2 200\r\nserver: x\r\n\r\n", headers), "Forbidden by rule");
  EXPECT_EQ(headers[u"SERVER"], u"x");

  LMemoryStream empty;
  EXPECT_FALSE(client.ParseHeaders(&empty, &headers));
}

TEST(HttpClientText, ErrorStrJoinsTheTableTextAndTheReasonPhrase) {
  // Nothing listens on port 1: the GET fails in transport.
  LHttpClient client("http://127.0.0.1:1/");
  EXPECT_EQ(client.ErrorStr(), "0:");
  EXPECT_EQ(client.Get(u""), u"");
  EXPECT_EQ(client.StateCode(), 500);
  EXPECT_EQ(client.FailedStep(), u"curl_easy_perform");
  EXPECT_EQ(WideString(client.ErrorStr()), WideString(u"500 Internal Server Error（服务器内部错误）:"));
}

}  // namespace
