// The HTTP client against real peers: nginx (static files, Range, HEAD, 404, 301, TLS with HTTP/2
// under a test CA) and the Python fake of tests/fakes/http_fake.py. peer_http_client.sh starts
// them once and runs these tests with their addresses in the environment; run alone, they skip.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "SysUtils/FileStream.h"
#include "SysUtils/Log.h"
#include "SysUtils/MemoryStream.h"
#include "SysUtils/TimeScale.h"
#include "PeerTestSupport.h"
#include "WebService/HttpClient.h"

namespace {

class HttpClientPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Env("HTTP_PEERS_READY").empty()) GTEST_SKIP() << "needs the peers of peer_http_client.sh";
    http = Env("HTTP_BASE");
    https = Env("HTTPS_BASE");
    fake = Env("FAKE_BASE");
    LHttpClient::SetCaFile(Env("TEST_CA"));
    previous_ = SetLogSink(&log);
  }
  void TearDown() override {
    if (previous_ || !Env("HTTP_PEERS_READY").empty()) SetLogSink(previous_);
    LHttpClient::SetCaFile("");
  }

  static std::string Body(LMemoryStream& stream) { return std::string(reinterpret_cast<const char*>(stream.Memory()), stream.GetSize()); }
  static std::vector<int64_t> Arrivals(const AnsiString& fakeBase, const char* key) {
    LHttpClient client(fakeBase + "/attempts/" + key);
    std::vector<int64_t> times;
    std::istringstream lines(AnsiString(client.Get(u"")));
    for (int64_t t; lines >> t;) times.push_back(t);
    return times;
  }

  AnsiString http, https, fake;
  CaptureSink log;

 private:
  LLogSink* previous_ = nullptr;
};

int64_t Ms(int64_t unscaled) { return ScaledMs(unscaled); }

TEST_F(HttpClientPeer, StatusOfEveryVerbComesFromTheAnswerOverHttp1AndHttp2) {
  struct Case {
    const char* name;
    AnsiString url;
    std::function<bool(LHttpClient&)> verb;
    bool ok;
    int32_t status;
  };
  LMemoryStream sink;
  LMemoryStream body;
  body.Write(AnsiString("payload"));
  const std::string file = Env("PEER_WWW") + "/small.txt";
  const std::vector<Case> cases = {
      {"GET 200", http + "/small.txt", [&](LHttpClient& c) { return c.GetStream(&sink, u""); }, true, 200},
      {"GET 404", http + "/missing", [&](LHttpClient& c) { return c.GetStream(&sink, u""); }, false, 404},
      {"GET 200 h2", https + "/small.txt", [&](LHttpClient& c) { return c.GetStream(&sink, u""); }, true, 200},
      {"GET 404 h2", https + "/missing", [&](LHttpClient& c) { return c.GetStream(&sink, u""); }, false, 404},
      {"ranged 404 h2", https + "/missing", [&](LHttpClient& c) { return c.GetStream(u"", 0, 9, &sink); }, false, 404},
      {"HEAD 200 h2", https + "/small.txt", [&](LHttpClient& c) { return c.Head(); }, true, 200},
      {"HEAD 404 h2", https + "/missing", [&](LHttpClient& c) { return c.Head(); }, false, 404},
      {"POST 200 h2", https + "/post", [&](LHttpClient& c) { return c.PostAnsi("x") == "ok\n"; }, true, 200},
      {"POST 404", fake + "/status/404", [&](LHttpClient& c) { return !c.PostAnsi("x").empty(); }, false, 404},
      {"PUT 200", fake + "/echo", [&](LHttpClient& c) { return c.PutStream(&body, u"text/plain"); }, true, 200},
      {"PUT 404", fake + "/status/404", [&](LHttpClient& c) { return c.PutStream(&body, u""); }, false, 404},
      {"file POST 200", fake + "/echo", [&](LHttpClient& c) { return !c.PostFile(u"", file).empty(); }, true, 200},
      {"file POST 404", fake + "/status/404", [&](LHttpClient& c) { return !c.PostFile(u"", file).empty(); }, false, 404},
      {"DELETE 200", fake + "/echo", [&](LHttpClient& c) { return !c.Delete(u"id=7").empty(); }, true, 200},
      {"DELETE 404", fake + "/status/404", [&](LHttpClient& c) { return !c.Delete(u"").empty(); }, false, 404},
      {"ping 404", fake + "/status/404", [&](LHttpClient& c) { return c.Ping(); }, true, 404},
      {"ping nobody", "http://127.0.0.1:1/", [&](LHttpClient& c) { return c.Ping(); }, false, 500},
  };
  for (const Case& c : cases) {
    LHttpClient client(c.url);
    EXPECT_EQ(c.verb(client), c.ok) << c.name;
    EXPECT_EQ(client.StateCode(), c.status) << c.name;
  }

  // HTTP/2 answers carry no reason phrase; the error text still names the status.
  LHttpClient h2(https + "/missing");
  EXPECT_FALSE(h2.GetStream(&sink, u""));
  EXPECT_EQ(WideString(h2.ErrorStr()), WideString(u"404 Not Found（未找到）:"));
  LHttpClient h1(http + "/missing");
  EXPECT_FALSE(h1.GetStream(&sink, u""));
  EXPECT_EQ(WideString(h1.ErrorStr()), WideString(u"404 Not Found（未找到）:Not Found"));
}

TEST_F(HttpClientPeer, RequestsCarryWhatTheVerbSays) {
  LHttpClient echo(fake + "/echo");
  echo.InsertAdditionalHeader(u"X-A", u"1");
  echo.InsertAdditionalHeader(u"X-A", u"2");
  const std::string deleted = AnsiString(echo.Delete(u"id=7"));
  EXPECT_NE(deleted.find("method: DELETE\ntarget: /echo?id=7\n"), std::string::npos) << deleted;
  EXPECT_NE(deleted.find("header: x-a: 1\n"), std::string::npos) << deleted;
  EXPECT_NE(AnsiString(echo.Delete(u"")).find("target: /echo?\n"), std::string::npos);

  // A PUT sends the whole stream whatever its position; no content type unless asked for.
  LMemoryStream data;
  data.Write(AnsiString(std::string(3000, 'p')));
  LHttpClient put(fake + "/echo");
  ASSERT_TRUE(put.PutStream(&data, u""));
  const std::string putAnswer = put.LastAnswer();
  EXPECT_NE(putAnswer.find("method: PUT\n"), std::string::npos);
  EXPECT_NE(putAnswer.find("header: content-length: 3000\n"), std::string::npos) << putAnswer;
  EXPECT_EQ(putAnswer.find("content-type"), std::string::npos) << putAnswer;

  // A form makes a one-part multipart body; no form posts the bytes raw to the URL as it is.
  LMemoryStream body;
  body.Write(AnsiString("hello body"));
  LHttpClient post(fake + "/echo");
  const std::string multipart = post.PostStream(u"a=1", &body);
  EXPECT_NE(multipart.find("target: /echo?a=1\n"), std::string::npos) << multipart;
  EXPECT_NE(multipart.find("part: name=file filename=1.txt type=text/plain size=10 md5=ca3600eb668444890020c72bf0defaa1"), std::string::npos)
      << multipart;
  const std::string raw = post.PostStream(u"", &body);
  EXPECT_NE(raw.find("target: /echo\n"), std::string::npos) << raw;
  EXPECT_NE(raw.find("body-md5: ca3600eb668444890020c72bf0defaa1"), std::string::npos) << raw;
  EXPECT_NE(AnsiString(post.Post(u"\u4e2d\u6587")).find("body-md5: " + std::string("a7bac2239fcdcb3a067903d8077c4a07")), std::string::npos);

  // The file part: name "file", the file name and type libcurl derives from the path.
  const std::string path = Env("PEER_WWW") + "/small.txt";
  const std::string file = LHttpClient(fake + "/echo?x=1").PostFile(u"y=2", path);
  EXPECT_NE(file.find("target: /echo?x=1&y=2\n"), std::string::npos) << file;
  EXPECT_NE(file.find("part: name=file filename=small.txt type=text/plain size=11"), std::string::npos) << file;
}

TEST_F(HttpClientPeer, HeadFillsTheCallersMapAndProgressReachesAHundred) {
  LHttpClient client(https + "/two-mb.bin");
  LHttpClient::HeaderMap headers{{u"KEPT", u"1"}};
  ASSERT_TRUE(client.Head(&headers));
  EXPECT_EQ(headers[u"CONTENT-LENGTH"], u"2097152");
  EXPECT_FALSE(headers[u"ETAG"].empty());
  EXPECT_EQ(headers[u"KEPT"], u"1");
  EXPECT_TRUE(client.GetResponseHeader(u"content-length").empty());  // HEAD fills only the map

  EXPECT_EQ(client.GetProgress(), 0.0);
  LMemoryStream body;
  ASSERT_TRUE(client.GetStream(&body, u""));
  EXPECT_TRUE(Body(body) == FileText(Env("PEER_WWW") + "/two-mb.bin"));
  EXPECT_EQ(client.GetProgress(), 100.0);
  EXPECT_EQ(client.GetResponseHeader(u"Content-Length"), u"2097152");
  // HTTP/2 was spoken: its status line has no reason phrase.
  EXPECT_TRUE(client.StatusText().empty());
}

TEST_F(HttpClientPeer, RetriesOnlyServerFailuresWithinTheWindowAndSpacing) {
  // Three 503s, then success: four attempts at least the pause apart.
  LMemoryStream out;
  LHttpClient ranged(fake + "/fail/ranged");
  EXPECT_TRUE(ranged.GetStream(u"n=3", 0, 1, &out));
  const auto times = Arrivals(fake, "ranged");
  ASSERT_EQ(times.size(), 4u);
  for (size_t i = 1; i < times.size(); ++i) EXPECT_GE(times[i] - times[i - 1], Ms(300) - 2);

  // Verbs without retry make one attempt.
  LHttpClient plain(fake + "/fail/plain");
  EXPECT_FALSE(plain.GetStream(&out, u"n=5"));
  EXPECT_EQ(plain.StateCode(), 503);
  LHttpClient post(fake + "/fail/post?n=5");
  EXPECT_TRUE(post.PostAnsi("x").empty());
  EXPECT_EQ(Arrivals(fake, "plain").size(), 1u);
  EXPECT_EQ(Arrivals(fake, "post").size(), 1u);

  // A server that keeps failing: attempts until the window has passed, then false.
  const auto start = std::chrono::steady_clock::now();
  LHttpClient always(fake + "/fail/always?n=1000000");
  EXPECT_FALSE(always.Head());
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(elapsed, Ms(30000) - 2);  // the client and this test read the clock apart: allow its rounding
  EXPECT_LT(elapsed, Ms(30000) + 1500);
  const size_t attempts = Arrivals(fake, "always").size();
  EXPECT_GE(attempts, 5u);
  EXPECT_LE(static_cast<int64_t>(attempts), Ms(30000) / Ms(300) + 1);

  // Client errors are final.
  LHttpClient missing(fake + "/status/404");
  EXPECT_TRUE(missing.Delete(u"").empty());
  EXPECT_EQ(missing.StateCode(), 404);
}

TEST_F(HttpClientPeer, RetriedRangedDownloadWritesExactlyTheRangeAfterWhatWasThere) {
  const uint64_t first = 100000, last = 299999;
  std::string expected = "PREFIX";
  for (uint64_t i = first; i <= last; ++i) expected.push_back(static_cast<char>((i * 7 + 3) % 251));

  LMemoryStream memory;
  memory.Write(AnsiString("PREFIX"));
  LHttpClient client(fake + "/data/1000000");
  ASSERT_TRUE(client.GetStream(u"key=memory", first, last, &memory));
  EXPECT_TRUE(Body(memory) == expected) << Body(memory).size() << " " << expected.size() << " " << Body(memory).substr(0, 10);
  EXPECT_EQ(client.GetResponseHeader(u"Content-Range"), u"bytes 100000-299999/1000000");
  EXPECT_EQ(Arrivals(fake, "memory").size(), 2u);  // the first answer broke half-way

  // The same into a file that already holds a prefix.
  const std::string path = Env("PEER_SCRATCH") + "/ranged.bin";
  {
    std::ofstream(path, std::ios::binary) << "PREFIX";
  }
  {
    LFileStream file(WideString(AnsiString(path)), CFile::modeReadWrite);
    file.SetPosition(6);
    LHttpClient fileClient(fake + "/data/1000000");
    ASSERT_TRUE(fileClient.GetStream(u"key=file", first, last, &file));
  }
  EXPECT_TRUE(FileText(path) == expected);
}

TEST_F(HttpClientPeer, GetFileReplacesTheTargetOnlyWhenTheDownloadSucceeds) {
  const std::string folder = Env("PEER_SCRATCH") + "/getfile";
  std::filesystem::create_directories(folder);
  const std::string target = folder + "/target.bin";
  std::ofstream(target, std::ios::binary) << "old content";

  LHttpClient missing(http + "/missing");
  EXPECT_FALSE(missing.GetFile(u"", WideString(AnsiString(target))));
  EXPECT_EQ(FileText(target), "old content");
  // A transfer broken half-way (the fake's first answer under a key) leaves no partial file.
  LHttpClient broken(fake + "/data/500000");
  EXPECT_FALSE(broken.GetFile(u"key=getfile", WideString(AnsiString(target))));
  EXPECT_EQ(FileText(target), "old content");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1);

  LHttpClient found(http + "/two-mb.bin");
  EXPECT_TRUE(found.GetFile(u"", WideString(AnsiString(target))));
  EXPECT_TRUE(FileText(target) == FileText(Env("PEER_WWW") + "/two-mb.bin"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1);
}

TEST_F(HttpClientPeer, RedirectsAreCappedNeverDowngradedAndKeepExtraHeadersHome) {
  LMemoryStream out;
  LHttpClient dir(http + "/dir");  // nginx answers 301 to /dir/
  ASSERT_TRUE(dir.GetStream(&out, u""));
  EXPECT_EQ(dir.Url(), http + "/dir/");
  EXPECT_EQ(Body(out), "<html>index</html>\n");

  LHttpClient loop(fake + "/loop/0");
  EXPECT_FALSE(loop.GetStream(&out, u""));
  EXPECT_EQ(loop.Url(), fake + "/loop/" + AnsiString(LHttpClient::kMaxRedirects));
  EXPECT_EQ(loop.FailedStep(), u"too many redirects");

  LHttpClient downgrade(https + "/to-http");
  EXPECT_FALSE(downgrade.GetStream(&out, u""));
  EXPECT_EQ(downgrade.Url(), https + "/to-http");
  EXPECT_EQ(downgrade.StateCode(), 302);

  // Query of a GET goes again to the redirect target.
  LHttpClient same(fake + "/redirect/echo");
  same.InsertAdditionalHeader(u"X-Secret", u"s");
  out.Clear();
  ASSERT_TRUE(same.GetStream(&out, u"q=1"));
  EXPECT_NE(Body(out).find("target: /echo?q=1\n"), std::string::npos) << Body(out);
  EXPECT_NE(Body(out).find("header: x-secret: s\n"), std::string::npos);

  LHttpClient elsewhere(fake + "/elsewhere/echo");
  elsewhere.InsertAdditionalHeader(u"X-Secret", u"s");
  out.Clear();
  ASSERT_TRUE(elsewhere.GetStream(&out, u""));
  EXPECT_NE(Body(out).find("header: host: localhost:"), std::string::npos) << Body(out);
  EXPECT_EQ(Body(out).find("x-secret"), std::string::npos) << Body(out);
}

TEST_F(HttpClientPeer, TlsIsVerifiedAgainstTheConfiguredAuthority) {
  LMemoryStream out;
  LHttpClient::SetCaFile(Env("WRONG_CA"));
  LHttpClient wrong(https + "/small.txt");
  EXPECT_FALSE(wrong.GetStream(&out, u""));
  EXPECT_EQ(wrong.StateCode(), 500);
  EXPECT_EQ(wrong.CurlCode(), 60);  // peer certificate cannot be authenticated

  LHttpClient::SetCaFile("");  // the system's bundle does not know the test CA either
  LHttpClient system(https + "/small.txt");
  EXPECT_FALSE(system.GetStream(&out, u""));
  EXPECT_EQ(system.StateCode(), 500);

  LHttpClient::SetCaFile(Env("TEST_CA"));
  LHttpClient right(https + "/small.txt");
  EXPECT_TRUE(right.GetStream(&out, u""));
}

TEST_F(HttpClientPeer, SlowAnswersTimeOutAndFailuresAreLoggedWithoutQueryValues) {
  LHttpClient slow(fake + "/slow");
  slow.SetTimeout(1);
  LMemoryStream out;
  EXPECT_FALSE(slow.GetStream(&out, u"ms=3000&token=SEEKRIT-1"));
  EXPECT_EQ(slow.StateCode(), 500);
  EXPECT_EQ(slow.CurlCode(), 28);  // time-out
  EXPECT_EQ(slow.FailedStep(), u"curl_easy_perform");

  // Reports of one status: the first logged, the next ones counted until the quiet time is over.
  for (int i = 0; i < 3; ++i) {
    LHttpClient teapot(fake + "/status/418?Signature=SEEKRIT-2");
    EXPECT_FALSE(teapot.GetStream(&out, u"token=SEEKRIT-3"));
  }
  ASSERT_EQ(log.Matching("Status(418)").size(), 1u);
  EXPECT_NE(log.Matching("Status(418)")[0].find("/status/418?Signature=***&token=***"), std::string::npos) << log.Matching("Status(418)")[0];
  std::this_thread::sleep_for(std::chrono::milliseconds(Ms(30000) + 50));
  LHttpClient teapot(fake + "/status/418");
  EXPECT_FALSE(teapot.GetStream(&out, u""));
  ASSERT_EQ(log.Matching("Status(418)").size(), 2u);
  EXPECT_NE(log.Matching("Status(418)")[1].find("Cloud access error! count:2Status(418)"), std::string::npos);

  for (const AnsiString& line : log.Lines()) EXPECT_EQ(line.find("SEEKRIT"), std::string::npos) << line;
}

// A destination that takes nothing: the transfer stops and the caller gets the exception.
class FullStream : public LMemoryStream {
 public:
  uint32_t Write(const void*, uint32_t) override { return 0; }
};

TEST_F(HttpClientPeer, AShortWriteStopsTheTransferWithAnException) {
  FullStream full;
  LHttpClient client(http + "/small.txt");
  try {
    client.GetStream(&full, u"");
    FAIL() << "no exception";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "To write flow data error!");
  }
}

}  // namespace
