#include "SigV4Signer.h"

#include <gtest/gtest.h>

#include "Endpoint.h"
#include "S3Xml.h"

using namespace tarnwell;

// The GET-with-range example of the S3 Signature Version 4 documentation.
TEST(SigV4SignerTest, DocumentedGetObjectExample) {
  SignInput input;
  input.method = "GET";
  input.path = "/test.txt";
  input.payloadHash = kEmptySha256;
  input.amzDate = "20130524T000000Z";
  input.headers = {{"Host", "examplebucket.s3.amazonaws.com"},
                   {"Range", "bytes=0-9"},
                   {"x-amz-content-sha256", kEmptySha256},
                   {"x-amz-date", "20130524T000000Z"}};
  const Credentials credentials{"AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", "us-east-1"};
  const Signature s = Sign(input, credentials);
  EXPECT_EQ(s.signedHeaders, "host;range;x-amz-content-sha256;x-amz-date");
  EXPECT_EQ(s.signature, "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41");
  EXPECT_EQ(AuthorizationHeader(s, credentials),
            "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request, "
            "SignedHeaders=host;range;x-amz-content-sha256;x-amz-date, "
            "Signature=f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41");
}

TEST(SigV4SignerTest, EncodingAndQueryOrder) {
  EXPECT_EQ(UriEncode("a b/c+d~\xC3\xA9", true), "a%20b/c%2Bd~%C3%A9");  // "é" in UTF-8
  EXPECT_EQ(UriEncode("a/b", false), "a%2Fb");
  EXPECT_EQ(CanonicalQuery({{"uploadId", "x/y"}, {"partNumber", "2"}, {"uploads", ""}}),
            "partNumber=2&uploadId=x%2Fy&uploads=");
}

TEST(EndpointTest, AddressingAndRegion) {
  const struct {
    const char* domain;
    const char* bucket;
    bool ok;
    const char* url;
    const char* region;
  } cases[] = {
      {"http://127.0.0.1:4568", "dicom-test", true, "http://127.0.0.1:4568/dicom-test/a%20b/c.dcm", "us-east-1"},
      {"127.0.0.1:4568/", "b1b", true, "https://127.0.0.1:4568/b1b/a%20b/c.dcm", "us-east-1"},
      {"http://localhost:80", "dicom", true, "http://localhost/dicom/a%20b/c.dcm", "us-east-1"},
      {"s3.eu-central-1.amazonaws.com", "clinic", true, "https://clinic.s3.eu-central-1.amazonaws.com/a%20b/c.dcm",
       "eu-central-1"},
      {"https://s3-ap-east-1.amazonaws.com:443", "Clinic_Bucket", true,
       "https://s3-ap-east-1.amazonaws.com/Clinic_Bucket/a%20b/c.dcm", "ap-east-1"},
      {"http://[::1]:9000", "bucket", true, "http://[::1]:9000/bucket/a%20b/c.dcm", "us-east-1"},
      {"ftp://127.0.0.1", "b", false, "", ""},
      {"", "b", false, "", ""},
      {"127.0.0.1", "", false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.domain);
    Endpoint e;
    ASSERT_EQ(ParseEndpoint(c.domain, c.bucket, e), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(e.Url(e.Path("a b/c.dcm"), ""), c.url);
    EXPECT_EQ(e.region, c.region);
  }
}

TEST(S3XmlTest, ElementsAndEntities) {
  const std::string xml =
      "<?xml version=\"1.0\"?><ListBucketResult><IsTruncated>true</IsTruncated>"
      "<Contents><Key>a&amp;b &lt;1&gt; &#x4E2D;&#25991;</Key><Size>5</Size></Contents>"
      "<Contents><Key>c</Key><Size>7</Size></Contents><KeyCount>2</KeyCount><Empty/></ListBucketResult>";
  const auto contents = XmlAll(xml, "Contents");
  ASSERT_EQ(contents.size(), 2u);
  EXPECT_EQ(XmlFirst(contents[0], "Key"), "a&b <1> \xE4\xB8\xAD\xE6\x96\x87");
  EXPECT_EQ(XmlFirst(contents[1], "Size"), "7");
  EXPECT_EQ(XmlFirst(xml, "Key"), "a&b <1> \xE4\xB8\xAD\xE6\x96\x87");  // not KeyCount
  EXPECT_EQ(XmlFirst(xml, "IsTruncated"), "true");
  EXPECT_EQ(XmlFirst(xml, "Missing"), "");
  EXPECT_EQ(XmlAll(xml, "Empty").size(), 1u);
  EXPECT_EQ(XmlEscape("\"a\"&<b>"), "&quot;a&quot;&amp;&lt;b&gt;");
  EXPECT_EQ(XmlFirst("<a>unterminated", "a"), "");
  // A key whose own text looks like an entity is unescaped once, not twice.
  const auto literal = XmlAll("<Contents><Key>x&amp;amp;y&amp;lt;</Key></Contents>", "Contents");
  ASSERT_EQ(literal.size(), 1u);
  EXPECT_EQ(XmlFirst(literal[0], "Key"), "x&amp;y&lt;");
}
