// Rules of the OSS client that need no service: part sizes, the endpoint, expiry and the
// rate-limited log.
#include <gtest/gtest.h>

#include <ctime>

#include "PeerTestSupport.h"
#include "WebService/OSSClient.h"

namespace {

// The expected part is the larger of 102400 bytes and the size divided by 10,000, rounded up.
// 1024000000 / 10000 is exactly 102400, so one more byte moves the part to 102401; 2147483648 /
// 10000 = 214748.36 gives 214749.
TEST(OSSClient, PartsGrowSoThatNoObjectNeedsMoreThanTenThousand) {
  const struct {
    uint64_t size;
    uint64_t part;
  } cases[] = {
      {0, 102400}, {2097153, 102400}, {1024000000, 102400}, {1024000001, 102401}, {2147483648ull, 214749}, {48ull << 30, 5153961},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LOSSClient::PartSizeFor(c.size), c.part) << c.size;
    // Rounding the part size down instead would fail here: 1024000001 bytes in parts of 102400
    // need 10,001 parts.
    EXPECT_LE((c.size + c.part - 1) / c.part, LOSSClient::kMaxParts) << c.size;
  }
}

// A bare host gets the scheme added, and an http scheme in capitals is replaced, with the host
// coming back in lower case. A domain that already says https, in whatever case, is kept exactly
// as written.
TEST(OSSClient, EndpointAlwaysSpeaksHttps) {
  const struct {
    const char* domain;
    const char* endpoint;
  } cases[] = {
      {"oss-cn-x.example.com", "https://oss-cn-x.example.com"},
      {"HTTP://Oss.Example.com", "https://oss.example.com"},
      {"HTTPS://Oss.Example.com", "HTTPS://Oss.Example.com"},
  };
  for (const auto& c : cases) EXPECT_EQ(LOSSClient(c.domain, "b", "k", "s").Endpoint(), c.endpoint);
}

TEST(OSSClient, AWebUrlDomainMayCarryItsScheme) {
  LOSSClient client("oss.example.com", "bkt", "id", "secret");
  for (const char16_t* domain : {u"cdn.example.com", u"https://cdn.example.com", u"http://cdn.example.com/"}) {
    const AnsiString url(client.GetWebUrl(domain, u"a/b.dcm", 60));
    // Only the start is compared, up to the question mark: the bucket goes before the host, a
    // trailing slash is dropped and the slash inside the key becomes %2F.
    EXPECT_EQ(url.rfind("https://bkt.cdn.example.com/a%2Fb.dcm?", 0), 0u) << url.c_str();
  }
}

TEST(OSSClient, ExpiryIsAnHourAheadUnlessGiven) {
  const long long now = std::time(nullptr);
  // The tolerance of 2 seconds covers the clock moving on between reading now and the call.
  EXPECT_NEAR(static_cast<double>(LOSSClient::GetExpires(0).ToInt64()), static_cast<double>(now + 3600), 2);
  EXPECT_NEAR(static_cast<double>(LOSSClient::GetExpires(600).ToInt64()), static_cast<double>(now + 600), 2);
}

TEST(OSSClient, OperationsWithoutTheirStateAnswerWithoutRequests) {
  CaptureSink log;
  LLogSink* previous = SetLogSink(&log);
  LOSSClient client("d.invalid", "b", "", "s");
  EXPECT_TRUE(client.UploadPart(1, nullptr).empty());
  EXPECT_FALSE(client.CompleteMultipartUpload(LStringListA()));
  EXPECT_FALSE(client.AbortMultipartUpload());
  EXPECT_EQ(client.ErrorCode(), 2);
  // An adopted upload: a part needs a stream and a number from 1 to 10,000, a completion a part.
  client.InitiateMultipartUpload("a/b.dcm", "upload-1");
  LMemoryStream part;
  // The numbers just outside the range come with a valid stream, so the number alone causes the
  // refusal; the null stream below comes with a valid number for the same reason.
  for (const int32_t number : {0, 10001}) {
    EXPECT_TRUE(client.UploadPart(number, &part).empty());
    EXPECT_EQ(client.ErrorCode(), 2);
  }
  EXPECT_TRUE(client.UploadPart(1, nullptr).empty());
  EXPECT_EQ(client.ErrorCode(), 2);
  EXPECT_FALSE(client.CompleteMultipartUpload(LStringListA()));
  EXPECT_EQ(client.ErrorCode(), 2);
  EXPECT_TRUE(client.GetWebUrl(u"d.invalid", u"k", 0).empty());
  client.InitiateMultipartDownload("", 0, 0);
  EXPECT_EQ(client.ErrorStr(), "0");
  EXPECT_EQ(client.ErrorCode(), 2);
  LMemoryStream out;
  EXPECT_EQ(client.Download(&out), -1);
  SetLogSink(previous);
  EXPECT_EQ(log.Matching("LOSSClient::AbortMultipartUpload>").size(), 1u);
}

// Twelve equal calls leave ten records, numbered 1 to 10. A different text under the same tag
// starts again at 1, so one noisy failure does not hide another.
TEST(OSSClient, ThrottledRecordsCountTheFirstTenThenPause) {
  CaptureSink log;
  LLogSink* previous = SetLogSink(&log);
  for (int i = 0; i < 12; ++i) LOSSClient::LogThrottled(u"LOSSClient::Test", u"same failure");
  LOSSClient::LogThrottled(u"LOSSClient::Test", u"another failure");
  // The sink is a local, so the previous one goes back before the ASSERT below, which would leave
  // the test early on failure.
  SetLogSink(previous);
  const auto same = log.Matching("same failure");
  ASSERT_EQ(same.size(), 10u);
  EXPECT_EQ(same[0], "LOSSClient::Test>1 | same failure");
  EXPECT_EQ(same[9], "LOSSClient::Test>10 | same failure");
  EXPECT_EQ(log.Matching("LOSSClient::Test>1 | another failure").size(), 1u);
}

}  // namespace
