/*
 * Checks how an account record picks its storage backend, validates itself and hands out a client.
 * A record is filled in as a plain LObjParam, and LObjStorageParam::Create either throws naming
 * the missing field or returns a validated copy. That copy makes its client from ObjType when
 * first asked and forwards stream calls to it. The type also decides how a key is turned into a
 * cloud path. Tests of the debug backend share a process-wide folder, which has to be set before
 * the client stores anything.
 */
#include "WebService/ObjStorageParam.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "TempFolder.h"
#include "CapturingLogSink.h"
#include "SysUtils/MemoryStream.h"
#include "ThrownText.h"
#include "WebService/AWSS3Client.h"
#include "WebService/DebugClient.h"
#include "WebService/DebugFolder.h"

namespace {

// Every field that Create insists on is filled, so a test can blank one and know which caused the
// failure. The domain is a loopback address.
LObjParam Account(const char16_t* type) {
  LObjParam p;
  p.AccessKey = u"AK";
  p.AccessSecret = u"SK";
  p.Bucket = u"bucket";
  p.Domain = u"http://127.0.0.1:1";
  p.ObjType = type;
  return p;
}

}  // namespace

// The match ignores case. "S3-" counts as a prefix, even with nothing after it, while "AWSS3" must
// be the whole type: "AWSS3X" and a plain "S3" both fall through to OSS, as does an empty type.
TEST(ObjStorageParamTest, BackendByType) {
  const struct {
    const char16_t* type;
    LObjBackend backend;
  } cases[] = {
      {u"s3-minio", LObjBackend::S3}, {u"awss3", LObjBackend::S3},   {u"AWSS3", LObjBackend::S3},
      {u"S3-", LObjBackend::S3},      {u"AWSS3X", LObjBackend::OSS}, {u"S3", LObjBackend::OSS},
      {u"Debug", LObjBackend::Debug}, {u"", LObjBackend::OSS},       {u"OSS", LObjBackend::OSS},
  };
  for (const auto& c : cases) EXPECT_EQ(ObjBackendOfType(c.type), c.backend) << WideString(c.type).ToUtf8();
}

TEST(ObjStorageParamTest, ValidatingCopy) {
  LObjParam missing = Account(u"OSS");
  missing.AccessKey.clear();
  missing.Bucket.clear();
  // With two fields empty the message names AccessKey, so it is checked before Bucket.
  EXPECT_EQ(ThrownText([&] { LObjStorageParam::Create(missing); }), "AccessKey == NULL");
  const struct {
    WideString LObjParam::*field;
    const char* text;
  } fields[] = {{&LObjParam::AccessSecret, "AccessSecret == NULL"},
                {&LObjParam::Bucket, "Bucket == NULL"},
                {&LObjParam::Domain, "Domain == NULL"}};
  for (const auto& f : fields) {
    LObjParam p = Account(u"S3-x");
    p.*f.field = u"";
    EXPECT_EQ(ThrownText([&] { LObjStorageParam::Create(p); }), f.text);
  }
  // A debug record passes with no account fields at all.
  LObjParam debug;
  debug.ObjType = u"debug";
  EXPECT_NO_THROW(LObjStorageParam::Create(debug));

  LObjParam local = Account(u"AWSS3");
  local.LocalPath = u"/data/x  ";
  // Trailing spaces are cut before the slash is added; a path that already ends in a slash does
  // not get a second one.
  EXPECT_EQ(LObjStorageParam::Create(local)->LocalPath, u"/data/x/");
  local.LocalPath = u"/data/y/";
  EXPECT_EQ(LObjStorageParam::Create(local)->LocalPath, u"/data/y/");
}

TEST(ObjStorageParamTest, ClientsAreMadeOncePerRecordForTheirType) {
  TempFolder temp;
  SetDebugFolder(temp.Wide(""));
  auto s3 = LObjStorageParam::Create(Account(u"s3-minio"));
  LObjClient* client = s3->GetClient();
  EXPECT_NE(dynamic_cast<LAWSS3Client*>(client), nullptr);
  // The type is read when the client is made, so a later change must leave the same pointer in
  // place.
  s3->ObjType = u"DEBUG";  // no effect on the existing client
  EXPECT_EQ(s3->GetClient(), client);

  auto one = LObjStorageParam::Create(Account(u"Debug"));
  auto two = LObjStorageParam::Create(Account(u"Debug"));
  EXPECT_NE(dynamic_cast<LDebugClient*>(one->GetClient()), nullptr);
  EXPECT_NE(one->GetClient(), two->GetClient());
  LMemoryStream data;
  data.Write(AnsiString("bytes"));
  ASSERT_TRUE(one->PutStream(one->GetCloudPath(u"s/x.dcm"), &data, nullptr));
  // Destroying the first record must not touch the second's client. The object outlives the record
  // that wrote it because both debug clients work on the same folder.
  one.reset();
  EXPECT_TRUE(two->FileExists(u"s/x.dcm"));  // the other record's client is intact
  LMemoryStream back;
  EXPECT_TRUE(two->GetStream(u"s/x.dcm", &back, nullptr));
  EXPECT_EQ(back.GetSize(), 5u);
  SetDebugFolder(u"");
}

// A debug record returns the key unchanged, backslash included; an S3 record puts four numeric
// folders in front of it.
TEST(ObjStorageParamTest, KeysFollowTheRecordsType) {
  EXPECT_EQ(LObjStorageParam::Create(Account(u"debug"))->GetCloudPath(u"abc\\def.dcm"), u"abc\\def.dcm");
  EXPECT_EQ(LObjStorageParam::Create(Account(u"AWSS3"))->GetCloudPath(u"abc/def.dcm"), u"33/49/0/43/abc/def.dcm");
}

// Each call reports failure by returning false, not by throwing, and the reason is found in the
// log.
TEST(ObjStorageParamTest, OssChoiceFailsClearlyWhileItsClientIsMissing) {
  CapturingLogSink log;
  auto oss = LObjStorageParam::Create(Account(u"OSS"));
  LMemoryStream data;
  EXPECT_FALSE(oss->PutStream(u"k", &data, nullptr));
  EXPECT_FALSE(oss->GetStream(u"k", &data, nullptr));
  EXPECT_FALSE(oss->FileExists(u"k"));
  EXPECT_TRUE(log.Contains(u"OSS client not available"));
}
