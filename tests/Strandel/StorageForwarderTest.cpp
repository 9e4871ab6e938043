// The storage forwarder's choices over the transfer folder, with the C-STORE and the web API
// replaced by recorders: what is sent with which settings, what is deleted or set aside, what is
// reported. The real exchanges are checked against storescp and the fake work server in
// StorageForwarderPeerTest.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "CapturingLogSink.h"
#include "DicomNet/DcmAETitles.h"
#include "DicomService/DicomClient.h"
#include "DicomSet/DataSetHandle.h"
#include "Strandel/DicomStorageSCU.h"
#include "Strandel/DicomText.h"
#include "Strandel/PanoCheckThread.h"
#include "Strandel/QueueFolder.h"
#include "Strandel/TransferCopy.h"
#include "SysUtils/MemoryStream.h"
#include "TempFolder.h"
#include "WorkFakeFixture.h"

namespace fs = std::filesystem;

namespace {

// One C-STORE as the forwarder asked for it.
struct StoreCall {
  std::string name;  // file name
  WideString modality;
  uint32_t port = 0;
  AnsiString calledAE, callingAE;
  uint32_t timeOut = 0;
  std::chrono::steady_clock::time_point at;
};

// What the test forwarder did; kept outside it, since the thread deletes itself when stopped.
struct ForwarderRecord {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<StoreCall> stores;
  std::vector<LJSON*> requests;  // owned
  std::map<AnsiString, LPushInfo> fetched;
  bool failSends = false;      // the node refuses every object
  std::string lostName;        // the node aborts the association on this file, or answers it too late
  uint32_t lostPort = 0;       // the node at this port aborts the association on every file
  bool awayAfterFirstLoss = false;  // the try after the first loss finds the node unreachable
  int32_t unreachableStores = 0;  // so many stores to come find the node unreachable
  // So many stores to come meet the node's own trouble (out of resources, an abort), and how.
  int32_t troubleStores = 0;
  LDicomClient::StoreOutcome trouble = LDicomClient::StoreOutcome::kOutOfResources;
  std::string troubleName;  // the node meets this file with that trouble for good
  std::vector<int32_t> unreachablePauses;  // the tries in a row each outage pause was asked for
  int64_t unreachablePauseMs = 1;  // the pause each of them gets
  std::vector<int32_t> roomPauses;  // the refusals for want of room each room pause was asked for
  int64_t roomPauseMs = 0;          // the pause per refusal (so many refusals, so many times this)
  bool holdSends = false;
  bool clinicLogin = false;  // the login's kind, which chooses the transfer folder
  int32_t storesEntered = 0;

  ~ForwarderRecord() {
    for (LJSON* request : requests) delete request;
  }
  bool WaitUntil(const std::function<bool()>& done) {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, std::chrono::seconds(20), done);
  }
  void Set(const std::function<void()>& change) {
    {
      std::lock_guard<std::mutex> guard(lock);
      change();
    }
    changed.notify_all();
  }
  std::vector<std::string> StoredNames() {
    std::lock_guard<std::mutex> guard(lock);
    std::vector<std::string> names;
    for (const StoreCall& call : stores) names.push_back(call.name);
    return names;
  }
};

class RecordingForwarder : public LDicomStorageSCU {
 public:
  RecordingForwarder(ForwarderRecord& record, const WideString& transfer)
      : LDicomStorageSCU(nullptr, Unstarted{}), record_(record), transfer_(transfer) {
    StartTracked();
  }

 protected:
  LAccountInfo Account() const override {
    LAccountInfo account;
    account.GUID = u"doctor-guid";
    std::lock_guard<std::mutex> guard(record_.lock);
    account.isSaas = record_.clinicLogin;
    return account;
  }
  WideString TransferFolder() const override {
    std::lock_guard<std::mutex> guard(record_.lock);
    return record_.clinicLogin ? transfer_ + u"../clinic/" : transfer_;
  }
  bool FindPushInfo(const AnsiString& fileName, LPushInfo& info) const override {
    std::lock_guard<std::mutex> guard(record_.lock);
    const auto found = record_.fetched.find(fileName);
    if (found == record_.fetched.end()) return false;
    info = found->second;
    return true;
  }
  LDicomClient::StoreOutcome Store(LDicomClient& client, const WideString& file, WideString& failure) override {
    StoreCall call;
    call.name = fs::path(AnsiString(file)).filename().string();
    try {
      dicom::DataSetHandle set(file);
      call.modality = DicomText(set, 0x00080060);
    } catch (const std::exception&) {
      call.modality = u"unreadable";
    }
    call.port = client.Config().Port;
    call.calledAE = client.Config().AETitle;
    call.callingAE = client.AETitles().CallingAETitle;
    call.timeOut = client.Config().TimeOut;
    call.at = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> guard(record_.lock);
    ++record_.storesEntered;
    record_.changed.notify_all();
    record_.changed.wait(guard, [this] { return !record_.holdSends; });
    record_.stores.push_back(call);
    record_.changed.notify_all();
    if (record_.unreachableStores > 0) {
      --record_.unreachableStores;
      return LDicomClient::StoreOutcome::kUnreachable;
    }
    if (record_.troubleStores > 0 || call.name == record_.troubleName) {
      if (record_.troubleStores > 0) --record_.troubleStores;
      failure = record_.trouble == LDicomClient::StoreOutcome::kLost
                    ? u"the peer aborted the association (source 2, reason 0)"
                    : u"the peer refused it with status 0xA700";
      return record_.trouble;
    }
    if (call.name == record_.lostName || call.port == record_.lostPort) {
      if (record_.awayAfterFirstLoss) {
        record_.awayAfterFirstLoss = false;
        record_.unreachableStores = 1;
      }
      failure = u"the peer aborted the association (source 2, reason 0)";
      return LDicomClient::StoreOutcome::kLost;
    }
    if (record_.failSends) failure = u"the peer refused it with status 0xC000";
    return record_.failSends ? LDicomClient::StoreOutcome::kRefused : LDicomClient::StoreOutcome::kStored;
  }
  int64_t OutagePauseMs(int32_t tries) const override {
    int64_t pause = 0;
    record_.Set([&] {
      record_.unreachablePauses.push_back(tries);
      pause = record_.unreachablePauseMs;
    });
    return pause;
  }
  int64_t RoomPauseMs(int32_t refusals) const override {
    int64_t pause = 0;
    record_.Set([&] {
      record_.roomPauses.push_back(refusals);
      pause = record_.roomPauseMs * refusals;
    });
    return pause;
  }
  bool PostOVWork(WideString command, LJSON& request, LJSON& response) override {
    request["command"].SetString(command);
    auto* copy = new LJSON;
    *copy = request;
    record_.Set([&] { record_.requests.push_back(copy); });
    response.Clear();
    return true;
  }

 private:
  ForwarderRecord& record_;
  const WideString transfer_;
};

// A small object of the modality; an empty modality leaves the element out.
void WriteObject(const fs::path& path, const char* modality, const char* sop = "1.2.826.0.1.9.1") {
  fs::create_directories(path.parent_path());
  dicom::DataSetHandle set;
  const auto put = [&](uint32_t tag, const char* value) { set.GetElement(tag)->SetValue(LVariant(value)); };
  put(0x00020010, "1.2.840.10008.1.2.1");
  put(0x00020002, "1.2.840.10008.5.1.4.1.1.1.1");
  put(0x00020003, sop);
  put(0x00080016, "1.2.840.10008.5.1.4.1.1.1.1");
  put(0x00080018, sop);
  put(0x0020000D, "1.2.826.0.1.9");
  put(0x0020000E, "1.2.826.0.1.9.0");
  if (*modality) put(0x00080060, modality);
  set.SaveToFile(AnsiString(path.string()));
}

class StorageForwarderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(folder_.Path("queue/transfer"));
    const WideString queue = folder_.Wide("queue") + u"/";
    SetQueueSources([queue] { return queue; }, {});
    forwarder_ = new RecordingForwarder(record_, Transfer());
  }
  void TearDown() override {
    Release();
    if (forwarder_) forwarder_->Stop();
    SetQueueSources({}, {});
  }
  // Lets held sends go on.
  void Release() {
    record_.Set([&] { record_.holdSends = false; });
  }
  WideString Transfer() const { return folder_.Wide("queue/transfer") + u"/"; }
  fs::path TransferPath(const std::string& name) const { return folder_.Path("queue/transfer") / name; }
  // No ".dcm" file is left below the transfer folder.
  bool TransferEmpty() const {
    for (const auto& entry : fs::recursive_directory_iterator(folder_.Path("queue/transfer")))
      if (entry.is_regular_file() && entry.path().extension() == ".dcm") return false;
    return true;
  }
  // Waits until the forwarder has dealt with every file of the transfer folder.
  bool WaitForEmptyTransfer() {
    for (int i = 0; i < 2000 && !TransferEmpty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return TransferEmpty();
  }
  void SwitchOn(bool ct, bool twoD, int32_t port = 104) {
    forwarder_->ForwardCT = ct;
    forwarder_->Forward2D = twoD;
    forwarder_->SetParam(u"", u"", u"127.0.0.1", port);
  }
  void SwitchOff() {
    forwarder_->Enabled = false;
    for (int i = 0; i < 2000 && forwarder_->Running; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_FALSE(forwarder_->Running);
  }
  std::vector<LJSON*> Requests() {
    std::lock_guard<std::mutex> guard(record_.lock);
    return record_.requests;
  }

  TempFolder folder_;
  ForwarderRecord record_;
  RecordingForwarder* forwarder_ = nullptr;
};

// A node given during a run (a corrected AE title or port) takes effect at the next pass without a
// stop: the file in flight finishes at the old node, the next goes to the new one.
TEST_F(StorageForwarderTest, SettingsTakeTheirDefaultsAndANewNodeTakesEffectAtTheNextPass) {
  EXPECT_EQ(LDicomStorageSCU::ForwardingFolder(nullptr), u"");
  EXPECT_EQ(LDicomStorageSCU::ForwardingFolder(forwarder_), u"") << "not switched on yet";
  record_.holdSends = true;
  WriteObject(TransferPath("first.dcm"), "CT");
  SwitchOn(true, true, 104);
  EXPECT_EQ(LDicomStorageSCU::ForwardingFolder(forwarder_), Transfer());
  ASSERT_TRUE(record_.WaitUntil([&] { return record_.storesEntered == 1; }));
  EXPECT_TRUE(forwarder_->Running);
  forwarder_->SetParam(u"ME", u"THEM", u"127.0.0.1", 105);  // during the run
  Release();
  ASSERT_TRUE(WaitForEmptyTransfer());
  EXPECT_TRUE(forwarder_->Running) << "no stop was needed";
  WriteObject(TransferPath("second.dcm"), "CT");
  ASSERT_TRUE(WaitForEmptyTransfer());

  std::lock_guard<std::mutex> guard(record_.lock);
  ASSERT_EQ(record_.stores.size(), 2u);
  const StoreCall& first = record_.stores[0];
  EXPECT_EQ(first.port, 104u);
  EXPECT_EQ(first.callingAE, "Orvanta");
  EXPECT_EQ(first.calledAE, "OV");
  EXPECT_EQ(first.timeOut, 60000u);
  const StoreCall& second = record_.stores[1];
  EXPECT_EQ(second.port, 105u);
  EXPECT_EQ(second.callingAE, "ME");
  EXPECT_EQ(second.calledAE, "THEM");
  EXPECT_TRUE(record_.requests.empty()) << "received objects are not reported";
}

// A node that could not be reached leaves the run in a long pause; a corrected node ends it at once,
// and the queued files go there in their order.
TEST_F(StorageForwarderTest, ACorrectedNodeEndsThePauseForTheUnreachableOne) {
  record_.unreachableStores = 1;
  record_.unreachablePauseMs = 600000;
  WriteObject(TransferPath("a.dcm"), "CT");
  WriteObject(TransferPath("b.dcm"), "CT");
  SwitchOn(true, true, 104);
  ASSERT_TRUE(record_.WaitUntil([&] { return record_.unreachablePauses.size() == 1; }));
  forwarder_->SetParam(u"", u"RIGHT", u"127.0.0.1", 105);
  ASSERT_TRUE(WaitForEmptyTransfer());
  std::lock_guard<std::mutex> guard(record_.lock);
  ASSERT_EQ(record_.stores.size(), 3u);
  EXPECT_EQ(record_.stores[0].port, 104u);
  for (size_t i = 1; i < 3; ++i) {
    EXPECT_EQ(record_.stores[i].port, 105u);
    EXPECT_EQ(record_.stores[i].calledAE, "RIGHT");
    EXPECT_EQ(record_.stores[i].name, i == 1 ? "a.dcm" : "b.dcm");
  }
}

// A change between a doctor's and a clinic login moves the forwarder to that login's folder.
TEST_F(StorageForwarderTest, AChangeOfTheLoginKindMovesToItsTransferFolder) {
  fs::create_directories(folder_.Path("queue/clinic"));
  SwitchOn(true, true);
  record_.Set([&] { record_.clinicLogin = true; });
  WriteObject(folder_.Path("queue/clinic/clinic.dcm"), "CT");
  ASSERT_TRUE(record_.WaitUntil([&] { return record_.stores.size() == 1; }));
  EXPECT_EQ(record_.StoredNames(), std::vector<std::string>{"clinic.dcm"});
}

// Each kind goes out only while its flag is set; the rest is deleted unsent. A file that is no
// DICOM object counts as 2-D; with both flags set nothing is looked at before the send.
TEST_F(StorageForwarderTest, TheFlagsChooseTheKindsThatAreSent) {
  struct Case {
    bool ct, twoD;
    std::vector<std::string> sent;
  };
  const Case cases[] = {
      {true, true, {"ct.dcm", "junk.dcm", "px.dcm", "sub.dcm"}},
      {true, false, {"ct.dcm"}},
      {false, true, {"junk.dcm", "px.dcm", "sub.dcm"}},
      {false, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "CT " << c.ct << ", 2D " << c.twoD);
    SwitchOff();
    record_.Set([&] { record_.stores.clear(); });
    WriteObject(TransferPath("ct.dcm"), "CT");
    WriteObject(TransferPath("px.dcm"), "PX");
    WriteObject(TransferPath("deeper/sub/sub.dcm"), "DX");
    TempFolder::WriteBytes(TransferPath("junk.dcm"), "not a DICOM object");
    TempFolder::WriteBytes(TransferPath("notes.txt"), "left alone");
    SwitchOn(c.ct, c.twoD);
    ASSERT_TRUE(WaitForEmptyTransfer());
    std::vector<std::string> sent = record_.StoredNames();
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(sent, c.sent);
    EXPECT_TRUE(fs::exists(TransferPath("notes.txt"))) << "only .dcm files are forwarded";
    for (const char* name : {"ct.dcm", "px.dcm", "junk.dcm", "deeper/sub/sub.dcm"})
      EXPECT_FALSE(fs::exists(TransferPath(name))) << name;
    if (c.twoD) {
      std::lock_guard<std::mutex> guard(record_.lock);
      for (const StoreCall& call : record_.stores)
        if (call.name == "junk.dcm") {
          EXPECT_EQ(call.modality, u"unreadable");
        }
    }
  }
  EXPECT_FALSE(fs::exists(folder_.Path("queue/error"))) << "nothing failed";
}

TEST_F(StorageForwarderTest, ThreeFailedTriesSetTheFileAsideAndAFetchedOneIsReported) {
  CapturingLogSink log;
  record_.failSends = true;
  record_.fetched["1.2.826.0.1.7.dcm"] = {"1.2.826.0.1.5", "1.2.826.0.1.6", "1.2.826.0.1.7", true};
  WriteObject(TransferPath("received.1.2.dcm"), "PX");
  WriteObject(TransferPath("1.2.826.0.1.7.dcm"), "PX", "1.2.826.0.1.7");
  SwitchOn(true, true);
  ASSERT_TRUE(WaitForEmptyTransfer());
  SwitchOff();

  EXPECT_EQ(record_.StoredNames().size(), 6u);
  for (const char* name : {"received.1.2.dcm", "1.2.826.0.1.7.dcm"}) {
    EXPECT_TRUE(fs::exists(folder_.Path("queue/error") / name)) << name;
    int failures = 0;
    for (const auto& r : log.Records())
      failures += r.level == 2 && r.tag == u"LDicomStorageSCU::Execute" &&
                  r.text == u"Storage failed: " + Transfer() + WideString(AnsiString(name));
    EXPECT_EQ(failures, 3) << name;
  }
  const std::vector<LJSON*> requests = Requests();
  ASSERT_EQ(requests.size(), 1u) << "only the fetched object is reported";
  LJSON& mark = *requests[0];
  EXPECT_EQ(MemberNames(mark),
            Names({u"source", u"userguid", u"studyuid", u"seriesid", u"sopuid", u"ispushe", u"command"}));
  EXPECT_EQ(mark.Get("command").GetString(), u"/cbct/updatepushmark");
  EXPECT_EQ(mark.Get("source").GetString(), u"1");
  EXPECT_EQ(mark.Get("userguid").GetString(), u"doctor-guid");
  EXPECT_EQ(mark.Get("studyuid").GetString(), u"1.2.826.0.1.5");
  EXPECT_EQ(mark.Get("seriesid").GetString(), u"1.2.826.0.1.6");
  EXPECT_EQ(mark.Get("sopuid").GetString(), u"1.2.826.0.1.7");
  EXPECT_EQ(mark.Get("ispushe").GetString(), u"-2");
}

// A node that cannot be reached is no refusal: the pass stops at the file, which stays queued, and
// the next pass comes after a pause that grows with the tries in a row. Once the node answers, the
// files go in their order, each once, and a fetched one is reported pushed. The outage is logged
// when it begins and when it ends, not per try.
TEST_F(StorageForwarderTest, AnUnreachableNodeKeepsTheFilesQueuedUntilItAnswers) {
  CapturingLogSink log;
  record_.unreachableStores = 3;
  record_.fetched["1.2.826.0.1.7.dcm"] = {"1.2.826.0.1.5", "1.2.826.0.1.6", "1.2.826.0.1.7", true};
  WriteObject(TransferPath("a.dcm"), "PX");
  WriteObject(TransferPath("b.dcm"), "CT");
  WriteObject(TransferPath("1.2.826.0.1.7.dcm"), "PX", "1.2.826.0.1.7");
  SwitchOn(true, true);
  ASSERT_TRUE(WaitForEmptyTransfer());
  SwitchOff();

  EXPECT_EQ(record_.StoredNames(),
            (std::vector<std::string>{"1.2.826.0.1.7.dcm", "1.2.826.0.1.7.dcm", "1.2.826.0.1.7.dcm",
                                      "1.2.826.0.1.7.dcm", "a.dcm", "b.dcm"}));
  {
    std::lock_guard<std::mutex> guard(record_.lock);
    EXPECT_EQ(record_.unreachablePauses, (std::vector<int32_t>{1, 2, 3}));
  }
  EXPECT_FALSE(fs::exists(folder_.Path("queue/error"))) << "nothing was refused";
  int outages = 0, returns = 0, failures = 0;
  for (const auto& r : log.Records()) {
    outages += r.level == 2 && r.text.find(u"cannot be reached") != WideString::npos;
    returns += r.level == 1 && r.text.find(u"answers again") != WideString::npos;
    failures += r.text.find(u"Storage failed") != WideString::npos;
  }
  EXPECT_EQ(outages, 1);
  EXPECT_EQ(returns, 1);
  EXPECT_EQ(failures, 0);
  const std::vector<LJSON*> requests = Requests();
  ASSERT_EQ(requests.size(), 1u) << "the fetched object is reported once, when it went";
  EXPECT_EQ(requests[0]->Get("ispushe").GetString(), u"1");
}

// A node that answers the other objects but aborts the association on one (or does not answer it in
// time): the object is tried three times, counted across an outage that comes between its tries,
// the last once the node has taken another object; then it is set aside with the reason in the
// log. The files behind it go on.
TEST_F(StorageForwarderTest, AnObjectTheNodeAbortsOnIsSetAsideAndTheRestGoOn) {
  CapturingLogSink log;
  record_.lostName = "b.dcm";
  record_.awayAfterFirstLoss = true;
  WriteObject(TransferPath("a.dcm"), "CT");
  WriteObject(TransferPath("b.dcm"), "CT");
  WriteObject(TransferPath("c.dcm"), "CT");
  SwitchOn(true, true);
  ASSERT_TRUE(WaitForEmptyTransfer());
  SwitchOff();

  EXPECT_EQ(record_.StoredNames(), (std::vector<std::string>{"a.dcm", "b.dcm", "b.dcm", "b.dcm", "c.dcm", "b.dcm"}))
      << "the second try of b.dcm found the node away, the last waited for the node to take c.dcm";
  EXPECT_TRUE(fs::exists(folder_.Path("queue/error/b.dcm")));
  EXPECT_FALSE(fs::exists(folder_.Path("queue/error/a.dcm")));
  int reasons = 0, failures = 0;
  for (const auto& r : log.Records()) {
    reasons += r.level == 2 && r.text == Transfer() + u"b.dcm is set aside in the error folder after 3 failed tries at "
                                                     u"the node OV@127.0.0.1:104: the peer aborted the association "
                                                     u"(source 2, reason 0)";
    failures += r.text == u"Storage failed: " + Transfer() + u"b.dcm";
  }
  EXPECT_EQ(reasons, 1);
  EXPECT_EQ(failures, 3);
}

// The node aborts on one object for good while it is the only one queued: after its two tries it
// waits for the node to take another, and its failures meanwhile are an outage. Objects queued later
// behind it are what it waits for: they go out, then its last try sets it aside. It never holds
// them back behind its own failures.
TEST_F(StorageForwarderTest, AWaitingObjectDoesNotHoldBackTheObjectsQueuedBehindIt) {
  CapturingLogSink log;
  record_.lostName = "a.dcm";
  record_.unreachablePauseMs = 50;
  WriteObject(TransferPath("a.dcm"), "CT");
  SwitchOn(true, true);
  // Its two tries and one while it waits, the last the outage's.
  ASSERT_TRUE(record_.WaitUntil([&] { return record_.stores.size() >= 3 && !record_.unreachablePauses.empty(); }));
  // The two come in while a try of the waiting one is held, so the pass after it finds both whole:
  // a pass that found only the first would rightly give the waiting one its last try before the
  // second.
  int32_t entered = 0;
  record_.Set([&] {
    record_.holdSends = true;
    entered = record_.storesEntered;
  });
  ASSERT_TRUE(record_.WaitUntil([&] { return record_.storesEntered > entered; }));
  WriteObject(TransferPath("b.dcm"), "CT");
  WriteObject(TransferPath("c.dcm"), "CT");
  record_.Set([&] { record_.holdSends = false; });
  ASSERT_TRUE(WaitForEmptyTransfer()) << "the objects behind the waiting one stayed queued";
  SwitchOff();

  const std::vector<std::string> stored = record_.StoredNames();
  EXPECT_EQ(std::count(stored.begin(), stored.end(), "b.dcm"), 1);
  EXPECT_EQ(std::count(stored.begin(), stored.end(), "c.dcm"), 1);
  EXPECT_EQ(stored.back(), "a.dcm") << "its last try came after the node took the others";
  EXPECT_TRUE(fs::exists(folder_.Path("queue/error/a.dcm")));
  int failures = 0, aside = 0;
  for (const auto& r : log.Records()) {
    failures += r.text == u"Storage failed: " + Transfer() + u"a.dcm";
    aside += r.text.find(u"a.dcm is set aside in the error folder after 3 failed tries") != WideString::npos;
  }
  EXPECT_EQ(failures, 3);
  EXPECT_EQ(aside, 1);
}

// A node out of resources (0xA7xx, a full disk) or aborting every association is in an outage, not
// refusing objects: nothing goes aside while it takes none, and its start and end are logged once.
// Aborting, the pass pauses with the outage's growing pause; out of room before it took anything,
// it is probed with one object at a time, the objects in turn, each after the pause of want of
// room. Once it takes objects each goes once; only an object it still aborts on while it takes the
// others is set aside, after its three tries (one it has no room for waits:
// ANodeShortOfRoomForOneObjectNeverSetsItAside).
TEST_F(StorageForwarderTest, ANodeInTroubleOfItsOwnKeepsTheFilesQueued) {
  struct Case {
    const char* name;
    LDicomClient::StoreOutcome trouble;
    const char* failedForGood;  // a file the node goes on failing once it takes the others
    std::vector<std::string> stores;
    std::vector<int32_t> outagePauses;
  };
  // Aborting: two tries each of a.dcm and b.dcm meet the node's trouble, an outage. Both are tried
  // again after its pause (the node failing both again, the outage goes on) until the node takes
  // a.dcm; b.dcm's last try follows.
  const std::vector<std::string> aborting{"a.dcm", "a.dcm", "b.dcm", "b.dcm", "a.dcm", "b.dcm", "a.dcm", "b.dcm", "c.dcm", "d.dcm"};
  const Case cases[] = {
      {"out of resources", LDicomClient::StoreOutcome::kOutOfResources, "",
       {"a.dcm", "b.dcm", "c.dcm", "d.dcm", "a.dcm", "b.dcm", "c.dcm", "d.dcm", "a.dcm", "b.dcm"}, {}},
      {"aborts every association", LDicomClient::StoreOutcome::kLost, "", aborting, {1, 2}},
      {"aborting, one object for good", LDicomClient::StoreOutcome::kLost, "b.dcm", aborting, {1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SwitchOff();
    fs::remove_all(folder_.Path("queue/error"));
    CapturingLogSink log;
    record_.Set([&] {
      record_.stores.clear();
      record_.unreachablePauses.clear();
      record_.troubleStores = 6;
      record_.trouble = c.trouble;
      record_.troubleName = c.failedForGood;
    });
    for (const char* name : {"a.dcm", "b.dcm", "c.dcm", "d.dcm"}) WriteObject(TransferPath(name), "CT");
    SwitchOn(true, true);
    ASSERT_TRUE(WaitForEmptyTransfer());
    EXPECT_EQ(record_.StoredNames(), c.stores);
    EXPECT_EQ(fs::exists(folder_.Path("queue/error/b.dcm")), *c.failedForGood != 0);
    for (const char* name : {"a.dcm", "c.dcm", "d.dcm"}) EXPECT_FALSE(fs::exists(folder_.Path("queue/error") / name));
    {
      std::lock_guard<std::mutex> guard(record_.lock);
      EXPECT_EQ(record_.unreachablePauses, c.outagePauses);
    }
    int outages = 0, returns = 0, unreachable = 0, aside = 0;
    for (const auto& r : log.Records()) {
      outages += r.level == 2 && r.text.find(u"takes no object") != WideString::npos &&
                 r.text.find(u"out of resources or out of service") != WideString::npos;
      returns += r.level == 1 && r.text.find(u"takes objects again") != WideString::npos;
      unreachable += r.text.find(u"cannot be reached") != WideString::npos;
      aside += r.text.find(u"b.dcm is set aside in the error folder after 3 failed tries") != WideString::npos;
    }
    EXPECT_EQ(outages, 1);
    EXPECT_EQ(returns, 1);
    EXPECT_EQ(unreachable, 0);
    EXPECT_EQ(aside, *c.failedForGood ? 1 : 0);
  }
}

// A nearly full node: out of resources for every object for a while (each probes it in turn, the
// node having taken none), then with room for all but one. That one waits, also while the node
// takes the others and however often it is tried, and goes once the node has room for it: want of
// room is the node's, never the object's.
TEST_F(StorageForwarderTest, ANodeShortOfRoomForOneObjectNeverSetsItAside) {
  CapturingLogSink log;
  record_.Set([&] {
    record_.troubleStores = 6;
    record_.trouble = LDicomClient::StoreOutcome::kOutOfResources;
    record_.troubleName = "b.dcm";
  });
  for (const char* name : {"a.dcm", "b.dcm", "c.dcm", "d.dcm"}) WriteObject(TransferPath(name), "CT");
  SwitchOn(true, true);
  // Tried again after the node took all the others, more than its three tries in all (the record
  // is locked while the wait asks).
  const auto triesOfB = [&] {
    const auto d = std::find_if(record_.stores.begin(), record_.stores.end(),
                                [](const StoreCall& call) { return call.name == "d.dcm"; });
    return std::count_if(d, record_.stores.end(), [](const StoreCall& call) { return call.name == "b.dcm"; });
  };
  ASSERT_TRUE(record_.WaitUntil([&] { return triesOfB() >= 3; }));
  EXPECT_TRUE(fs::exists(TransferPath("b.dcm")));
  EXPECT_FALSE(fs::exists(folder_.Path("queue/error/b.dcm")));
  record_.Set([&] { record_.troubleName.clear(); });
  ASSERT_TRUE(WaitForEmptyTransfer());
  SwitchOff();

  const std::vector<std::string> stored = record_.StoredNames();
  EXPECT_EQ(stored.back(), "b.dcm");
  for (const char* name : {"a.dcm", "c.dcm", "d.dcm"})
    EXPECT_EQ(std::count(stored.begin(), stored.end(), name), name == std::string("a.dcm") ? 3 : 2) << name;
  EXPECT_FALSE(fs::exists(folder_.Path("queue/error/b.dcm")));
  int aside = 0;
  for (const auto& r : log.Records()) aside += r.text.find(u"is set aside") != WideString::npos;
  EXPECT_EQ(aside, 0);
}

// The same nearly full node, with the pause of an object it has no room for: each refusal for want
// of room asks a longer pause (by the count of refusals), and the object is not sent again before
// it is over, while the other objects go at once. Once the node has room it goes, once.
TEST_F(StorageForwarderTest, AnObjectTheNodeHasNoRoomForWaitsLongerEachTime) {
  CapturingLogSink log;
  record_.Set([&] {
    record_.trouble = LDicomClient::StoreOutcome::kOutOfResources;
    record_.troubleName = "b.dcm";
    record_.roomPauseMs = 500;
  });
  for (const char* name : {"a.dcm", "b.dcm", "c.dcm", "d.dcm"}) WriteObject(TransferPath(name), "CT");
  SwitchOn(true, true);
  ASSERT_TRUE(record_.WaitUntil([&] { return record_.roomPauses.size() >= 4; }));
  std::vector<StoreCall> calls;
  {
    std::lock_guard<std::mutex> guard(record_.lock);
    EXPECT_EQ(std::vector<int32_t>(record_.roomPauses.begin(), record_.roomPauses.begin() + 4),
              (std::vector<int32_t>{1, 2, 3, 4}));
    calls = record_.stores;
  }
  std::vector<std::chrono::steady_clock::time_point> triesOfB;
  for (const StoreCall& call : calls)
    if (call.name == "b.dcm") triesOfB.push_back(call.at);
  ASSERT_GE(triesOfB.size(), 4u);
  for (size_t i = 1; i < 4; ++i)
    EXPECT_GE(triesOfB[i] - triesOfB[i - 1], std::chrono::milliseconds(500 * static_cast<int64_t>(i)))
        << "try " << i + 1 << " of b.dcm came before its pause was over";
  // The others went at once, before b.dcm's second try.
  const auto second = std::find_if(calls.begin(), calls.end(), [&](const StoreCall& c) { return c.at == triesOfB[1]; });
  for (const char* name : {"a.dcm", "c.dcm", "d.dcm"})
    EXPECT_EQ(std::count_if(calls.begin(), second, [&](const StoreCall& c) { return c.name == name; }), 1) << name;
  EXPECT_FALSE(fs::exists(folder_.Path("queue/error/b.dcm")));
  record_.Set([&] { record_.troubleName.clear(); });
  ASSERT_TRUE(WaitForEmptyTransfer());
  SwitchOff();
  const std::vector<std::string> stored = record_.StoredNames();
  EXPECT_EQ(stored.back(), "b.dcm");
  int aside = 0;
  for (const auto& r : log.Records()) aside += r.text.find(u"is set aside") != WideString::npos;
  EXPECT_EQ(aside, 0);
}

// A node that aborts on every object is corrected (or forwarding is stopped) while the first try of
// a file is under way: that try ends at the old node, but the file is not tried there again nor set
// aside for it. It stays queued and goes to the node given next, with the files behind it.
TEST_F(StorageForwarderTest, AFileWhoseTryFailedWhileTheNodeWasCorrectedGoesToTheNewNode) {
  struct Case {
    const char* name;
    std::function<void(LDicomStorageSCU&)> change;  // while the first try is held
    std::function<void(LDicomStorageSCU&)> then;    // once that try has ended
  };
  const auto node = [](int32_t port) {
    return [port](LDicomStorageSCU& forwarder) { forwarder.SetParam(u"", u"", u"127.0.0.1", port); };
  };
  const auto stop = [](LDicomStorageSCU& forwarder) { forwarder.Enabled = false; };
  const auto nothing = [](LDicomStorageSCU&) {};
  const Case cases[] = {
      {"corrected", node(105), nothing},
      {"corrected twice", [&](LDicomStorageSCU& f) { node(106)(f); node(105)(f); }, nothing},
      {"stopped, then started at the right node", stop, node(105)},
      {"stopped and started again at once", [&](LDicomStorageSCU& f) { stop(f); node(105)(f); }, nothing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SwitchOff();
    CapturingLogSink log;
    record_.Set([&] {
      record_.stores.clear();
      record_.storesEntered = 0;
      record_.lostPort = 104;
      record_.holdSends = true;
    });
    WriteObject(TransferPath("a.dcm"), "CT");
    WriteObject(TransferPath("b.dcm"), "CT");
    SwitchOn(true, true, 104);
    ASSERT_TRUE(record_.WaitUntil([&] { return record_.storesEntered == 1; }));
    c.change(*forwarder_);
    Release();
    ASSERT_TRUE(record_.WaitUntil([&] { return !record_.stores.empty(); }));
    c.then(*forwarder_);
    ASSERT_TRUE(WaitForEmptyTransfer());

    std::vector<std::pair<std::string, uint32_t>> sent;
    {
      std::lock_guard<std::mutex> guard(record_.lock);
      for (const StoreCall& call : record_.stores) sent.emplace_back(call.name, call.port);
    }
    EXPECT_EQ(sent, (std::vector<std::pair<std::string, uint32_t>>{{"a.dcm", 104}, {"a.dcm", 105}, {"b.dcm", 105}}))
        << "the old node had the try under way only";
    EXPECT_FALSE(fs::exists(folder_.Path("queue/error/a.dcm"))) << "nothing is set aside for the old node";
    int aside = 0;
    for (const auto& r : log.Records()) aside += r.text.find(u"is set aside") != WideString::npos;
    EXPECT_EQ(aside, 0);
  }
}

// The error folder already holds a file of that name, so the failed file stays where it is: it
// is not tried again, and the passes that find only such files do not spin.
TEST_F(StorageForwarderTest, AFileThatCannotBeSetAsideIsNotSentAgain) {
  fs::create_directories(folder_.Path("queue/error"));
  TempFolder::WriteBytes(folder_.Path("queue/error/stuck.dcm"), "an earlier failure");
  record_.failSends = true;
  WriteObject(TransferPath("stuck.dcm"), "CT");
  SwitchOn(true, true);
  ASSERT_TRUE(record_.WaitUntil([&] { return record_.stores.size() == 3; }));
  record_.Set([&] { record_.failSends = false; });
  WriteObject(TransferPath("later.dcm"), "CT");
  ASSERT_TRUE(record_.WaitUntil([&] { return record_.stores.size() == 4; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(record_.StoredNames(), (std::vector<std::string>{"stuck.dcm", "stuck.dcm", "stuck.dcm", "later.dcm"}));
  EXPECT_TRUE(fs::exists(TransferPath("stuck.dcm")));
  EXPECT_EQ(TempFolder::ReadBytes(folder_.Path("queue/error/stuck.dcm")), "an earlier failure");
}

// A panoramic image fetched for a CT order goes out as CT, and counts as CT when the flags
// choose; one fetched for a 2-D order stays PX. A fetched object that is not sent is reported as
// pushed.
TEST_F(StorageForwarderTest, FetchedPanoramicImagesGoOutAsTheirOrderSays) {
  struct Case {
    bool ct, twoD, from2D;
    const char* sentAs;  // null: not sent
  };
  const Case cases[] = {
      {true, false, false, "CT"},
      {false, true, false, nullptr},
      {false, true, true, "PX"},
      {true, false, true, nullptr},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "CT " << c.ct << ", 2D " << c.twoD << ", 2-D order " << c.from2D);
    SwitchOff();
    const std::string sop = "1.2.826.0.1.8." + std::to_string(++index);
    record_.Set([&] {
      record_.stores.clear();
      record_.fetched[AnsiString(sop + ".dcm")] = {"1.2.826.0.1.8", "1.2.826.0.1.8.0", AnsiString(sop), c.from2D};
    });
    WriteObject(TransferPath(sop + ".dcm"), "PX", sop.c_str());
    const size_t before = Requests().size();
    SwitchOn(c.ct, c.twoD);
    ASSERT_TRUE(WaitForEmptyTransfer());
    ASSERT_TRUE(record_.WaitUntil([&] { return record_.requests.size() == before + 1; }));
    {
      std::lock_guard<std::mutex> guard(record_.lock);
      if (c.sentAs) {
        ASSERT_EQ(record_.stores.size(), 1u);
        EXPECT_EQ(record_.stores[0].modality, WideString(c.sentAs));
      } else {
        EXPECT_TRUE(record_.stores.empty());
      }
    }
    LJSON& mark = *Requests().back();
    EXPECT_EQ(mark.Get("sopuid").GetString(), WideString(AnsiString(sop)));
    EXPECT_EQ(mark.Get("ispushe").GetString(), u"1");
  }
}

TEST_F(StorageForwarderTest, AClinicLoginReportsClinicAndMobile) {
  LJSON request;
  LAccountInfo account;
  account.isSaas = true;
  account.clinicid = u"clinic-9";
  account.doctormobile = u"13800000000";
  account.GUID = u"doctor-guid";
  LForwardingThread::AddAccountMembers(request, account, true);
  EXPECT_EQ(request.ToString(), u"{\"source\":\"2\",\"clinicguid\":\"clinic-9\",\"mobile\":\"13800000000\"}");
  LJSON listRequest;
  LForwardingThread::AddAccountMembers(listRequest, account, false);
  EXPECT_EQ(listRequest.ToString(), u"{\"source\":\"2\",\"clinicguid\":\"clinic-9\"}");
}

TEST(TransferCopy, IsWrittenWholeAndNeverOverAnExistingFile) {
  TempFolder folder;
  const WideString path = folder.Wide("1.2.3.4.5.dcm");
  LMemoryStream stream;
  const std::string bytes(100000, 'x');
  stream.WriteBuffer(bytes.data(), static_cast<uint32_t>(bytes.size()));
  EXPECT_TRUE(SaveTransferCopy(stream, path));
  EXPECT_EQ(TempFolder::ReadBytes(folder.Path("1.2.3.4.5.dcm")), bytes);
  LMemoryStream other;
  other.WriteBuffer("y", 1);
  EXPECT_FALSE(SaveTransferCopy(other, path));
  EXPECT_EQ(TempFolder::ReadBytes(folder.Path("1.2.3.4.5.dcm")), bytes);
  int files = 0;
  for (const auto& entry : fs::directory_iterator(folder.Root())) files += entry.is_regular_file();
  EXPECT_EQ(files, 1) << "no temporary file is left";
}

}  // namespace

namespace {

// A fetch thread whose work server answers every list with nothing and records the requests.
class ListingFetcher : public LPanoCheckThread {
 public:
  explicit ListingFetcher(ForwarderRecord& record) : record_(record) { StartTracked(); }

 protected:
  LAccountInfo Account() const override {
    LAccountInfo account;
    account.isSaas = true;
    account.clinicid = u"clinic-9";
    account.doctormobile = u"13800000000";
    return account;
  }
  bool PostOVWork(WideString command, LJSON& request, LJSON& response) override {
    request["command"].SetString(command);
    auto* copy = new LJSON;
    *copy = request;
    record_.Set([&] { record_.requests.push_back(copy); });
    response.Clear();
    response["code"].SetInt(1);
    return true;
  }

 private:
  ForwarderRecord& record_;
};

// Both order types in one pass share the request; the pass then waits its period, and the stop
// request (what unloading the library sends) ends that wait at once.
TEST(PanoCheckThread, APassAsksForBothOrderTypesAndTheStopEndsTheWait) {
  ForwarderRecord record;
  auto* fetcher = new ListingFetcher(record);
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_TRUE(record.WaitUntil([&] { return record.requests.empty(); })) << "both flags clear: nothing is asked";
  fetcher->FetchCT = true;
  fetcher->Fetch2D = true;
  ASSERT_TRUE(record.WaitUntil([&] { return record.requests.size() == 2; }));
  const auto start = std::chrono::steady_clock::now();
  LForwardingThread::StopAll();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "the period's wait gave way";
  std::lock_guard<std::mutex> guard(record.lock);
  ASSERT_EQ(record.requests.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    LJSON& request = *record.requests[i];
    EXPECT_EQ(MemberNames(request), Names({u"source", u"clinicguid", u"orderType", u"command"}));
    EXPECT_EQ(request.Get("orderType").ToString(), i == 0 ? u"0" : u"1");
    EXPECT_EQ(request.Get("command").GetString(), u"/cbct/notpushlist");
  }
}

}  // namespace

namespace {

// A tracked thread that ends once it is asked to, at once or a while later, and counts its end.
class EndingThread : public LForwardingThread {
 public:
  EndingThread(std::atomic<int>& ended, bool slow) : ended_(ended), slow_(slow) { StartTracked(); }
  ~EndingThread() override { ++ended_; }
  const char* ClassName() const override { return "EndingThread"; }
  void Execute() override {
    StopEvent().Wait(LEventObject::INFINITE);
    if (slow_) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }

 private:
  std::atomic<int>& ended_;
  const bool slow_;
};

}  // namespace

// The library's unloading asks every tracked thread to stop, then awaits each: while it awaits a
// slow one, the quick ones have ended and deleted themselves, and their end is awaited without
// reading them again (the AddressSanitizer pass sees any read of a deleted thread).
TEST(ForwardingThread, StopAllAwaitsThreadsThatHaveAlreadyDeletedThemselves) {
  std::atomic<int> ended{0};
  constexpr int kThreads = 12;
  for (int i = 0; i < kThreads; ++i) new EndingThread(ended, i % 4 == 0);
  LForwardingThread::StopAll();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (ended.load() < kThreads && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(ended.load(), kThreads);
}
