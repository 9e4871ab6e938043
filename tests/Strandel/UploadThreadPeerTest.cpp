// The upload thread's requests against the fake work server of tests/fakes/http_fake.py, which
// deciphers enciphered requests and checks signatures on its own. peer_upload_thread.sh starts the
// fake and runs these tests with its address in FAKE_BASE; run alone, they skip.
#include <cstdlib>

#include "UploadThreadFixture.h"
#include "WebService/HttpClient.h"

namespace {

// Fixture for tests that talk to the fake: a test sets the answer for a path, runs a search on its
// own thread and reads back what the fake received.
class UploadThreadPeerTest : public UploadThreadTest {
 protected:
  void SetUp() override {
    const char* base = std::getenv("FAKE_BASE");
    // GTEST_SKIP returns from SetUp here and the test body is not run, so nothing below happens
    // without an address.
    if (!base) GTEST_SKIP() << "FAKE_BASE not set (peer_upload_thread.sh starts the fake)";
    base_ = AnsiString(base);
    UploadThreadTest::SetUp();
    std::filesystem::create_directories(ModulePath("conf"));
    // The file has to exist before MakeThread, because a thread made without any server file
    // creates its own, which would not hold the fake's address.
    TempFolder::WriteBytes(ModulePath("conf/server.ini"), "[server]\nMode=CBCT\nDistributionServer=" + base_ + "\n");
  }

  void SetAnswer(const char* path, const char16_t* json) {
    LHttpClient http(base_ + "/fake/answer" + path);
    http.Post(json);
  }
  // The last request the fake received under the path.
  void LastRequest(const char* path, LJSON& request) {
    // ASSERT macros need a void function and leave only this helper, so the request comes back
    // through a parameter and the caller goes on after a failure.
    LHttpClient http(base_ + "/fake/requests" + path);
    LJSON all;
    ASSERT_TRUE(all.Load(http.Get(u"")));
    // An empty list must stop here, since the index below would become -1.
    ASSERT_GT(all.Size(), 0) << path;
    request = *all.Item(all.Size() - 1);
  }
  // Posts command 113 and runs it on the calling thread, so a recorded answer can be checked as
  // soon as this returns.
  void Search(LUploadThread& thread, const char16_t* name) {
    LJSON command;
    command["command"].SetInt(113);
    command["Name"].SetString(WideString(name));
    thread.PostCommand(nullptr, command);
    thread.RunPendingCommands();
  }

  AnsiString base_;
};

TEST_F(UploadThreadPeerTest, ClinicSearchSendsTheCleanedNameAndConvertsTheRecords) {
  auto thread = MakeThread();
  LAccountInfo account;
  // With isSaas set the search goes to /saastool/worklist; the account in the next test does not
  // set it and reaches /getpatbyname. The account must be set before the search, which takes the
  // clinic id from it.
  account.isSaas = true;
  account.clinicid = u"clinic-3";
  account.doctorid = u"doc-1";
  thread->SetLastAccount(account);
  // Each record covers one case: an age with a unit and no birthday, a repeated otherpatientid, a
  // birthday at the very end of a year, and a birthday with a time part but no age.
  SetAnswer("/saastool/worklist",
            u"{\"code\":1,\"list\":["
            u"{\"patientname\":\"王*五%\",\"birthday\":\"\",\"patientage\":\"035Y\",\"patientsex\":\"M\","
            u"\"otherpatientid\":\"p1\",\"patientid\":\"n1\"},"
            u"{\"patientname\":\"second of p1\",\"birthday\":\"\",\"patientage\":\"9Y\",\"patientsex\":\"F\","
            u"\"otherpatientid\":\"p1\",\"patientid\":\"n9\"},"
            u"{\"patientname\":\"李四\",\"birthday\":\"2025-12-31\",\"patientage\":\"30Y\",\"patientsex\":\"F\","
            u"\"otherpatientid\":\"p2\",\"patientid\":\"n2\"},"
            u"{\"patientname\":\"赵六\",\"birthday\":\"2003-01-05 00:00:00\",\"patientage\":\"\",\"patientsex\":\"M\","
            u"\"otherpatientid\":\"p3\",\"patientid\":\"n3\"}]}");
  Search(*thread, u"张*三%");

  LJSON request;
  LastRequest("/saastool/worklist", request);
  // Both * and % are taken out of the name before it is sent, and 163 expects the same for names
  // that come back.
  EXPECT_EQ(request.Get("patientName").GetString(), u"张三");
  EXPECT_EQ(request.Get("clinicId").GetString(), u"clinic-3");
  ASSERT_EQ(record_.answers.size(), 1u);
  LJSON message;
  ASSERT_TRUE(message.Load(record_.answers[0]));
  EXPECT_EQ(message.Get("command").GetInt(), 320);
  LJSON& list = message.Get("list");
  ASSERT_EQ(list.Size(), 3) << "one item per otherpatientid, the first record wins";
  EXPECT_EQ(list.Item(0)->Get("patname").GetString(), u"王五");
  // Only the unit letter goes: "035Y" becomes "035", with its leading zero kept.
  EXPECT_EQ(list.Item(0)->Get("patage").GetString(), u"035");
  // The number n1 belongs to the first record of p1; n9 here would mean that the later duplicate
  // had replaced it.
  EXPECT_EQ(list.Item(0)->Get("patno").GetString(), u"n1");
  EXPECT_TRUE(list.Item(0)->Get("BirthDate").IsEnd()) << "no birthday, no BirthDate";
  // The age is the difference of the years alone, 2026 - 2025 = 1, and it replaces the 30Y that
  // was sent.
  EXPECT_EQ(list.Item(1)->Get("patage").GetString(), u"1") << "born 31 December last year";
  EXPECT_EQ(list.Item(1)->Get("patguid").GetString(), u"p2");
  // The time part is dropped, and month and day lose their leading zeros: "01" becomes "1" and
  // "05" becomes "5".
  EXPECT_EQ(list.Item(2)->Get("BirthDate").ToString(), u"{\"year\":\"2003\",\"month\":\"1\",\"day\":\"5\"}");
  EXPECT_EQ(list.Item(2)->Get("patage").GetString(), u"23");

  // An empty list is still answered, with a null list, so the caller learns that the search ended.
  SetAnswer("/saastool/worklist", u"{\"code\":1,\"list\":[]}");
  Search(*thread, u"nobody");
  ASSERT_EQ(record_.answers.size(), 2u);
  EXPECT_EQ(record_.answers[1], u"{\"command\":320,\"list\":null}");

  SetAnswer("/saastool/worklist", u"{\"code\":0,\"info\":\"refused\"}");
  Search(*thread, u"nobody");
  EXPECT_EQ(record_.answers.size(), 2u) << "a refused search is only logged";
}

// For this kind of account the name goes out unchanged, with * and % still in it.
TEST_F(UploadThreadPeerTest, OtherAccountsSearchSignedWithTheNameAsGiven) {
  auto thread = MakeThread();
  LAccountInfo account;
  account.GUID = u"user-5";
  thread->SetLastAccount(account);
  // The first record has a birthday, so its age is worked out as 2026 - 1990 = 36 instead of the
  // 30 sent; the second has none and keeps its 7.
  SetAnswer("/getpatbyname",
            u"{\"code\":1,\"info\":\"ok\",\"list\":[{\"patname\":\"a\",\"patbirthday\":\"1990-03-04\",\"patage\":\"30\"},"
            u"{\"patname\":\"b\",\"patbirthday\":\"\",\"patage\":\"7\"}]}");
  Search(*thread, u"张*三%");

  LJSON request;
  LastRequest("/getpatbyname", request);
  EXPECT_EQ(request.Get("patName").GetString(), u"张*三%");
  EXPECT_EQ(request.Get("userID").GetString(), u"user-5");
  ASSERT_EQ(record_.answers.size(), 1u) << "the fake's signature check passed";
  LJSON message;
  ASSERT_TRUE(message.Load(record_.answers[0]));
  EXPECT_EQ(message.Get("command").GetInt(), 320);
  EXPECT_EQ(message.Get("info").GetString(), u"ok");
  EXPECT_EQ(message.Get("list").Item(0)->Get("patage").GetString(), u"36");
  EXPECT_EQ(message.Get("list").Item(0)->Get("BirthDate").Get("month").GetString(), u"3");
  EXPECT_EQ(message.Get("list").Item(1)->Get("patage").GetString(), u"7");
}

TEST_F(UploadThreadPeerTest, TheServerConfigurationReadsTheIdentityBack) {
  // The configuration is created here, before the identity is stored, so the request below shows
  // that it picks up values written later.
  auto thread = MakeThread();
  LAccountInfo account;
  account.GUID = u"user-7";
  account.dentalid = u"dental-8";
  account.clinicid = u"clinic-9";
  thread->SetDeviceInfo(account, u"SAAS_dental-8");
  config_->GetOSSParam();  // mode CBCT: asks the work server with the stored identity

  LJSON request;
  LastRequest("/getcloudplatformbydeviceid", request);
  EXPECT_EQ(request.Get("deviceid").GetString(), u"SAAS_dental-8");
  EXPECT_EQ(request.Get("userguid").GetString(), u"user-7");
  EXPECT_EQ(request.Get("dentalID").GetString(), u"dental-8");
  EXPECT_EQ(request.Get("clinicid").GetString(), u"clinic-9");
}

}  // namespace
