// The web API client and the cloud parameters against the fake work server (tests/fakes/
// work_server.py, its own cipher and signing code), and the stored-object reader against s3rver.
// Run by peer_work_server.sh, which starts both once and sets WORK_SERVER and S3_ENDPOINT.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "CapturingLogSink.h"
#include "OVGeneral/OVHttpClient.h"
#include "OVGeneral/OVSettings.h"
#include "OVGeneral/OVStorage.h"
#include "SysUtils/CipherKey.h"
#include "SysUtils/MemoryStream.h"
#include "SysUtils/SysConfig.h"
#include "SysUtils/TimeScale.h"
#include "TempFolder.h"
#include "WebService/DebugFolder.h"
#include "WebService/HttpClient.h"
#include "WebService/ObjStorageParam.h"

namespace fs = std::filesystem;

namespace {

// Null when the variable is not set. SetUp skips the test then, and the helpers below build a
// std::string from the result, which needs a non-null pointer.
const char* Server() { return std::getenv("WORK_SERVER"); }

// The requests the fake received since the last Reset.
class FakeLog {
 public:
  // Steers the fake through its control paths; the answer is dropped. These requests do not show
  // up in the fake's log: SetUp sends three after its reset, yet ThePlainForm counts one request.
  static void Control(const std::string& path) {
    LHttpClient http(AnsiString(std::string(Server()) + path));
    http.Get(u"");
  }
  static void Reset() { Control("/reset"); }
  // Takes a snapshot. Requests made afterwards are not in it until Fetch is called again.
  void Fetch() {
    LHttpClient http(AnsiString(std::string(Server()) + "/log"));
    log_.Load(http.Get(u""));
  }
  // The cast lets this const method call Size on the log.
  int32_t Count() const { return const_cast<LJSON&>(log_).Size(); }
  // The pointer from Item is used as it comes, so i must be below Count().
  LJSON& At(int32_t i) { return *log_.Item(i); }
  // Compares the whole path. The query is recorded separately and does not matter here.
  int32_t CountPath(const WideString& path) {
    int32_t n = 0;
    for (int32_t i = 0; i < Count(); ++i) n += At(i).Get("path").GetString() == path;
    return n;
  }

 private:
  LJSON log_;
};

class WorkServerTest : public ::testing::Test {
 protected:
  // The fake keeps running from test to test, so the log, secret, rejection count and cloud answer
  // left by the previous test are all set back here.
  void SetUp() override {
    // The skip leaves SetUp at once and the test body is not run, but TearDown still is.
    if (!Server()) GTEST_SKIP() << "WORK_SERVER not set (run through peer_work_server.sh)";
    fs::create_directories(temp_.Path("lib/Settings"));
    SetDebugFolder(temp_.Wide("debug"));
    LSysConfig::SetModuleFolder(temp_.Wide("lib"));
    // The application secret is cached outside the clients. Without dropping it, the tests that
    // count secret fetches would depend on what ran before them.
    LOVHttpClient::DropAppSecret();
    FakeLog::Reset();
    FakeLog::Control("/control/secret?value=shared-secret-1");
    FakeLog::Control("/control/reject?n=0");
    FakeLog::Control("/control/cloud?answer=complete");
  }
  void TearDown() override {
    // Both folders are settings of the whole process and point into temp_, which is removed with
    // this test.
    SetDebugFolder(u"");
    LSysConfig::SetModuleFolder(u"");
  }
  // A configuration over a fresh module folder with these [server] lines.
  std::unique_ptr<LServiceConfig> Config(const std::string& lines) {
    // Numbered folders (cfg0, cfg1 and so on) let several configurations live side by side in one
    // test without overwriting each other's file. The given lines land directly under [server], so
    // they need no section header, and each should end its own line.
    const std::string name = "cfg" + std::to_string(configs_++);
    fs::create_directories(temp_.Path(name + "/conf"));
    fs::create_directories(temp_.Path(name + "/lib"));
    TempFolder::WriteBytes(temp_.Path(name + "/conf/server.ini"),
                           "[server]\r\nDistributionServer=" + std::string(Server()) + "\r\n" + lines);
    return std::make_unique<LServiceConfig>(temp_.Wide(name + "/lib"));
  }
  // Stores the device's identity as the client expects it, enciphered with the identity key. The
  // device ID chooses the cloud request: an empty one leads to a request by type that carries the
  // three other IDs, any other to a request by device. Call it after SetUp has set the module
  // folder and before asking for cloud parameters.
  void SetDevice(const char* deviceId) {
    LSysConfig software(LSysConfig::kSoftware);
    const LCipherKey key(LOVSettings::Instance().IdentityKey(), 0);
    software.WriteString(u"device", u"deviceID", WideString(key.Encrypt(AnsiString(deviceId))));
    software.WriteString(u"device", u"UserGUID", WideString(key.Encrypt(AnsiString("user-guid-1"))));
    software.WriteString(u"device", u"DentalID", WideString(key.Encrypt(AnsiString("dental-2"))));
    software.WriteString(u"device", u"ClinicID", WideString(key.Encrypt(AnsiString("clinic-3"))));
  }

  TempFolder temp_;
  CapturingLogSink log_;
  int configs_ = 0;
};

}  // namespace

TEST_F(WorkServerTest, ThePlainForm) {
  auto config = Config("Mode=OV\r\n");
  LOVHttpClient client(0, *config);
  LJSON request, answer;
  request.Load(WideString(u"{\"command\":\"/study/plain\",\"name\":\"张三\",\"n\":5}"));
  EXPECT_TRUE(client.Post(request, answer));  // code 0 is the caller's business
  EXPECT_EQ(answer.Get("info").GetString(), u"plain");
  FakeLog fake;
  fake.Fetch();
  ASSERT_EQ(fake.Count(), 1);
  EXPECT_EQ(fake.At(0).Get("path").GetString(), u"/study/plain");
  // The plain form puts everything in the body and leaves the query empty.
  EXPECT_EQ(fake.At(0).Get("query").GetString(), u"");
  EXPECT_EQ(fake.At(0).Get("content_type").GetString(), u"application/json");
  // The body is the request's own text unchanged, so "command" stays in it as well as giving the
  // path.
  EXPECT_EQ(fake.At(0).Get("body").GetString(), request.ToString());
}

TEST_F(WorkServerTest, TheEncipheredForm) {
  auto config = Config("Mode=OV\r\n");
  LOVHttpClient client(0, *config);
  LJSON request, answer;
  request.Load(WideString(u"{\"command\":\"/enc/study\",\"name\":\"李四\"}"));
  ASSERT_TRUE(client.Post_Enc(request, answer));
  EXPECT_EQ(answer.Get("list").Get("name").GetString(), u"李四");
  // The same request and client are used again, now with a router, to compare the two URLs.
  request["router"].SetString(WideString(u"node-7"));
  ASSERT_TRUE(client.Post_Enc(request, answer));
  FakeLog fake;
  fake.Fetch();
  ASSERT_EQ(fake.Count(), 2);
  // x holds the whole request; without a router the URL ends in "&r=".
  EXPECT_TRUE(fake.At(0).Get("query").GetString().rfind(u"x=", 0) == 0);
  EXPECT_TRUE(fake.At(0).Get("query").GetString().Right(3) == u"&r=");
  // The enciphered form sends nothing in the body; the request travels in the query.
  EXPECT_EQ(fake.At(0).Get("body").GetString(), u"");
  // "payload" is the request as the fake read it out of x, so finding the name intact shows that
  // both ciphers agree, also on text beyond ASCII.
  LJSON sent;
  sent.Load(fake.At(0).Get("payload").GetString());
  EXPECT_EQ(sent.Get("name").GetString(), u"李四");
  EXPECT_EQ(fake.At(1).Get("router").GetString(), u"node-7");
}

TEST_F(WorkServerTest, TheSignedFormAndItsSecret) {
  auto config = Config("Mode=OV\r\n");
  for (int i = 0; i < 2; ++i) {
    // A new client on each pass: a single secret fetch for both shows that the secret outlives the
    // client that fetched it.
    LOVHttpClient client(0, *config);
    LJSON request, answer;
    request.Load(WideString(u"{\"command\":\"/getpatbyname\",\"userID\":\"u-1\",\"patName\":\"王五\"}"));
    ASSERT_TRUE(client.Post_Sign(request, answer));
    // Post_Sign writes the access key and the signature into the caller's own request, so they can
    // be read from it after the call.
    EXPECT_EQ(request.Get("accesskey").GetString(), WideString(LOVSettings::Instance().ApplicationId()));
    EXPECT_EQ(request.Get("signature").GetString().size(), 28u);
  }
  FakeLog fake;
  fake.Fetch();
  EXPECT_EQ(fake.CountPath(u"/appsecret/get"), 1);  // fetched once per process
  ASSERT_EQ(fake.CountPath(u"/getpatbyname"), 2);
  // The last entry is the second signed request, the one that used the cached secret.
  LJSON& signedRequest = fake.At(fake.Count() - 1);
  EXPECT_TRUE(signedRequest.Get("signature_ok").GetBool());
  LJSON body;
  body.Load(signedRequest.Get("body").GetString());
  // Values in the order of their names, command, patName, userID, and then the time. The time is
  // taken from the body that was sent, as the test cannot know it beforehand.
  EXPECT_EQ(signedRequest.Get("sign_string").GetString(), u"/getpatbyname王五u-1" + body.Get("date").GetString());
}

TEST_F(WorkServerTest, ARejectedSignatureFetchesTheSecretAgainOnce) {
  auto config = Config("Mode=OV\r\n");
  // One signed request of its own client, as callers make them.
  const auto signedRequest = [&](const char16_t* user, LJSON& answer) {
    // The client ends with each call, so a secret carried from one call to the next must come from
    // the shared cache.
    LOVHttpClient client(0, *config);
    LJSON request;
    request.Load(WideString(u"{\"command\":\"/getpatbyname\",\"userID\":\"") + user + u"\"}");
    return client.Post_Sign(request, answer);
  };
  LJSON answer;
  ASSERT_TRUE(signedRequest(u"u-2", answer));
  // The server's secret changes: the cached one is dropped after the first rejection.
  FakeLog::Control("/control/secret?value=shared-secret-2");
  ASSERT_TRUE(signedRequest(u"u-3", answer));
  FakeLog fake;
  fake.Fetch();
  // Two fetches: one for u-2, one after u-3 was turned down with the old secret.
  EXPECT_EQ(fake.CountPath(u"/appsecret/get"), 2);
  // Three requests: u-2, u-3 rejected, and u-3 repeated with the new secret.
  EXPECT_EQ(fake.CountPath(u"/getpatbyname"), 3);

  // A server that keeps refusing: the first attempt and 30 retries, one more secret fetch.
  FakeLog::Reset();
  // This follows the reset so that the counts below start from zero. 1000 rejections are far more
  // than the 31 attempts, so the server does not give in partway.
  FakeLog::Control("/control/reject?n=1000");
  EXPECT_FALSE(signedRequest(u"u-4", answer));
  // On failure the answer still holds the server's last refusal, so the caller can show the
  // reason.
  EXPECT_EQ(answer.Get("info").GetString(), u"验签失败");
  fake.Fetch();
  EXPECT_EQ(fake.CountPath(u"/getpatbyname"), 31);
  // The first attempt uses the cached secret, its rejection drops it, and the second attempt
  // fetches it. Later rejections reuse that one; otherwise the count would grow with the retries.
  EXPECT_EQ(fake.CountPath(u"/appsecret/get"), 1);
}

// Where the cloud parameters come from depends on the mode: OV reads them from the settings file,
// DEBUG needs none, CBCT and IS ask the work server. Each block below has a configuration of its
// own, as a complete result is cached in it.
TEST_F(WorkServerTest, CloudParametersByMode) {
  {
    auto config = Config("OSSAccessKey=file-AK\r\nOSSAccessSecret=file-SK\r\nOSSBucket=stl\r\nOSSBucketCT=dcm\r\n"
                         "OSSDomain=http://domain\r\nOSSPublic=http://public\r\nOSSType=s3-x\r\n");
    auto block = config->GetOSSParam();  // Mode absent: OV, from the file
    EXPECT_EQ(block->AccessKey, u"file-AK");
    EXPECT_EQ(block->BucketDCM, u"dcm");
    EXPECT_EQ(block->Domain, u"http://domain");
    EXPECT_EQ(block->Public, u"http://public");
    // Compares the pointers, not the contents: the second call must return the very same block.
    EXPECT_EQ(config->GetOSSParam(), block);  // complete: cached
  }
  {
    auto config = Config("Mode=debug\r\n");
    auto block = config->GetOSSParam();
    EXPECT_EQ(block->OSSType, u"DEBUG");
    EXPECT_EQ(config->GetOSSParam(), block);
    config->ResetOSS();
    // The old block is still held here, so a new one cannot take its address and the comparison is
    // a real one.
    EXPECT_NE(config->GetOSSParam(), block);
    EXPECT_EQ(block->OSSType, u"DEBUG");  // a replaced block stays readable by whoever holds it
  }
  FakeLog fake;
  {
    // The empty device ID leads to the request by type, which names the mode and the user, dental
    // and clinic IDs.
    SetDevice("");
    auto config = Config("Mode=CBCT\r\n");
    auto block = config->GetOSSParam();
    EXPECT_EQ(block->AccessKey, u"web-AK-0001");
    EXPECT_EQ(block->AccessSecret, u"web-SK-0002");
    EXPECT_EQ(block->BucketSTL, u"bucket-stl");
    // The server's public address fills both Domain and Public.
    EXPECT_EQ(block->Domain, u"https://public.example");
    EXPECT_EQ(block->Public, u"https://public.example");
    EXPECT_EQ(block->OSSType, u"AWSS3");
    fake.Fetch();
    // Nothing has reset the log since SetUp, so a count of 1 also shows that the OV and DEBUG
    // configurations above sent no request.
    ASSERT_EQ(fake.Count(), 1);
    LJSON sent;
    sent.Load(fake.At(0).Get("payload").GetString());
    // Compared as text, so the order of the members is checked along with their values.
    EXPECT_EQ(sent.ToString(), u"{\"Mode\":\"CBCT\",\"command\":\"/getcloudplatformbytype\",\"section\":\"default\","
                               u"\"userguid\":\"user-guid-1\",\"dentalID\":\"dental-2\",\"clinicid\":\"clinic-3\"}");
  }
  {
    // Clears the CBCT request, so that entry 0 below is the one sent for IS.
    FakeLog::Reset();
    SetDevice("device-42");
    auto config = Config("Mode=IS\r\n");
    config->GetOSSParam();
    fake.Fetch();
    LJSON sent;
    sent.Load(fake.At(0).Get("payload").GetString());
    EXPECT_EQ(sent.Get("command").GetString(), u"/getcloudplatformbydeviceid");
    EXPECT_EQ(sent.Get("deviceid").GetString(), u"device-42");
  }
  {
    // An answer without OSSBucket is incomplete: it is asked for again, but not before a pause
    // (a reset ends it).
    FakeLog::Reset();
    FakeLog::Control("/control/cloud?answer=incomplete");
    auto config = Config("Mode=CBCT\r\n");
    EXPECT_EQ(config->GetOSSParam()->BucketSTL, u"");
    EXPECT_EQ(config->GetOSSParam()->BucketSTL, u"");
    fake.Fetch();
    // Two questions but one request: the second came within the pause and got the incomplete block
    // again.
    EXPECT_EQ(fake.Count(), 1);
    EXPECT_TRUE(log_.Contains(u"BucketSTL is empty"));
    // The pause passes through ScaledMs, so the expected text is computed the same way and holds
    // under any time scale.
    EXPECT_TRUE(log_.Contains(u"asked again in " + WideString(static_cast<int32_t>(ScaledMs(5000))) + u" ms"));
    FakeLog::Control("/control/cloud?answer=refuse");
    // Without this reset the pause would still hold the next request back and the count would stay
    // at 1.
    config->ResetOSS();
    // A refusal still gives a block, with empty fields, so callers can read it without checking
    // for null.
    EXPECT_EQ(config->GetOSSParam()->AccessKey, u"");
    fake.Fetch();
    EXPECT_EQ(fake.Count(), 2);
    EXPECT_TRUE(log_.Contains(u"error: no such device"));
  }
}

// Develop=true makes the client record its request and answer in the debug folder. The file names
// drop the query, so "?page=2" does not appear in them.
TEST_F(WorkServerTest, RecordingsArePrivateAndHoldNoSecret) {
  auto config = Config("Mode=OV\r\nDevelop=true\r\n");
  LOVHttpClient client(0, *config);
  LJSON request, answer;
  request.Load(WideString(u"{\"command\":\"/getpatbyname?page=2\",\"userID\":\"u-5\",\"password\":\"pw-secret-1\"}"));
  ASSERT_TRUE(client.Post_Sign(request, answer));
  const fs::path folder = temp_.Path("debug/url");
  for (const char* name : {"request_getpatbyname.json", "response_getpatbyname.json"}) {
    ASSERT_TRUE(fs::exists(folder / name)) << name;
    // Starts zeroed: should stat fail, the mode stays 0 and the comparison below fails instead of
    // reading garbage.
    struct stat st {};
    ::stat((folder / name).c_str(), &st);
    // The mask keeps the permission bits and drops the file type. 0600 lets the owner read and
    // write and gives others nothing; the folder needs 0700 so the owner can enter it.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
    const std::string text = TempFolder::ReadBytes(folder / name);
    for (const char* secret : {"pw-secret-1", "shared-secret-1", "tok-secret-77", LOVSettings::kDefaultApplicationId.data()})
      EXPECT_EQ(text.find(secret), std::string::npos) << name << " holds " << secret;
  }
  struct stat st {};
  ::stat(folder.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // An ordinary value must survive, or an empty recording would pass the checks above.
  EXPECT_TRUE(TempFolder::ReadBytes(folder / "request_getpatbyname.json").find("u-5") != std::string::npos);
}

TEST_F(WorkServerTest, NoSecretReachesTheLog) {
  auto config = Config("Mode=CBCT\r\nDevelop=true\r\n");
  SetDevice("device-secret-id");
  // Plants a different value under every secret name, one of them inside the JSON text of "data".
  // The "%s" is filled by Replace below, not by a printf call.
  const char16_t* seeded =
      u"{\"command\":\"%s\",\"password\":\"pw-aaa\",\"pwd\":\"pw-bbb\",\"passwd\":\"pw-ccc\",\"token\":\"tk-ddd\","
      u"\"OSSAccessKey\":\"ak-eee\",\"OSSAccessSecret\":\"sk-fff\",\"data\":\"{\\\"password\\\":\\\"pw-ggg\\\"}\"}";
  for (int form = 0; form < 3; ++form) {
    LOVHttpClient client(0, *config);
    LJSON request, answer;
    WideString text(seeded);
    request.Load(text.Replace(u"%s", form == 1 ? u"/enc/x" : u"/getpatbyname"));
    // Whether a form succeeds does not matter here; what counts is the traces each one leaves in
    // the log and the recordings.
    form == 0 ? client.Post(request, answer) : form == 1 ? client.Post_Enc(request, answer) : client.Post_Sign(request, answer);
  }
  config->GetOSSParam();  // the web answer carries the store's keys
  std::vector<std::string> secrets = {"pw-aaa", "pw-bbb", "pw-ccc", "tk-ddd", "ak-eee", "sk-fff", "pw-ggg",
                                      "shared-secret-1", "tok-secret-77", "web-AK-0001", "web-SK-0002",
                                      std::string(LOVSettings::kDefaultApplicationId)};
  for (const auto& record : log_.Records()) {
    // The tag is searched too, since a secret could reach the log through it.
    const std::string line = (record.tag + u" " + record.text).ToUtf8();
    for (const auto& secret : secrets) EXPECT_EQ(line.find(secret), std::string::npos) << line;
    // A line may show the enciphered query parameter in its masked form alone, as the ciphertext
    // carries the whole request.
    EXPECT_EQ(line.find("x=") == std::string::npos || line.find("x=***") != std::string::npos, true) << line;
  }
  // The iterator throws when the folder does not exist, so the test cannot pass just because
  // nothing was recorded.
  for (const auto& entry : fs::directory_iterator(temp_.Path("debug/url"))) {
    const std::string text = TempFolder::ReadBytes(entry.path());
    for (const auto& secret : secrets) EXPECT_EQ(text.find(secret), std::string::npos) << entry.path();
  }
}

TEST_F(WorkServerTest, TheStoredObjectReaderFromS3AndFromTheDebugStore) {
  const char* s3 = std::getenv("S3_ENDPOINT");
  // A missing S3_ENDPOINT fails this test, whereas a missing WORK_SERVER skips it.
  ASSERT_NE(s3, nullptr);
  // Put an object with the system's own account record, then read it back through LOVStorage.
  auto config = Config("Mode=ROBOT\r\nDevelop=true\r\nOSSAccessKey=S3RVER\r\nOSSAccessSecret=S3RVER\r\n"
                       "OSSBucket=nothing\r\nOSSBucketCT=dicom-test\r\nOSSDomain=http://127.0.0.1:9\r\nOSSPublic=" +
                       std::string(s3) + "\r\nOSSType=AWSS3\r\n");
  // OSSDomain and OSSBucket in the settings above lead nowhere useful, so the reads below succeed
  // only if the storage picks OSSPublic and OSSBucketCT.
  LOVStorage storage(true, *config);  // ROBOT: the public domain
  // The store's key is not the plain path: it has extra folders in front. Writer and reader must
  // both use this converted key.
  const WideString key = storage.GetCloudPath(u"1.2.840.77/1.2.3/4.5.dcm");
  LObjParam param;
  param.ObjType = u"AWSS3";
  param.Domain = WideString(s3);
  param.Bucket = u"dicom-test";
  param.AccessKey = param.AccessSecret = u"S3RVER";
  auto writer = LObjStorageParam::Create(param);
  LMemoryStream data;
  data.Write(AnsiString("stored object bytes"));
  ASSERT_TRUE(writer->PutStream(key, &data, nullptr));

  EXPECT_TRUE(storage.FileExists(key));
  LMemoryStream back;
  ASSERT_TRUE(storage.GetStream(key, &back, nullptr));
  // GetStream hands the stream back at its start, ready to be read.
  EXPECT_EQ(back.GetPosition(), 0u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(back.Memory()), back.GetSize()), "stored object bytes");
  // The copy lies under the debug folder by the original path, not by the store's key.
  const fs::path copy = temp_.Path("debug/1.2.840.77/1.2.3/4.5.dcm");
  ASSERT_TRUE(fs::exists(copy));  // the development copy, without the fan-out folders
  // A second read is served from the copy: remove the object from the store first.
  ASSERT_TRUE(writer->GetClient()->DeleteFile(key));
  LMemoryStream again;
  // With the object gone from the store, only the development copy can answer this.
  ASSERT_TRUE(storage.GetStream(key, &again, nullptr));
  EXPECT_EQ(again.GetSize(), back.GetSize());

  // Mode DEBUG reads from the debug store.
  auto debug = Config("Mode=DEBUG\r\n");
  LOVStorage fromDebug(true, *debug);
  LObjParam debugParam;
  debugParam.ObjType = u"DEBUG";
  auto debugWriter = LObjStorageParam::Create(debugParam);
  // The debug store takes the path as it is, without GetCloudPath, and the reader below uses the
  // same one.
  ASSERT_TRUE(debugWriter->PutStream(u"study/s/x.stl", &data, nullptr));
  LMemoryStream fromStore;
  ASSERT_TRUE(fromDebug.GetStream(u"study/s/x.stl", &fromStore, nullptr));
  EXPECT_EQ(fromStore.GetSize(), data.GetSize());
  // An absent object is reported by the return value alone; the stream passed in is the one
  // already filled above.
  EXPECT_FALSE(fromDebug.GetStream(u"study/s/none.stl", &fromStore, nullptr));
}
