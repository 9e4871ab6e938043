// The list's SCU commands through its command table: the echo's failure reply and member defaults,
// the storage forwarder and fetch flags that 137 to 139 set, and the worklist SCU that 133 and 134
// set up and 135 removes. The echo against a real node and the SCUs at work are checked against
// DCMTK's tools (peer_scu_commands.sh).
#include <string>

#include "CapturingLogSink.h"
#include "IdleForwarder.h"
#include "LoopbackPort.h"
#include "Strandel/DicomWorklistSCU.h"
#include "Strandel/PanoCheckThread.h"
#include "UploadListCommandsFixture.h"

namespace {

// What the list's worklist SCU holds: "ip:port called calling", or "none".
std::string ScuSettings(const LUploadList& list) {
  const auto scu = list.WorklistScu();
  if (!scu) return "none";
  const LDicomNodeSetting& node = scu->ClientSettings();
  return std::string(node.IPAddress.ToUtf8().c_str()) + ":" + std::to_string(node.Port) + " " +
         node.CalledAETitle.ToUtf8().c_str() + " " + scu->AETitles().CallingAETitle.ToUtf8().c_str();
}

TEST_F(UploadListCommandsTest, EchoToANodeThatIsNotListeningRepliesTheFailure) {
  const std::string port = std::to_string(FreeLoopbackPort());
  bool result = false;
  EXPECT_EQ(list_->Run(R"({"command":136,"ip":"127.0.0.1","port":")" + port + R"(","AE":"X"})", &result),
            Utf8(u"{\"type\":\"error\",\"state\":false,\"message\":\"通信失败，请确认参数配置是否正确或者服务器是否运行正常? (127.0.0.1 : ") +
                port + ")\"}");
  EXPECT_TRUE(result);
}

TEST_F(UploadListCommandsTest, EchoDefaultsTheAddressAndAPortThatIsNoNumber) {
  // Whatever answers on 5555 here, the reply names the default node.
  for (const char* command : {R"({"command":136,"port":"abc"})", R"({"command":136,"ip":"","port":"0"})", R"({"command":136})"}) {
    SCOPED_TRACE(command);
    EXPECT_NE(list_->Run(command).find("(127.0.0.1 : 5555)"), std::string::npos);
  }
}

TEST_F(UploadListCommandsTest, WorklistScuIsCreatedReplacedAndRemovedByItsCommands) {
  struct Step {
    std::string command;
    std::string reply;
    std::string scu;
  } steps[] = {
      {R"({"command":135})", Utf8(u"{\"message\":\"DICOM Worklist SCU 转发已停止！\"}"), "none"},
      {R"({"command":133,"startup":false,"ip":"10.0.0.9","port":"104"})",
       R"({"startup":false,"ip":"10.0.0.9","port":104,"AE":"OV","ClientAE":"Orvanta"})", "none"},
      {R"({"command":133,"startup":true})",
       Utf8(u"{\"startup\":true,\"type\":\"confirmation\",\"message\":\"DICOM Worklist SCU (127.0.0.1 : 5556) "
            u"转发已启动，等待处理中...\",\"ip\":\"127.0.0.1\",\"port\":5556,\"AE\":\"OV\",\"ClientAE\":\"Orvanta\"}"),
       "127.0.0.1:5556 OV Orvanta"},
      // Without "startup" nothing changes: the SCU of the last start stays.
      {R"({"command":133,"ip":"10.0.0.9","port":"x","AE":"WL","ClientAE":"ME"})",
       R"({"startup":false,"ip":"10.0.0.9","port":5556,"AE":"WL","ClientAE":"ME"})", "127.0.0.1:5556 OV Orvanta"},
      {R"({"command":133,"startup":"true","ip":"10.0.0.9","port":"2104","AE":"WL","ClientAE":"ME"})",
       Utf8(u"{\"startup\":true,\"type\":\"confirmation\",\"message\":\"DICOM Worklist SCU (10.0.0.9 : 2104) "
            u"转发已启动，等待处理中...\",\"ip\":\"10.0.0.9\",\"port\":2104,\"AE\":\"WL\",\"ClientAE\":\"ME\"}"),
       "10.0.0.9:2104 WL ME"},
      // 134 leaves empty AE titles to the SCU, and its default port is the storage one.
      {R"({"command":134})",
       Utf8(u"{\"type\":\"confirmation\",\"state\":true,\"startup\":true,\"message\":\"DICOM Worklist SCU (127.0.0.1 : "
            u"5555) 转发已启动，等待处理中...\"}"),
       "127.0.0.1:5555 OV Orvanta"},
      {R"({"command":134,"ip":"10.0.0.8","port":"4104","AE":"PACS","ClientAE":"DESK"})",
       Utf8(u"{\"type\":\"confirmation\",\"state\":true,\"startup\":true,\"message\":\"DICOM Worklist SCU (10.0.0.8 : "
            u"4104) 转发已启动，等待处理中...\"}"),
       "10.0.0.8:4104 PACS DESK"},
      {R"({"command":135})", Utf8(u"{\"message\":\"DICOM Worklist SCU 转发已停止！\"}"), "none"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.command);
    bool result = false;
    EXPECT_EQ(list_->Run(step.command, &result), step.reply);
    EXPECT_TRUE(result);
    EXPECT_EQ(ScuSettings(*list_), step.scu);
  }
}

// A fetch thread whose thread never runs: the commands only set its flags.
class IdleFetch : public LPanoCheckThread {};

class ForwardingList : public CommandList {
 public:
  using CommandList::CommandList;
  ~ForwardingList() override { delete storageScu.load(); }
  int made = 0;
  IdleFetch fetch;

 protected:
  LDicomStorageSCU* CreateForwarder() override {
    ++made;
    return new IdleForwarder(u"/nonexistent/transfer/");
  }
  LPanoCheckThread& FetchThread() override { return fetch; }
};

class ForwardingCommandsTest : public UploadListCommandsTest {
 protected:
  void SetUp() override {
    UploadListCommandsTest::SetUp();
    list_.reset();
    forwarding_ = std::make_unique<ForwardingList>(QueueWide(""), folder_.Wide("root/module"), *thread_);
  }
  void TearDown() override {
    forwarding_.reset();
    UploadListCommandsTest::TearDown();
  }
  // Forwarder and fetch flags: "enabled CT 2D / fetch CT 2D" as 0 and 1, "none" without forwarder.
  std::string Flags() const {
    const LDicomStorageSCU* f = forwarding_->storageScu.load();
    std::string text = f ? std::to_string(f->Enabled.load()) + std::to_string(f->ForwardCT.load()) +
                               std::to_string(f->Forward2D.load())
                         : "none";
    return text + "/" + std::to_string(forwarding_->fetch.FetchCT.load()) + std::to_string(forwarding_->fetch.Fetch2D.load());
  }
  std::unique_ptr<ForwardingList> forwarding_;
};

TEST_F(ForwardingCommandsTest, ForwarderIsMadeOnceAndSwitchedByItsCommands) {
  struct Step {
    std::string command;
    std::string reply;
    std::string flags;
  } steps[] = {
      {R"({"command":139})", Utf8(u"{\"message\":\"DICOM Storage SCU 转发已停止！\"}"), "none/00"},
      {R"({"command":137,"startup":false,"port":"x","CTCallBack":true,"PanoCallBack":true})",
       R"({"startup":false,"ip":"127.0.0.1","port":5555,"AE":"OV","ClientAE":"Orvanta"})", "none/00"},
      {R"({"command":137,"startup":true,"ip":"10.0.0.5","port":"11112","AE":"PACS","ClientAE":"DESK","CTCallBack":true,"PanoCallBack":true})",
       Utf8(u"{\"startup\":true,\"type\":\"confirmation\",\"message\":\"DICOM Storage SCU (10.0.0.5 : 11112) "
            u"转发已启动，等待处理中....\",\"ip\":\"10.0.0.5\",\"port\":11112,\"AE\":\"PACS\",\"ClientAE\":\"DESK\"}"),
       "110/10"},
      // The fetch thread's flags stay as they were.
      {R"({"command":139})", Utf8(u"{\"message\":\"DICOM Storage SCU 转发已停止！\"}"), "010/10"},
      {R"({"command":138,"2DCallBack":"true"})",
       Utf8(u"{\"type\":\"confirmation\",\"state\":true,\"startup\":true,\"message\":\"DICOM Storage SCU (127.0.0.1 : "
            u"5555) 转发已启动，等待处理中...\"}"),
       "101/01"},
      {R"({"command":137,"startup":true})",
       Utf8(u"{\"startup\":true,\"type\":\"confirmation\",\"message\":\"DICOM Storage SCU (127.0.0.1 : 5555) "
            u"转发已启动，等待处理中....\",\"ip\":\"127.0.0.1\",\"port\":5555,\"AE\":\"OV\",\"ClientAE\":\"Orvanta\"}"),
       "100/00"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.command);
    bool result = false;
    EXPECT_EQ(forwarding_->Run(step.command, &result), step.reply);
    EXPECT_TRUE(result);
    EXPECT_EQ(Flags(), step.flags);
  }
  EXPECT_EQ(forwarding_->made, 1);
}

// A start while the run that a 139 ended is still finishing its file: the forwarder is switched on
// again, as the reply says (its next pass goes to the node of the start).
TEST_F(ForwardingCommandsTest, AStartWhileTheStoppedRunEndsSwitchesTheForwarderOnAgain) {
  for (const char* start : {R"({"command":137,"startup":true,"CTCallBack":true})", R"({"command":138,"CTCallBack":true})"}) {
    SCOPED_TRACE(start);
    forwarding_->Run(R"({"command":138})");
    forwarding_->storageScu.load()->Running.store(true);
    forwarding_->Run(R"({"command":139})");
    forwarding_->Run(start);
    EXPECT_EQ(Flags(), "110/00");
  }
}

TEST_F(ForwardingCommandsTest, TheKindsAreLoggedUnderTheCommandsTag) {
  CapturingLogSink log;
  forwarding_->Run(R"({"command":137,"CTCallBack":true,"2DCallBack":true})");
  forwarding_->Run(R"({"command":138,"PanoCallBack":true})");
  std::vector<std::pair<WideString, WideString>> logged;
  for (const auto& record : log.Records())
    if (record.level == 0 && record.tag.Contains(u"StorageSCU")) logged.emplace_back(record.tag, record.text);
  const std::vector<std::pair<WideString, WideString>> expected = {
      {u"LUploadList::CreateStorageSCU", u"CT=1,Pano=0,2D=1"}, {u"LUploadList::StartStorageSCU", u"CT=0,Pano=1,2D=0"}};
  EXPECT_EQ(logged, expected);
}

}  // namespace
