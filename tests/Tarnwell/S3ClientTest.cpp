// The client's rules that need no store: which failures are worth another attempt, which keys are
// refused before anything is sent, and what a failure line says.
#include "S3Client.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "S3Failure.h"

using namespace tarnwell;

namespace {

Response Answer(long status, const std::string& body = "", int curlCode = 0, const std::string& transport = "") {
  Response r;
  r.status = status;
  r.body = body;
  r.curlCode = curlCode;
  r.transportError = transport;
  return r;
}

}  // namespace

TEST(S3ClientTest, OnlyPassingFailuresAreRetried) {
  const struct {
    Response response;
    bool transient;
  } cases[] = {
      {Answer(503), true},
      {Answer(500), true},
      {Answer(429), true},
      {Answer(400, "<Error><Code>RequestTimeout</Code></Error>"), true},
      {Answer(0, "", CURLE_PARTIAL_FILE, "Transferred a partial file"), true},
      {Answer(0, "", CURLE_OPERATION_TIMEDOUT, "Operation too slow"), true},
      {Answer(0, "", CURLE_COULDNT_CONNECT, "Couldn't connect to server"), true},
      {Answer(404), false},
      {Answer(403), false},
      {Answer(400, "<Error><Code>InvalidArgument</Code></Error>"), false},
      {Answer(200), false},
      {Answer(0, "", CURLE_PEER_FAILED_VERIFICATION, "SSL certificate problem"), false},
      {Answer(200, "", CURLE_WRITE_ERROR, "Failed writing received data"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.response.status);
    SCOPED_TRACE(c.response.transportError);
    EXPECT_EQ(c.response.Transient(), c.transient);
  }
}

TEST(S3ClientTest, FailureLinesSayWhy) {
  EXPECT_EQ(FailureReason(Answer(0, "", CURLE_PEER_FAILED_VERIFICATION, "SSL peer certificate was not OK")),
            "TLS: SSL peer certificate was not OK");
  EXPECT_EQ(FailureReason(Answer(0, "", CURLE_OPERATION_TIMEDOUT, "Operation too slow")), "time-out: Operation too slow");
  EXPECT_EQ(FailureReason(Answer(404, "<Error><Code>NoSuchBucket</Code><Message>The specified bucket does not exist"
                                      "</Message></Error>")),
            "missing bucket: HTTP 404 NoSuchBucket (The specified bucket does not exist)");
  EXPECT_EQ(FailureReason(Answer(403, "<Error><Code>InvalidAccessKeyId</Code></Error>")),
            "access refused (keys, clock or bucket policy): HTTP 403 InvalidAccessKeyId");
  EXPECT_EQ(FailureReason(Answer(503)), "store unavailable: HTTP 503");
}

// libcurl would fold "x/../../other-bucket/k" into another object's path after signing, and a
// server may do the same: such keys never leave the client.
TEST(S3ClientTest, DotComponentsAreRefusedBeforeSending) {
  S3Client client("http://127.0.0.1:1", "bucket", "AK", "SK");
  for (const char* key : {"x/../../other-bucket/k", "..", "./k", "a/./b", "a/..", ""}) {
    SCOPED_TRACE(key);
    EXPECT_FALSE(client.PutObject(key, "x", 1, nullptr));
    EXPECT_EQ(client.ErrorCode(), 2);
    EXPECT_FALSE(client.FileExists(key));
    EXPECT_EQ(client.ErrorCode(), 2);
    EXPECT_EQ(client.PresignedUrl(key, 60), "");
  }
  // Dots inside a name are ordinary.
  EXPECT_NE(client.PresignedUrl("a/..b/c..d/.e", 60), "");
}
