// The worklist SCU against wlmscpfs; peer_worklist_scu.sh starts the peer and passes its port in
// WLM_PORT (and a port where nothing listens in WLM_DOWN_PORT). Run alone, these tests skip.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "CapturingLogSink.h"
#include "Strandel/DicomWorklistSCU.h"
#include "SysUtils/JSON.h"

namespace {

// Keeps each message meant for the owner as JSON text, so tests can pass a null owner and still
// compare what would have been posted. The peer tests send a query by patient ID over the network
// through this class, then check both the response document and these messages.
class RecordingWorklistSCU : public LDicomWorklistSCU {
 public:
  using LDicomWorklistSCU::LDicomWorklistSCU;
  std::vector<WideString> messages;

 protected:
  void PostToOwner(const LJSON& message) override { messages.push_back(message.ToString()); }
};

// An unset variable and text that is not a number both give 0, which SetUp takes as no port.
int32_t PortFrom(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::atoi(value) : 0;
}

class WorklistSCUPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = PortFrom("WLM_PORT");
    // A skip in SetUp also keeps the test body from running, so no query goes out to port 0.
    if (!port_) GTEST_SKIP() << "WLM_PORT not set (peer_worklist_scu.sh starts wlmscpfs)";
  }
  // Only the patient ID is filled in. The result is that of Execute, and the items arrive in the
  // response under "list".
  static bool Query(LDicomWorklistSCU& scu, const char16_t* patientId, LJSON& response) {
    LJSON request;
    request["PatientID"].SetString(WideString(patientId));
    return scu.Execute(request, response);
  }
  int32_t port_ = 0;
};

TEST_F(WorklistSCUPeerTest, StepsOfOneStudyGiveOneItemInEveryQuery) {
  RecordingWorklistSCU scu(nullptr, u"", u"WLM", u"127.0.0.1", port_);
  LJSON response;
  ASSERT_TRUE(Query(scu, u"PID001", response));
  // The fatal check comes first because Item(0) is dereferenced on the next line.
  ASSERT_EQ(response.Get("list").Size(), 1) << response.ToString().ToUtf8().c_str();
  LJSON& item = *response.Get("list").Item(0);
  EXPECT_EQ(item.Get("studyinstanceuid").GetString(), u"1.2.826.0.1.3680043.2.1143.11");
  EXPECT_EQ(item.Get("studyuidfromstudypart").GetString(), u"1.2.826.0.1.3680043.2.1143.11");
  EXPECT_EQ(item.Get("patientid").GetString(), u"PID001");
  EXPECT_EQ(item.Get("patientname").GetString(), u"Doe John") << "the client turns name separators into blanks";
  EXPECT_EQ(item.Get("accessionnumber").GetString(), u"ACC001");
  EXPECT_EQ(item.Get("modality").GetString(), u"DX");
  EXPECT_EQ(item.Get("aetitle").GetString(), u"SCANNER1");
  EXPECT_EQ(item.Get("Protocol").GetString(), u"Dental pano");
  EXPECT_EQ(item.Get("studydatetime").GetString(), u"2024-03-05 09:30:00");
  EXPECT_EQ(response.Get("code").GetInt(), 1);
  EXPECT_EQ(response.Get("info").GetString(), u"ok");
  // The total stays 0 although the list holds an item, so the number of items must be taken from
  // the list.
  EXPECT_EQ(response.Get("totalcount").GetInt(), 0);
  ASSERT_EQ(scu.messages.size(), 1u);
  // The number in brackets is the count of patients received. The whole text is compared, so the
  // order of the members matters too.
  EXPECT_EQ(scu.messages[0], u"{\"command\":330,\"message\":\"收到患者信息(1)，处理中...\",\"type\":\"confirmation\"}");

  // A device's refresh, or the clinic's second device, is offered the same patient again.
  for (int query = 0; query < 2; ++query) {
    // A fresh response for each round, while the client object stays the same. This shows that it
    // does not hold back a study it has already delivered.
    LJSON again;
    EXPECT_TRUE(Query(scu, u"PID001", again));
    ASSERT_EQ(again.Get("list").Size(), 1) << again.ToString().ToUtf8().c_str();
    EXPECT_EQ(again.Get("list").Item(0)->Get("studyinstanceuid").GetString(), u"1.2.826.0.1.3680043.2.1143.11");
    EXPECT_EQ(again.Get("code").GetInt(), 1);
  }
  // One message from the first query and two from the loop.
  EXPECT_EQ(scu.messages.size(), 3u) << "each query says how many patients came";
}

TEST_F(WorklistSCUPeerTest, EmptyAccessionNumberIsGeneratedAndLogged) {
  // The sink must exist before the query, because the record it looks for is written while the
  // query runs.
  CapturingLogSink log;
  RecordingWorklistSCU scu(nullptr, u"", u"WLM", u"127.0.0.1", port_);
  LJSON response;
  ASSERT_TRUE(Query(scu, u"PID002", response));
  ASSERT_EQ(response.Get("list").Size(), 1);
  const WideString accession = response.Get("list").Item(0)->Get("accessionnumber").GetString();
  EXPECT_EQ(accession.Length(), 16);
  bool logged = false;
  // Other records may be logged as well, so the loop looks for one that matches in level, tag and
  // text, with the very number that the item carries.
  for (const auto& record : log.Records())
    logged |= record.level == 0 && record.tag == u"LDicomWorklistSCU::OnDicomWorklistSCU" && record.text == u"Create AccessionNumber: " + accession;
  EXPECT_TRUE(logged);
}

TEST_F(WorklistSCUPeerTest, StoppedRemoteGivesTheErrorMessage) {
  RecordingWorklistSCU scu(nullptr, u"", u"WLM", u"127.0.0.1", PortFrom("WLM_DOWN_PORT"));
  LJSON response;
  EXPECT_FALSE(Query(scu, u"", response));
  // After a failure the response has no code at all, so callers have to go by the return value.
  EXPECT_TRUE(response.Get("code").IsEnd());
  // The failure is posted once, with type error in place of confirmation.
  ASSERT_EQ(scu.messages.size(), 1u);
  EXPECT_EQ(scu.messages[0], u"{\"command\":330,\"message\":\"获取患者信息失败，请[测试]服务是否正常！\",\"type\":\"error\"}");
}

// Two threads share one client but each has its own response. The patient IDs show whether items
// of one query slipped into the other.
TEST_F(WorklistSCUPeerTest, QueriesAtTheSameTimeKeepTheirOwnItems) {
  RecordingWorklistSCU scu(nullptr, u"", u"WLM", u"127.0.0.1", port_);
  LJSON first, second;
  std::thread a([&] { Query(scu, u"PID001", first); });
  std::thread b([&] { Query(scu, u"PID002", second); });
  a.join();
  b.join();
  // The responses are read only after both joins, when no thread writes to them any more.
  ASSERT_EQ(first.Get("list").Size(), 1);
  ASSERT_EQ(second.Get("list").Size(), 1);
  EXPECT_EQ(first.Get("list").Item(0)->Get("patientid").GetString(), u"PID001");
  EXPECT_EQ(second.Get("list").Item(0)->Get("patientid").GetString(), u"PID002");
  ASSERT_EQ(scu.messages.size(), 2u);
  // Either query may finish first, so the check uses a text that both messages share.
  for (const WideString& message : scu.messages) EXPECT_TRUE(message.Contains(u"收到患者信息(1)"));
}

// Outside the fixture, because it only constructs clients and reads their settings back. It needs
// no peer and runs without WLM_PORT. The second argument is the calling title and the third the
// called one, as the named client shows.
TEST(WorklistSCUTest, DefaultsOfTheRemoteNode) {
  LDicomWorklistSCU scu(nullptr, u"", u"", u"127.0.0.1", 104);
  EXPECT_EQ(scu.AETitles().CallingAETitle, u"Orvanta");
  EXPECT_EQ(scu.ClientSettings().CalledAETitle, u"OV");
  EXPECT_EQ(scu.ClientSettings().TimeOut, 60000);
  LDicomWorklistSCU named(nullptr, u"ME", u"THEM", u"127.0.0.1", 104);
  EXPECT_EQ(named.AETitles().CallingAETitle, u"ME");
  EXPECT_EQ(named.ClientSettings().CalledAETitle, u"THEM");
}

}  // namespace
