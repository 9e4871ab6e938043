// The OSS client against the OSS fake of tests/fakes/oss_fake.py, which recomputes both signature
// forms with its own code and refuses mismatches. peer_oss_client.sh starts it once and runs these
// tests with its address and the account in the environment; run alone, they skip.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <vector>

#include "PeerTestSupport.h"
#include "SysUtils/GenerateHash.h"
#include "SysUtils/MemoryStream.h"
#include "WebService/HttpClient.h"
#include "WebService/OSSClient.h"

namespace {

class RecordedProgress : public LObjProgressNotifyEvent {
 public:
  void OnProgress(int32_t percent) override { calls.push_back(percent); }
  std::vector<int32_t> calls;
};

std::string Bytes(uint64_t size, int seed) {
  std::string data(size, '\0');
  for (uint64_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 31 + seed) % 253);
  return data;
}

std::string Body(LMemoryStream& stream) { return std::string(reinterpret_cast<const char*>(stream.Memory()), stream.GetSize()); }

class OSSClientPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Env("OSS_PEER_READY").empty()) GTEST_SKIP() << "needs the fake of peer_oss_client.sh";
    host = Env("OSS_BUCKET") + "." + Env("OSS_DOMAIN");
    LHttpClient::SetCaFile(Env("OSS_CA"));
    LHttpClient::SetConnectTo(host + ":443:127.0.0.1:" + Env("OSS_PORT"));
    previous_ = SetLogSink(&log);
    Control("reset");
    client = std::make_unique<LOSSClient>(Env("OSS_DOMAIN"), Env("OSS_BUCKET"), Env("OSS_KEY_ID"), Env("OSS_SECRET"));
  }
  void TearDown() override {
    if (Env("OSS_PEER_READY").empty()) return;
    SetLogSink(previous_);
    // Nothing secret ever reaches the log: neither the secret, nor a signature, nor a signed URL.
    for (const AnsiString& line : log.Lines()) {
      EXPECT_EQ(line.find(Env("OSS_SECRET")), std::string::npos) << line;
      EXPECT_EQ(line.find("OSS " + Env("OSS_KEY_ID") + ":"), std::string::npos) << line;
      const size_t signature = line.find("Signature=");
      if (signature != std::string::npos) {
        EXPECT_EQ(line.substr(signature, 13), "Signature=***") << line;
      }
    }
    LHttpClient::SetConnectTo("");
    LHttpClient::SetCaFile("");
  }

  // Steers the fake (no signature needed under /__fake/); returns the answer.
  std::string Control(const char* what, const WideString& query = WideString()) {
    LHttpClient http("https://" + host + "/__fake/" + what);
    if (AnsiString(what) == "log") return AnsiString(http.Get(query));
    LMemoryStream none;
    return http.PostStream(WideString(), &none).empty() ? "" : "ok";
  }
  std::vector<std::string> Requests(const std::string& containing) {
    std::vector<std::string> found;
    std::istringstream lines(Control("log"));
    for (std::string line; std::getline(lines, line);)
      if (line.find(containing) != std::string::npos) found.push_back(line);
    return found;
  }
  void Seed(const std::string& key, uint64_t size, const std::string& mtime = "", int count = 0) {
    LHttpClient http("https://" + std::string(host) + "/__fake/seed?key=" + key + "&size=" + std::to_string(size) + (mtime.empty() ? "" : "&mtime=" + mtime) +
                     "&count=" + std::to_string(count));
    LMemoryStream none;
    ASSERT_FALSE(http.PostStream(WideString(), &none).empty());
  }

  // The next object GET sends its head and then nothing.
  // The next `times` object GETs stall.
  void Stall(int times = 1) {
    LHttpClient steer("https://" + host + "/__fake/stall?seconds=120&times=" + AnsiString(std::to_string(times)));
    LMemoryStream none;
    ASSERT_FALSE(steer.PostStream(WideString(), &none).empty());
  }

  AnsiString host;
  CaptureSink log;
  std::unique_ptr<LOSSClient> client;

 private:
  LLogSink* previous_ = nullptr;
};

TEST_F(OSSClientPeer, StreamsUpToTheBufferSizeGoUpInOnePutThenTheExistenceCheck) {
  const std::string data = Bytes(LOSSClient::kBufferSize, 1);
  LMemoryStream stream;
  stream.Write(data.data(), static_cast<uint32_t>(data.size()));  // positioned at its end: the upload starts from 0 anyway
  RecordedProgress progress;
  ASSERT_TRUE(client->PutStream(u"1/2/3/4/single.dcm", &stream, &progress));
  EXPECT_EQ(progress.calls, (std::vector<int32_t>{0, 100}));
  const auto requests = Requests("single.dcm");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0], "PUT /1/2/3/4/single.dcm");
  EXPECT_EQ(requests[1], "HEAD /1/2/3/4/single.dcm");
  EXPECT_TRUE(client->FileExists(u"1/2/3/4/single.dcm"));
  EXPECT_FALSE(client->FileExists(u"1/2/3/4/missing.dcm"));

  LMemoryStream back;
  back.Write(AnsiString(std::string(LOSSClient::kBufferSize + 10, 'x')));  // longer than the object
  ASSERT_TRUE(client->GetStream(u"1/2/3/4/single.dcm", &back, nullptr));
  EXPECT_TRUE(Body(back) == data);

  // Metadata by URL-signed HEAD.
  WideString etag, md5, modified;
  uint64_t length = 0;
  ASSERT_TRUE(client->GetMD5(u"1/2/3/4/single.dcm", etag));
  EXPECT_EQ(AnsiString(etag), "\"" + GenerateHashString(data.data(), data.size(), 16) + "\"");
  ASSERT_TRUE(client->GetFileInfo(u"1/2/3/4/single.dcm", md5, length, modified));
  EXPECT_EQ(AnsiString(md5), GenerateHashString(data.data(), data.size(), kHashBase64));
  EXPECT_EQ(length, data.size());
  EXPECT_FALSE(modified.empty());
  EXPECT_FALSE(client->GetMD5(u"nothing/here", etag));
  EXPECT_EQ(client->ErrorCode(), 2);
}

TEST_F(OSSClientPeer, OneByteMoreGoesUpIn21PartsWithTheProgressSequence) {
  const std::string data = Bytes(LOSSClient::kBufferSize + 1, 2);
  LMemoryStream stream;
  stream.Write(data.data(), static_cast<uint32_t>(data.size()));
  RecordedProgress progress;
  ASSERT_TRUE(client->PutStream(u"a/b/multi.dcm", &stream, &progress));
  EXPECT_EQ(progress.calls, (std::vector<int32_t>{0, 4, 9, 14, 19, 23, 28, 33, 38, 42, 47, 52, 57, 61, 66, 71, 76, 80, 85, 90, 95, 99, 100}));
  EXPECT_EQ(Requests("?uploads").size(), 1u);
  EXPECT_EQ(Requests("partNumber=").size(), 21u);
  EXPECT_EQ(Requests("POST /a/b/multi.dcm?uploadId=").size(), 1u);

  LMemoryStream back;
  ASSERT_TRUE(client->GetStream(u"a/b/multi.dcm", &back, nullptr));
  EXPECT_TRUE(Body(back) == data);
  WideString md5, modified;
  uint64_t length = 0;
  ASSERT_TRUE(client->GetFileInfo(u"a/b/multi.dcm", md5, length, modified));
  EXPECT_TRUE(md5.empty());  // multipart objects carry no Content-MD5
  EXPECT_EQ(length, data.size());

  // Files downloaded replace their target only when complete.
  const std::string path = Env("PEER_SCRATCH") + "/multi.bin";
  std::ofstream(path) << "old";
  EXPECT_FALSE(client->GetFile(u"a/b/none.dcm", WideString(AnsiString(path)), nullptr));
  EXPECT_EQ(FileText(path), "old");
  EXPECT_EQ(client->ErrorCode(), 1);
  EXPECT_EQ(client->ErrorStr(), "The specified key does not exist.,code:NoSuchKey");
  ASSERT_TRUE(client->GetFile(u"a/b/multi.dcm", WideString(AnsiString(path)), nullptr));
  EXPECT_TRUE(FileText(path) == data);
}

TEST_F(OSSClientPeer, ARefusedPartIsRetriedThenTheUploadIsAborted) {
  LHttpClient fail("https://" + host + "/__fake/fail-part?number=5&status=400&code=InvalidPart&message=part%20refused");
  LMemoryStream none;
  ASSERT_FALSE(fail.PostStream(WideString(), &none).empty());

  const std::string path = Env("PEER_SCRATCH") + "/eight-parts.bin";
  std::ofstream(path, std::ios::binary) << Bytes(8 * LOSSClient::kPartSize, 3);
  EXPECT_FALSE(client->PutFile(u"x/eight.dcm", WideString(AnsiString(path)), nullptr));
  EXPECT_EQ(client->ErrorCode(), 1);
  EXPECT_EQ(client->ErrorStr(), "part refused,code:InvalidPart");
  EXPECT_EQ(Requests("partNumber=5&").size(), static_cast<size_t>(LOSSClient::kPartTries));
  EXPECT_EQ(Requests("partNumber=6&").size(), 0u);
  EXPECT_EQ(Requests("DELETE /x/eight.dcm?uploadId=").size(), 1u);
  EXPECT_FALSE(client->FileExists(u"x/eight.dcm"));
}

TEST_F(OSSClientPeer, AnEmptyFileIsStoredAsAnEmptyObject) {
  const std::string path = Env("PEER_SCRATCH") + "/empty.bin";
  std::ofstream(path, std::ios::binary).flush();
  ASSERT_TRUE(client->PutFile(u"e/empty.dcm", WideString(AnsiString(path)), nullptr));
  WideString md5, modified;
  uint64_t length = 7;
  ASSERT_TRUE(client->GetFileInfo(u"e/empty.dcm", md5, length, modified));
  EXPECT_EQ(length, 0u);
  EXPECT_FALSE(client->PutFile(u"e/none.dcm", u"/no/such/file", nullptr));
}

TEST_F(OSSClientPeer, PartWiseDownloadLearnsTheSizeAndFetchesExactRanges) {
  Seed("dl/five.bin", 5000000);
  LMemoryStream out;
  client->InitiateMultipartDownload("dl/five.bin", 0, 0);
  EXPECT_EQ(client->Download(&out), 2);
  EXPECT_EQ(client->GetFileSize(), 5000000);
  EXPECT_EQ(client->GetPartCount(), 3);
  EXPECT_EQ(client->Download(&out), 1);
  EXPECT_EQ(client->Download(&out), 0);
  std::string expected(5000000, '\0');
  for (size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<char>(i % 251);
  EXPECT_TRUE(Body(out) == expected);
  const auto ranges = Requests("GET /dl%2Ffive.bin?");
  EXPECT_EQ(ranges.size(), 3u);
  // Past the end the service refuses the range.
  EXPECT_EQ(client->Download(&out), -1);
  EXPECT_EQ(client->ErrorCode(), 2);
  EXPECT_EQ(client->ErrorStr(), "The requested range cannot be satisfied");

  // A URL from GetWebUrl is fetched as it is.
  LMemoryStream viaUrl;
  client->InitiateMultipartDownload(AnsiString(client->GetWebUrl(WideString(Env("OSS_DOMAIN")), u"dl/five.bin", 60)), 0, 0);
  while (client->Download(&viaUrl) > 0) {
  }
  EXPECT_TRUE(Body(viaUrl) == expected);
}

TEST_F(OSSClientPeer, ListingsFollowEveryPageAndShiftTheTimes) {
  Seed("study/", 0, "", 1205);
  Seed("study/stamp.dcm", 10, "2024-03-01T16:30:00.000Z");
  Seed("study/folder/", 0);
  Seed("study/sub/deep.dcm", 5);
  Seed("study/sub/deep.dcm.bak", 5);
  Seed("study/sub/UPPER.DCM", 5);
  Seed("study/sub/zero.dcm", 0);
  Seed("other/x.dcm", 5);

  LStringList names, md5s;
  LVector<uint64_t> sizes;
  LVector<LDateTime> times;
  ASSERT_TRUE(client->GetFiletList(u"study", names, sizes, times, md5s, true));
  EXPECT_EQ(names.Count(), 1205u + 1 + 4);  // the folder placeholder is skipped
  EXPECT_GE(Requests("marker=").size(), 1u);
  const int32_t stamp = names.IndexOf(u"study/stamp.dcm");
  ASSERT_GE(stamp, 0);
  EXPECT_EQ(times[stamp].ToString(), u"2024-03-02 00:30:00");
  EXPECT_EQ(sizes[stamp], 10u);
  EXPECT_EQ(md5s[stamp].size(), 32u);
  EXPECT_GE(names.IndexOf(u"study/sub/deep.dcm"), 0);

  LStringList found;
  client->SearchDir(u"study/sub/", u"dcm", found);
  EXPECT_EQ(found.Count(), 2u);  // deep.dcm and deep.dcm.bak; not UPPER.DCM, not the empty object
  LStringList all;
  client->SearchDir(u"study/", u"dcm", all);
  EXPECT_EQ(all.Count(), 1205u + 1 + 2);
}

TEST_F(OSSClientPeer, AWebUrlIsFetchedByCurlAndATamperedOneIsRefused) {
  const std::string data = Bytes(1000, 4);
  LMemoryStream stream;
  stream.Write(data.data(), static_cast<uint32_t>(data.size()));
  ASSERT_TRUE(client->PutStream(u"web/page one.dcm", &stream, nullptr));
  const std::string url = AnsiString(client->GetWebUrl(WideString(Env("OSS_DOMAIN")), u"web/page one.dcm", 600));
  EXPECT_NE(url.find("https://" + host + "/web%2Fpage%20one.dcm?OSSAccessKeyId=" + Env("OSS_KEY_ID") + "&Expires="), std::string::npos) << url;
  const std::string out = Env("PEER_SCRATCH") + "/web.bin";
  const std::string curl = "curl -sf --cacert " + Env("OSS_CA") + " --connect-to " + host + ":443:127.0.0.1:" + Env("OSS_PORT") + " -o " + AnsiString(out) + " '";
  ASSERT_EQ(std::system((curl + url + "'").c_str()), 0);
  EXPECT_TRUE(FileText(out) == data);
  std::string tampered = url;
  tampered.replace(tampered.find("Expires=") + 8, 1, "9");
  EXPECT_NE(std::system((curl + tampered + "'").c_str()), 0);

  LOSSClient wrong(Env("OSS_DOMAIN"), Env("OSS_BUCKET"), Env("OSS_KEY_ID"), "not-the-secret");
  EXPECT_FALSE(wrong.PutStream(u"web/wrong.dcm", &stream, nullptr));
  EXPECT_EQ(wrong.ErrorCode(), kObjErrorRefused);  // the same keys are refused on every try
  EXPECT_NE(wrong.ErrorStr().find("code:SignatureDoesNotMatch"), std::string::npos);
}

// A bucket addressed through another region's endpoint: the refusal names the endpoint the store
// gives, which is what the clinic has to set.
TEST_F(OSSClientPeer, ABucketOfAnotherRegionIsRefusedWithItsEndpoint) {
  const auto elsewhere = [this](const std::string& endpoint) {
    LHttpClient http("https://" + host + "/__fake/elsewhere?endpoint=" + AnsiString(endpoint));
    LMemoryStream none;
    http.PostStream(WideString(), &none);
  };
  elsewhere("oss-cn-shenzhen-finance-1-internal.aliyuncs.com");
  LMemoryStream stream;
  stream.Write("x", 1);
  EXPECT_FALSE(client->PutStream(u"region/one.dcm", &stream, nullptr));
  elsewhere("");
  EXPECT_EQ(client->ErrorCode(), kObjErrorRefused);
  EXPECT_NE(client->ErrorStr().find("(endpoint oss-cn-shenzhen-finance-1-internal.aliyuncs.com),code:AccessDenied"),
            std::string::npos)
      << client->ErrorStr();
}

}  // namespace

// An object transfer has no limit on its whole length, only on stalls: one that stops moving fails
// after the (scaled) stall limit, and its error text gives the network's reason, not a status the
// service never sent.
TEST_F(OSSClientPeer, AStalledDownloadFailsWithTheNetworksReason) {
  Seed("stalled.bin", 4096);
  // A stall is ridden out by another attempt; one that lasts through every attempt fails.
  Stall(LOSSClient::kGetAttempts);
  LMemoryStream out;
  EXPECT_FALSE(client->GetStream(u"stalled.bin", &out, nullptr));
  EXPECT_EQ(client->ErrorStr().find("Internal Server Error"), std::string::npos) << client->ErrorStr().c_str();
  EXPECT_NE(client->ErrorStr().find("Timeout"), std::string::npos) << client->ErrorStr().c_str();
  // Moving again, the same object comes down whole.
  EXPECT_TRUE(client->GetStream(u"stalled.bin", &out, nullptr));
  EXPECT_EQ(out.GetSize(), 4096u);
}

// A part download that stalled for longer than the retry window is still tried again: the window
// opens when an attempt has failed, not when the first one began.
TEST_F(OSSClientPeer, AStalledPartIsFetchedAgain) {
  Seed("parts.bin", 3u << 20);
  Stall();
  client->InitiateMultipartDownload(AnsiString("parts.bin"), 3u << 20, 0);
  LMemoryStream out;
  EXPECT_EQ(client->Download(&out), 1);
  EXPECT_EQ(out.GetSize(), 2u << 20);
}
