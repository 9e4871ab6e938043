// The header signature of the OSS client is the HMAC-SHA1 scheme that S3 calls version 2, with its
// own prefix and header family. s3rver checks that scheme independently (with "AWS" and x-amz-
// headers): peer_oss_signer.sh runs the OSSSignerS3rver tests against it; run alone, they skip.
#include <gtest/gtest.h>

#include <ctime>

#include "../../WebService/OSSSigner.h"
#include "PeerTestSupport.h"
#include "SysUtils/MemoryStream.h"
#include "WebService/HttpClient.h"

namespace {

TEST(OSSSigner, DatesAndKeyPathsHaveTheirWireForms) {
  EXPECT_EQ(oss_sign::HttpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(oss_sign::EncodeKeyPath("1/2/a b+c%.dcm"), "1/2/a%20b%2Bc%25.dcm");
  EXPECT_EQ(oss_sign::EncodeKeyPath("\xE4\xB8\xAD"), "%E4%B8%AD");
  EXPECT_EQ(oss_sign::StringToSign("PUT", "md5", "text/plain", "D", {{"X-Oss-Meta-B", "2"}, {"x-oss-a", "1"}}, "/b/k?uploads"),
            "PUT\nmd5\ntext/plain\nD\nx-oss-a:1\nx-oss-meta-b:2\n/b/k?uploads");
}

// One request of the S3 form of the scheme (the date travels in x-amz-date, as s3rver wants it).
bool SignedRequest(const AnsiString& verb, const AnsiString& key, const AnsiString& secret, LMemoryStream* body) {
  const AnsiString date = oss_sign::HttpDate(std::time(nullptr));
  const AnsiString signature = oss_sign::Signature(secret, oss_sign::StringToSign(verb, "", "", "", {{"x-amz-date", date}}, "/dicom-test/" + key));
  LHttpClient http(Env("S3_ENDPOINT") + "/dicom-test/" + key);
  http.InsertAdditionalHeader(u"x-amz-date", WideString(date));
  http.InsertAdditionalHeader(u"Authorization", WideString("AWS S3RVER:" + signature));
  return verb == "PUT" ? http.PutStream(body, u"") : http.GetStream(body, u"");
}

TEST(OSSSignerS3rver, HeaderSignaturesPassAnIndependentCheck) {
  if (Env("S3_ENDPOINT").empty()) GTEST_SKIP() << "needs the s3rver of peer_oss_signer.sh";
  LMemoryStream body;
  body.Write(AnsiString("signed bytes"));
  EXPECT_TRUE(SignedRequest("PUT", "1/2/signed-object.dcm", "S3RVER", &body));
  LMemoryStream back;
  EXPECT_TRUE(SignedRequest("GET", "1/2/signed-object.dcm", "S3RVER", &back));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(back.Memory()), back.GetSize()), "signed bytes");
  LMemoryStream refused;
  EXPECT_FALSE(SignedRequest("GET", "1/2/signed-object.dcm", "not-the-secret", &refused));
}

}  // namespace
