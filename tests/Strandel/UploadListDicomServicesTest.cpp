// The upload list's Storage and Worklist SCP: the replies of 129-131 and 140-142, the syntaxes read
// from Config/DcmConfig.ini, and (UploadListServicesPeer, run by peer_upload_list_services.sh with
// DCMTK and the work-server fake) what echoscu and findscu meet.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "CapturingLogSink.h"
#include "JsonMembers.h"
#include "LoopbackPort.h"
#include "OVGeneral/ServiceConfig.h"
#include "Strandel/DcmStoreConfig.h"
#include "Strandel/DcmWorklistParameter.h"
#include "Strandel/UploadList.h"
#include "Strandel/UploadThread.h"
#include "SysUtils/IniFileConfig.h"
#include "SysUtils/JSON.h"
#include "TempFolder.h"
#include "WebService/HttpClient.h"

namespace {

// SetUp writes this text as Config/DcmConfig.ini. The syntax UIDs are the keys and the values are
// mere labels. A test appends a section of its own to the text, so the last newline has to stay.
constexpr char kDcmConfig[] =
    "[Dicom Store\\AbstractSyntax]\n1.2.840.10008.1.1=Verification\n1.2.840.10008.5.1.4.1.1.2=CT Image Storage\n"
    "[Dicom Store\\TransferSyntax]\n1.2.840.10008.1.2.1=Explicit\n1.2.840.10008.1.2=Implicit\n"
    "[Dicom Worklist\\AbstractSyntax]\n1.2.840.10008.1.1=Verification\n1.2.840.10008.5.1.4.31=Worklist Find\n"
    "[Dicom Worklist\\TransferSyntax]\n1.2.840.10008.1.2.1=Explicit\n1.2.840.10008.1.2=Implicit\n";

// A list without a view whose messages, module folder and server configuration are the test's.
class ServicesList : public LUploadList {
 public:
  // The configuration is kept by reference, so it must outlive the list.
  ServicesList(WideString module, LServiceConfig& config) : LUploadList(nullptr), module_(std::move(module)), config_(config) {}
  // The services call Notify on their threads: they stop before this class goes.
  ~ServicesList() override { StopDicomServices(); }

  // Returns a copy taken under the lock, so a caller can walk it while the services go on adding
  // messages.
  std::vector<std::string> Messages() {
    std::lock_guard<std::mutex> guard(lock_);
    return messages_;
  }

 protected:
  // Runs on the services' threads, hence the lock. The message is stored as its JSON text, which
  // lets a test search for a fragment that spans several members.
  void Notify(const LJSON& message) override {
    std::lock_guard<std::mutex> guard(lock_);
    messages_.push_back(message.ToStringUTF8().c_str());
  }
  // The folder above Config, not Config itself: the services read Config/DcmConfig.ini below it.
  WideString DicomConfigFolder() const override { return module_; }
  LServiceConfig& ServerConfig() const override { return config_; }

 private:
  WideString module_;
  LServiceConfig& config_;
  std::mutex lock_;
  std::vector<std::string> messages_;
};

// Probes with a real TCP connect and closes at once, without a DICOM association. It proves that
// something accepts connections on the loopback port, not which service it is.
bool Listening(int port) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  const bool connected = connect(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  close(s);
  return connected;
}

// A text that does not parse fails the test but still returns an object, so the handler runs. In
// *Command(...) the temporary lives until the whole expression ends, which covers the handler's
// call.
std::unique_ptr<LJSON> Command(const std::string& text) {
  auto command = std::make_unique<LJSON>();
  EXPECT_TRUE(command->LoadUtf8(text.c_str())) << text;
  return command;
}

// UTF-8 of a wide literal (narrow literals stay ASCII).
std::string U(const char16_t* text) { return WideString(text).ToUtf8(); }

// Members come out in the order the reply holds them; several tests compare fragments of
// neighbouring members and so check that order too.
std::string Json(const LJSON& reply) { return reply.ToStringUTF8().c_str(); }

class UploadListServicesTest : public ::testing::Test {
 protected:
  // The order counts: the list is built last because it takes a reference to the configuration
  // that WriteServerIni creates.
  void SetUp() override {
    std::filesystem::create_directories(folder_.Path("module/Config"));
    std::filesystem::create_directories(folder_.Path("module/conf"));
    TempFolder::WriteBytes(folder_.Path("module/Config/DcmConfig.ini"), kDcmConfig);
    WriteServerIni("");
    list_ = std::make_unique<ServicesList>(folder_.Wide("module"), *config_);
  }
  // Replaces config_, and a list built earlier would still refer to the destroyed one. Call it
  // before the list is made, as SetUp does.
  void WriteServerIni(const std::string& lines) {
    TempFolder::WriteBytes(folder_.Path("module/conf/server.ini"), "[server]\nMode=CBCT\n" + lines);
    config_ = std::make_unique<LServiceConfig>(folder_.Wide("module"));
    config_->Init();
  }
  // Runs a command through its handler; the reply as compact JSON.
  std::string Run(bool (LUploadList::*handler)(const LJSON&, LJSON&), const std::string& command) {
    // A handler that leaves the reply untouched gives "null"; the test of a second start by
    // StartStorageService relies on it.
    LJSON reply;
    // The raw pointer is needed because unique_ptr has no ->* operator. A handler that returns
    // false fails the test here.
    EXPECT_TRUE((list_.get()->*handler)(*Command(command), reply));
    return Json(reply);
  }
  static std::string Start(const char* kind, int port) {
    return std::string(U(u"DICOM ")) + kind + " SCP (127.0.0.1 : " + std::to_string(port) +
           U(u") 服务已启动，等待接收中...");
  }

  // Members are destroyed in reverse order: first the list, which stops its services, then the
  // configuration it refers to, then the folder with the files.
  TempFolder folder_;
  std::unique_ptr<LServiceConfig> config_;
  std::unique_ptr<ServicesList> list_;
};

TEST_F(UploadListServicesTest, CheckWithoutStartupListsTheAddressesAndStartsNothing) {
  LJSON reply;
  ASSERT_TRUE(list_->CheckStartStorageSCP(*Command(R"({"ip":"127.0.0.1","port":"11112","startup":false})"), reply));
  const std::vector<WideString> names = MemberNames(reply);
  ASSERT_GE(names.size(), 5u);
  // "index" follows address "0" directly, so on a host with several addresses "1" and the later
  // ones come after it.
  EXPECT_EQ(std::vector<WideString>(names.begin(), names.begin() + 4), (std::vector<WideString>{u"port", u"size", u"0", u"index"}));
  EXPECT_EQ(reply.Get("port").GetString(), u"11112");
  EXPECT_EQ(reply.Get("port").Type(), 4) << "the port goes back as text";
  EXPECT_EQ(reply.Get("0").GetString(), u"127.0.0.1");
  EXPECT_EQ(reply.Get("index").GetInt(), 0);
  const int32_t size = reply.Get("size").GetInt();
  ASSERT_GE(size, 1);
  // Loopback stands at 0 and must not come again. On a host with no other address size is 1 and
  // the loop does not run.
  for (int32_t i = 1; i < size; ++i) {
    const WideString address = reply.Get(WideString(i)).GetString();
    EXPECT_NE(address, u"127.0.0.1");
    EXPECT_FALSE(address.empty()) << "entry " << i;
  }
  EXPECT_TRUE(reply.Get("state").GetBool());
  // A check that succeeds without starting anything carries no message.
  EXPECT_TRUE(reply.Get("message").IsEnd());
  EXPECT_EQ(list_->Services().storageScp, nullptr);
}

// Zero, letters and empty text fall back alike: 6789 for Storage, 7890 for Worklist. A usable port
// is kept, and one given as a bare number (104) still comes back as text.
TEST_F(UploadListServicesTest, PortsThatAreNotNumbersTakeTheServicesDefaults) {
  struct Case {
    bool (LUploadList::*handler)(const LJSON&, LJSON&);
    const char* port;
    const char16_t* expected;
  } cases[] = {
      {&LUploadList::CheckStartStorageSCP, "\"0\"", u"6789"},
      {&LUploadList::CheckStartStorageSCP, "\"x\"", u"6789"},
      {&LUploadList::CheckStartStorageSCP, "\"\"", u"6789"},
      {&LUploadList::CheckStartWorklistSCP, "\"0\"", u"7890"},
      {&LUploadList::CheckStartWorklistSCP, "\"x\"", u"7890"},
      {&LUploadList::CheckStartStorageSCP, "104", u"104"},
  };
  // The port is spliced in as raw JSON, so a case decides whether it is quoted: "\"x\"" gives
  // "port":"x", while 104 gives a number.
  for (const Case& c : cases) {
    LJSON reply;
    (list_.get()->*c.handler)(*Command(std::string(R"({"ip":"","startup":false,"port":)") + c.port + "}"), reply);
    EXPECT_EQ(reply.Get("port").GetString(), c.expected) << c.port;
    EXPECT_EQ(reply.Get("index").GetInt(), 0) << "an empty ip is loopback";
  }
}

TEST_F(UploadListServicesTest, AnAddressNoLongerOnTheHostStartsNothing) {
  const std::string startup = Run(&LUploadList::CheckStartStorageSCP, R"({"ip":"192.0.2.7","port":"11112","startup":true})");
  // The fragment spans message, state and index: a refused start reports false and points back to
  // entry 0, the loopback address.
  EXPECT_NE(startup.find(U(u"\"message\":\"当前主机地址发生变化，之前配置的IP:192.0.2.7\u3000已经无效，服务未能启动！\",\"state\":false,\"index\":0")),
            std::string::npos)
      << startup;
  EXPECT_NE(startup.find(R"("0":"127.0.0.1")"), std::string::npos) << "the host's addresses are still offered";
  EXPECT_EQ(list_->Services().storageScp, nullptr);
  const std::string check = Run(&LUploadList::CheckStartWorklistSCP, R"({"ip":"192.0.2.7","port":"11112","startup":false})");
  // The closing quote right after the exclamation mark tells this text from the startup one, which
  // goes on to say that the service could not be started.
  EXPECT_NE(check.find(U(u"\"message\":\"当前主机地址发生变化，之前配置的IP:192.0.2.7\u3000已经无效！\"")), std::string::npos) << check;
}

TEST_F(UploadListServicesTest, StartsRestartsAndStopsTheServices) {
  const int port = FreeLoopbackPort();
  const std::string first = Run(&LUploadList::CheckStartStorageSCP, R"({"ip":"127.0.0.1","startup":true,"port":")" + std::to_string(port) + "\"}");
  EXPECT_NE(first.find("\"state\":true,\"startup\":true,\"message\":\"" + Start("Storage", port) + "\""), std::string::npos) << first;
  ASSERT_NE(list_->Services().storageScp, nullptr);
  EXPECT_TRUE(Listening(port));
  EXPECT_EQ(list_->Services().storageScp->GetConfig()->AETitle, "STORAGE_AE");
  EXPECT_EQ(list_->Services().storageScp->GetConfig()->TimeOut, 60000u);
  EXPECT_EQ(list_->Services().storageScp->GetConfig()->MaxPDULength, 32768u);

  // The reply stays null although another port is asked for. CheckStartStorageSCP with startup
  // set, used further down, replaces the running service instead.
  EXPECT_EQ(Run(&LUploadList::StartStorageService, R"({"ip":"127.0.0.1","port":)" + std::to_string(FreeLoopbackPort()) + "}"), "null")
      << "130 leaves a running service alone";

  // The Worklist service asks for the port Storage is listening on. It is refused with the
  // duplicate port message and no service object is left behind.
  const std::string clash = Run(&LUploadList::CheckStartWorklistSCP, R"({"ip":"127.0.0.1","startup":true,"port":")" + std::to_string(port) + "\"}");
  EXPECT_NE(clash.find(U(u"\"state\":false,\"message\":\"服务启动失败，端口号设置重复\"")), std::string::npos) << clash;
  EXPECT_EQ(list_->Services().worklistScp, nullptr);

  // A second start with new settings replaces the running service.
  const int moved = FreeLoopbackPort();
  Run(&LUploadList::CheckStartStorageSCP, R"({"ip":"127.0.0.1","startup":true,"port":")" + std::to_string(moved) + "\"}");
  EXPECT_TRUE(Listening(moved));
  EXPECT_FALSE(Listening(port)) << "the old server went with its owner";

  // Takes the port Storage has just left, which works only if the old listener has really released
  // it. Storage now sits on another port, so this is no clash.
  const std::string worklist = Run(&LUploadList::StartWorklistService,
                                   R"({"ip":"127.0.0.1","Modality":2,"port":)" + std::to_string(port) + "}");
  EXPECT_NE(worklist.find(Start("Worklist", port)), std::string::npos) << worklist;
  EXPECT_EQ(list_->Services().worklistScp->GetConfig()->AETitle, "WORKLIST_AE");

  // The second round stops services that are already stopped and must get the same replies.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(Run(&LUploadList::StopStorageSCP, "{}"), U(u"{\"message\":\"Storge 服务已停止！\"}"));
    EXPECT_EQ(Run(&LUploadList::StopWorklistSCP, "{}"), U(u"{\"message\":\"Worklist 服务已停止！\"}"));
  }
  EXPECT_FALSE(Listening(moved));
  EXPECT_FALSE(Listening(port));
}

TEST_F(UploadListServicesTest, ClosingTheListStopsItsServices) {
  const int port = FreeLoopbackPort();
  Run(&LUploadList::StartStorageService, R"({"ip":"127.0.0.1","port":)" + std::to_string(port) + "}");
  // Without a listener at this point the check after the reset would pass without proving
  // anything.
  ASSERT_TRUE(Listening(port));
  // Destroying the list runs StopDicomServices, and the port must be closed by the time the
  // destructor returns.
  list_.reset();
  EXPECT_FALSE(Listening(port));
}

// Values 1 to 4 each choose a list; 0 and 5, which have no entry, give an empty one.
TEST_F(UploadListServicesTest, ModalityChoosesTheWorklistsModalityList) {
  const std::pair<int, const char*> cases[] = {{1, "CT,PX,DX"}, {2, "CT"}, {3, "PX"}, {4, "CR"}, {5, ""}, {0, ""}};
  for (const auto& [modality, expected] : cases) {
    LJSON reply;
    // No address: the start fails at once, the list is set all the same.
    list_->StartWorklistSCP("", 0, modality, reply);
    // The modalities are stored even though the start fails, so they are set before or regardless
    // of the outcome.
    EXPECT_EQ(list_->Services().worklistModalities, expected) << modality;
    EXPECT_EQ(Json(reply), U(u"{\"state\":false,\"message\":\"服务启动失败，请检查网络是否正常！\"}"));
  }
}

TEST_F(UploadListServicesTest, SyntaxesComeFromTheKeysOfTheServicesSections) {
  // Overwrites the file from SetUp after the list was built. The service still gets the new
  // syntaxes, because the file is read when the service starts.
  TempFolder::WriteBytes(folder_.Path("module/Config/DcmConfig.ini"),
                         "[Dicom Store\\AbstractSyntax]\n1.2.840.10008.5.1.4.1.1.2=CT\n1.2.840.10008.5.1.4.1.1.1.1=DX\n"
                         "[Dicom Store\\TransferSyntax]\n");
  LDcmStoreConfig config(u"Dicom Store", folder_.Wide("module"));
  config.GetDcmSCPConfig();
  // A section without keys still counts as loaded; Loaded turns false when the file itself is not
  // there, as the end of this test shows.
  ASSERT_TRUE(config.Loaded);
  ASSERT_EQ(config.AbstractSyntaxes.size(), 2u);
  EXPECT_TRUE(config.TransferSyntaxes.empty());

  const int port = FreeLoopbackPort();
  Run(&LUploadList::StartStorageService, R"({"ip":"127.0.0.1","port":)" + std::to_string(port) + "}");
  ASSERT_NE(list_->Services().storageScp, nullptr);
  LDcmPresContexts* contexts = list_->Services().storageScp->GetPresContexts();
  // One context for each abstract syntax: two keys in the section, two contexts.
  ASSERT_EQ(contexts->Contexts.size(), 2u);
  for (const LDcmPresContext& context : contexts->Contexts) {
    EXPECT_EQ(context.SCURole, 1);
    EXPECT_EQ(context.SCPRole, 0);
    EXPECT_TRUE(context.TransferSyntaxes.empty()) << "an empty section gives contexts without transfer syntaxes";
  }
  EXPECT_FALSE(contexts->ImplementationClassUID.empty());

  // The sink has to be in place before GetDcmSCPConfig runs, since that call, not the constructor,
  // looks for the file and logs its absence.
  CapturingLogSink log;
  LDcmStoreConfig missing(u"Dicom Store", folder_.Wide("nowhere"));
  missing.GetDcmSCPConfig();
  EXPECT_FALSE(missing.Loaded);
  EXPECT_TRUE(log.Contains(u"Not find the specified file:" + folder_.Wide("nowhere") + u"/Config/DcmConfig.ini"));
}

// With DCMTK's tools against the running services.
class UploadListServicesPeerTest : public UploadListServicesTest {
 protected:
  // GTEST_SKIP returns from this function, so the base SetUp does not run and base_ stays empty.
  // GoogleTest still calls TearDown, which uses that to tell a skipped test.
  void SetUp() override {
    const char* base = std::getenv("FAKE_BASE");
    if (!base || !std::getenv("DCMTK_PEERS")) GTEST_SKIP() << "peer_upload_list_services.sh runs these";
    base_ = base;
    UploadListServicesTest::SetUp();
  }
  void TearDown() override {
    if (base_.empty()) return;
    // The list goes first: its services must have stopped before the worklist parameters and the
    // account they work with are taken away. Both are shared by the whole process and would
    // otherwise reach later tests.
    list_.reset();
    LDcmWorklistParameter::Unload();
    GetUploadThread().SetLastAccount(LAccountInfo());
  }
  // The tool's exit status and its output (standard error included).
  static int Tool(const std::string& command, std::string& output) {
    // The variable is set for this one command, and standard error joins the pipe because the
    // tools report refusals there.
    FILE* pipe = popen(("TCP_NODELAY=1 " + command + " 2>&1").c_str(), "r");
    char buffer[4096];
    output.clear();
    // Reads to the end of the output before pclose, so a tool with much to print cannot block on a
    // full pipe.
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    // This is a wait status, not the bare exit code: a tool that exits with 1 gives 256 on Linux.
    // Compare it with 0 and nothing else.
    return pclose(pipe);
  }
  // The services report on their own threads, possibly after the tool has exited, so this polls:
  // 200 tries 10 ms apart, about two seconds. Messages that came before the call count as well.
  bool WaitForMessage(const std::string& fragment) {
    for (int i = 0; i < 200; ++i) {
      for (const std::string& message : list_->Messages())
        if (message.find(fragment) != std::string::npos) return true;
      usleep(10000);
    }
    return false;
  }
  std::string base_;
};

TEST_F(UploadListServicesPeerTest, EchoscuIsAnsweredAndReported) {
  const int port = FreeLoopbackPort();
  Run(&LUploadList::StartStorageService, R"({"ip":"127.0.0.1","port":)" + std::to_string(port) + "}");
  std::string output;
  EXPECT_EQ(Tool("echoscu -aec STORAGE_AE 127.0.0.1 " + std::to_string(port), output), 0) << output;
  // The fragment runs from the opening to the closing brace, so the whole message is compared.
  EXPECT_TRUE(WaitForMessage(U(u"{\"command\":325,\"message\":\"收到Echo(127.0.0.1 : ") + std::to_string(port) +
                             U(u")验证消息，成功应答！\"}")));
}

// Devices are set up with titles of their own: the Storage SCP accepts any called title unless
// Config/DcmConfig.ini asks for the check ("CheckCalledAETitle=1" in the service's section).
TEST_F(UploadListServicesPeerTest, CalledTitleIsCheckedOnlyWhenTheSettingAsks) {
  for (const bool check : {false, true}) {
    // The file is rewritten before the service starts, since the setting is read at the start.
    TempFolder::WriteBytes(folder_.Path("module/Config/DcmConfig.ini"),
                           std::string(kDcmConfig) + (check ? "[Dicom Store]\nCheckCalledAETitle=1\n" : ""));
    const int port = FreeLoopbackPort();
    // Needed in the second round: StartStorageService leaves a running service alone, which would
    // keep the old port and setting. In the first round there is nothing to stop.
    Run(&LUploadList::StopStorageSCP, "{}");
    Run(&LUploadList::StartStorageService, R"({"ip":"127.0.0.1","port":)" + std::to_string(port) + "}");
    std::string output;
    // The title differs from STORAGE_AE in case alone, so the checked round also shows that the
    // comparison is case sensitive.
    const int status = Tool("echoscu -aec storage_ae 127.0.0.1 " + std::to_string(port), output);
    if (check) {
      EXPECT_NE(status, 0) << output;
      // A failed connection would give a nonzero status too; this text shows that the association
      // was refused for its title.
      EXPECT_NE(output.find("Called AE Title Not Recognized"), std::string::npos) << output;
    } else {
      EXPECT_EQ(status, 0) << output;
    }
  }
}

TEST_F(UploadListServicesPeerTest, FindscuGetsTheClinicsWorklistLastRowFirst) {
  // The Update section maps a response's tags to a fixed text, as for the character set, or to a
  // DB_ field of the row, as for the patient's name and ID.
  TempFolder::WriteBytes(folder_.Path("device.ini"), "[Dicom Worklist\\Equipment]\nName=<Default>\n"
                                                     "[Dicom Worklist\\<Default>\\Update]\n0x00080005=ISO_IR 192\n"
                                                     "0x00100010=DB_PatientName\n0x00100020=DB_PatientID\n");
  LIniFileConfig device(folder_.Wide("device.ini"));
  // The parameters are shared by the process, so what an earlier test loaded is dropped first.
  LDcmWorklistParameter::Unload();
  LDcmWorklistParameter::LoadAll(&device);
  LAccountInfo account;
  account.isSaas = true;
  account.clinicid = u"clinic-9";
  GetUploadThread().SetLastAccount(account);
  GetUploadThread().SetWorkUrl(WideString(AnsiString(base_.c_str())));
  // The fake is reset because the test ends by expecting exactly one recorded request.
  LHttpClient reset(AnsiString((base_ + "/fake/reset").c_str()));
  reset.Post(u"");
  LHttpClient answer(AnsiString((base_ + "/fake/answer/saastool/worklist").c_str()));
  // Three rows but two studies: the two rows of 1.2.1 give one response for patient A. The row of
  // 1.2.2 stands last and is answered first, so B comes before A.
  answer.Post(u"{\"code\":1,\"list\":[{\"StudyUIDFromStudyPart\":\"1.2.1\",\"PatientID\":\"A\",\"ModalityCode\":\"PX\"},"
              u"{\"StudyUIDFromStudyPart\":\"1.2.1\",\"PatientID\":\"A\",\"ModalityCode\":\"CT\"},"
              u"{\"StudyUIDFromStudyPart\":\"1.2.2\",\"PatientID\":\"B\",\"ModalityCode\":\"DX\"}]}");

  const int port = FreeLoopbackPort();
  Run(&LUploadList::StartWorklistService, R"({"ip":"127.0.0.1","Modality":1,"port":)" + std::to_string(port) + "}");
  std::filesystem::create_directories(folder_.Path("rsp"));
  std::string output;
  // With -X findscu writes each response to a file in the -od folder, rsp0001.dcm onwards, so the
  // folder must exist. The single quotes keep the shell from reading the brackets as a pattern.
  ASSERT_EQ(Tool("findscu -W -X -od " + folder_.Path("rsp").string() + " -aec WORKLIST_AE 127.0.0.1 " + std::to_string(port) +
                     " -k PatientName= -k PatientID= -k SpecificCharacterSet= "
                     "-k 'ScheduledProcedureStepSequence[0].Modality=CT' "
                     "-k 'ScheduledProcedureStepSequence[0].ScheduledProcedureStepStartDate=20240301-20240305'",
                 output),
            0)
      << output;
  std::string first, second;
  Tool("dcmdump +P PatientID " + folder_.Path("rsp/rsp0001.dcm").string(), first);
  Tool("dcmdump +P PatientID " + folder_.Path("rsp/rsp0002.dcm").string(), second);
  // dcmdump prints text values in square brackets, so "[B]" matches the value and not a letter
  // elsewhere in the line.
  EXPECT_NE(first.find("[B]"), std::string::npos) << first;
  EXPECT_NE(second.find("[A]"), std::string::npos) << second;
  EXPECT_FALSE(std::filesystem::exists(folder_.Path("rsp/rsp0003.dcm")));
  // The character set named here is the one from the Update section of device.ini.
  EXPECT_TRUE(WaitForMessage(U(u"{\"command\":331,\"type\":\"confirmation\",\"message\":\"收到设备查询请求(127.0.0.1)，处理中... "
                               u"CharacterSet: ISO_IR 192\"}")));

  LHttpClient requests(AnsiString((base_ + "/fake/requests/saastool/worklist").c_str()));
  LJSON seen;
  ASSERT_TRUE(seen.Load(requests.Get(u"")));
  ASSERT_EQ(seen.Size(), 1);
  // The query's own modality decides: CT is sent as "CT,OT", not as the list "CT,PX,DX" that
  // Modality 1 chose for the service.
  EXPECT_EQ(seen.Item(0)->Get("Modality").GetString(), u"CT,OT");
  EXPECT_EQ(seen.Item(0)->Get("studyDateTimeBegin").GetString(), u"2024-03-01");
  EXPECT_EQ(seen.Item(0)->Get("studyDateTimeEnd").GetString(), u"2024-03-06") << "the range's end and one day";
}

}  // namespace
