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
      {Answer(408), true},
      {Answer(400, "<Error><Code>RequestTimeout</Code></Error>"), true},
      {Answer(0, "", CURLE_PARTIAL_FILE, "Transferred a partial file"), true},
      {Answer(0, "", CURLE_OPERATION_TIMEDOUT, "Operation too slow"), true},
      {Answer(0, "", CURLE_COULDNT_CONNECT, "Couldn't connect to server"), true},
      {Answer(404), false},
      // A request the store does not do (a listing s3rver lacks) is not sent again and again.
      {Answer(501, "<Error><Code>NotImplemented</Code></Error>"), false},
      {Answer(403), false},
      {Answer(400, "<Error><Code>InvalidArgument</Code></Error>"), false},
      {Answer(200), false},
      {Answer(0, "", CURLE_PEER_FAILED_VERIFICATION, "SSL certificate problem"), false},
      // The caller's watch ended it: no attempt repeats a request told to stop.
      {Answer(0, "", CURLE_ABORTED_BY_CALLBACK, "Operation was aborted by an application callback"), false},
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
            "keys refused: HTTP 403 InvalidAccessKeyId");
  EXPECT_EQ(FailureReason(Answer(503)), "store unavailable: HTTP 503");
}

// S3 sends some refusals as 400 or 301: they are refusals by their code, whatever the status, and
// the line says what to mend (a redirect names the region it points to).
TEST(S3ClientTest, RefusalsAreKnownByTheirCodeWhateverTheStatus) {
  Response redirect = Answer(301);
  redirect.headers["x-amz-bucket-region"] = "eu-west-1";
  const struct {
    Response response;
    bool refused;
    const char* reason;
  } cases[] = {
      {Answer(400, "<Error><Code>ExpiredToken</Code></Error>"), true, "session token expired or invalid: HTTP 400 ExpiredToken"},
      {Answer(400, "<Error><Code>InvalidToken</Code></Error>"), true, "session token expired or invalid: HTTP 400 InvalidToken"},
      {Answer(400, "<Error><Code>AuthorizationHeaderMalformed</Code><Region>ap-east-1</Region></Error>"), true,
       "wrong region (the bucket is in ap-east-1): HTTP 400 AuthorizationHeaderMalformed"},
      {Answer(301, "<Error><Code>PermanentRedirect</Code><Endpoint>b.s3.amazonaws.com</Endpoint></Error>"), true,
       "wrong region: HTTP 301 PermanentRedirect"},
      {redirect, true, "wrong region (the bucket is in eu-west-1): HTTP 301"},
      {Answer(403, "<Error><Code>RequestTimeTooSkewed</Code></Error>"), true,
       "clock wrong (this computer's time differs from the store's): HTTP 403 RequestTimeTooSkewed"},
      {Answer(403, "<Error><Code>SignatureDoesNotMatch</Code></Error>"), true, "keys refused: HTTP 403 SignatureDoesNotMatch"},
      {Answer(404, "<Error><Code>NoSuchBucket</Code></Error>"), true, "missing bucket: HTTP 404 NoSuchBucket"},
      {Answer(403), true, "access refused (keys, clock or bucket policy): HTTP 403"},
      {Answer(400, "<Error><Code>RequestTimeout</Code></Error>"), false, "time-out: HTTP 400 RequestTimeout"},
      // Any other 4xx refuses the same request again: it is no outage to ride out.
      {Answer(400, "<Error><Code>InvalidArgument</Code></Error>"), true, "request refused: HTTP 400 InvalidArgument"},
      {Answer(400, "<Error><Code>InvalidBucketName</Code></Error>"), true, "invalid bucket name: HTTP 400 InvalidBucketName"},
      {Answer(405), true, "request refused: HTTP 405"},
      {Answer(408), false, "time-out: HTTP 408"},
      {Answer(429), false, "store busy: HTTP 429"},
      // What concerns one upload is not the account's: the upload starts over.
      {Answer(404, "<Error><Code>NoSuchUpload</Code></Error>"), false, "missing object or bucket: HTTP 404 NoSuchUpload"},
      {Answer(400, "<Error><Code>EntityTooSmall</Code></Error>"), false, "request refused: HTTP 400 EntityTooSmall"},
      {Answer(503, "<Error><Code>SlowDown</Code></Error>"), false, "store busy: HTTP 503 SlowDown"},
      {Answer(404, "<Error><Code>NoSuchKey</Code></Error>"), false, "missing object: HTTP 404 NoSuchKey"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    EXPECT_EQ(PermanentRefusal(c.response), c.refused);
    EXPECT_EQ(FailureReason(c.response), c.reason);
  }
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
