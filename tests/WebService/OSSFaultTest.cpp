// The OSS client through the fault proxy in front of the OSS fake: run by peer_oss_faults.sh, which
// starts both and sets OSS_FAULT_PORT and OSS_FAULT_RULES (the proxy's rules file); skipped when
// they are not set. Waits are shortened by STRANDEL_TIME_SCALE.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "FaultRules.h"
#include "LoopbackPort.h"
#include "PeerTestSupport.h"
#include "SysUtils/MemoryStream.h"
#include "WebService/HttpClient.h"
#include "WebService/OSSClient.h"

namespace {

class OSSFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Env("OSS_FAULT_PORT").empty()) GTEST_SKIP() << "run through peer_oss_faults.sh";
    host = Env("OSS_BUCKET") + "." + Env("OSS_DOMAIN");
    rules = std::make_unique<FaultRules>(std::string(Env("OSS_FAULT_RULES")));
    rules->Set("[]");
    LHttpClient::SetCaFile(Env("OSS_CA"));
    Route(Env("OSS_FAULT_PORT"));
  }
  void TearDown() override {
    if (!rules) return;
    rules->Set("[]");
    LHttpClient::SetConnectTo("");
    LHttpClient::SetCaFile("");
  }
  // Requests to the store's host go to this port of 127.0.0.1 (for clients made afterwards).
  void Route(const AnsiString& port) { LHttpClient::SetConnectTo(host + ":443:127.0.0.1:" + port); }
  std::unique_ptr<LOSSClient> Client() {
    return std::make_unique<LOSSClient>(Env("OSS_DOMAIN"), Env("OSS_BUCKET"), Env("OSS_KEY_ID"), Env("OSS_SECRET"));
  }
  std::string Status(const std::string& id, const std::string& method, const std::string& path, int status, int times) {
    return FaultRules::Rule(id, method, path, "\"action\":\"status\",\"status\":" + std::to_string(status), times);
  }

  AnsiString host;
  std::unique_ptr<FaultRules> rules;
};

}  // namespace

// Only the store's 404 says that an object is absent (ErrorCode 0). A store that does not answer,
// or answers 503 for the whole retry window, is a failure to ask (1); a refused account has its
// own code. A store that stays down gets a few requests in the window, at a growing pace.
TEST_F(OSSFaultTest, UnavailableIsNotMissing) {
  LMemoryStream data;
  data.Write(AnsiString("present"));
  ASSERT_TRUE(Client()->PutStream(u"faults/present.bin", &data, nullptr));

  const struct {
    const char* name;
    std::string rules;
    const char16_t* key;
    int32_t code;
    int requests;  // at most
  } cases[] = {
      {"absent", "[]", u"faults/never-stored.bin", kObjErrorNone, 1},
      // The whole retry window: a growing pause allows about nine tries, a fixed one about 100.
      {"503", "[" + Status("down", "HEAD", "present", 503, 1000) + "]", u"faults/present.bin", kObjErrorService, 12},
      {"403", "[" + Status("denied", "HEAD", "present", 403, 1) + "]", u"faults/present.bin", kObjErrorRefused, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rules->Set(c.rules);
    const auto client = Client();
    EXPECT_FALSE(client->FileExists(c.key));
    EXPECT_EQ(client->ErrorCode(), c.code) << client->ErrorStr();
    EXPECT_LE(rules->Requests({"HEAD "}), c.requests);
  }

  rules->Set("[]");
  Route(AnsiString(static_cast<int32_t>(FreeLoopbackPort())));
  const auto dead = Client();
  EXPECT_FALSE(dead->FileExists(u"faults/present.bin"));
  EXPECT_EQ(dead->ErrorCode(), kObjErrorService);
}

// A multipart upload whose start the store turns down reports why, like any failed request.
TEST_F(OSSFaultTest, FailedStartOfAMultipartUploadSaysWhy) {
  LMemoryStream data;
  data.Write(AnsiString("multipart"));
  const struct {
    int status;
    int32_t code;
  } cases[] = {{503, kObjErrorService}, {403, kObjErrorRefused}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    rules->Set("[" + Status("start" + std::to_string(c.status), "POST", "uploads", c.status, 1000) + "]");
    const auto client = Client();
    EXPECT_TRUE(client->InitiateMultipartUpload(AnsiString("faults/start.bin")).empty());
    EXPECT_EQ(client->ErrorCode(), c.code);
    EXPECT_NE(client->ErrorStr(), AnsiString());
  }
}

