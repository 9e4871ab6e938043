// The SCP in process, driven by a raw client that speaks with DCMTK's recorded association
// request; what the peers check from outside (tests/DicomNet/peer_*.sh) is not repeated here.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../SysUtils/SocketTestSupport.h"
#include "CapturingLogSink.h"
#include "DicomNet/AfterAnswer.h"
#include "DicomNet/DIMSEMessages.h"
#include "DicomNet/DicomSCPApp.h"
#include "DicomNet/DicomSCPNet.h"
#include "DicomNet/DicomSCPNotifyEvent.h"
#include "DicomNet/NotifiedConnection.h"
#include "DicomNet/UIDText.h"
#include "DicomSet/DerivedUid.h"
#include "PDataBytes.h"
#include "SCPClient.h"
#include "SysUtils/FileNamePart.h"
#include "SysUtils/MemoryStream.h"
#include "SysUtils/NetTCPServer.h"

namespace fs = std::filesystem;

namespace {

// Keeps stored objects in memory; can refuse or fail.
class MemoryStore : public LDicomSCPNotifyEvent {
 public:
  bool giveStream = true;
  bool reportStored = true;
  std::atomic<int> begun{0}, ended{0};
  std::atomic<uint64_t> lastSize{0};
  // Handed to AfterAnswer at each completed store.
  std::function<void()> afterAnswer;

  void OnDicomStorageBeginSCP(AnsiString, LStream** stream, LSocketParams*, const AnsiString&) override {
    ++begun;
    if (giveStream) *stream = new LMemoryStream;
  }
  bool OnDicomStorageEndSCP(AnsiString, LStream* stream, LSocketParams*, const AnsiString&) override {
    ++ended;
    Notified("store");
    lastSize = stream ? stream->GetSize() : 0;
    delete stream;
    if (afterAnswer) dicomnet::AfterAnswer(afterAnswer);
    return reportStored;
  }
  // Handed to AfterAnswer at each end of an association the application is told of.
  std::function<void()> atEnd;
  void OnDicomDisconnectSCP(AnsiString, int, AnsiString, int, int) override {
    Notified("end");
    if (refuseRelease) dicomnet::RefuseRelease();
    if (atEnd) dicomnet::AfterAnswer(atEnd);
  }
  // Each store and end told of, with the connection the engine said it was about.
  std::vector<std::pair<std::string, uint64_t>> Told() {
    std::lock_guard<std::mutex> guard(toldLock_);
    return told_;
  }
  // The application cannot keep what an association sent: its releases are refused.
  std::atomic<bool> refuseRelease{false};

 private:
  void Notified(const char* what) {
    std::lock_guard<std::mutex> guard(toldLock_);
    told_.emplace_back(what, dicomnet::NotifiedConnection());
  }
  std::mutex toldLock_;
  std::vector<std::pair<std::string, uint64_t>> told_;
};

ByteVector StoreRQ(const char* instance, const char* sopClass = kCT, uint16_t dataSetType = 0x0102) {
  LDIMSE_C_STORE_RQ store;
  store.AffectedSOPClassUID = sopClass;
  store.AffectedSOPInstanceUID = instance;
  store.MessageID = 5;
  store.DataSetType = dataSetType;
  return EncodeToBytes(store, dicom::kLittleEndian);
}

// Status of the C-STORE-RSP in a P-DATA-TF (0xFFFF when it is none).
uint16_t StoreStatus(const ByteVector& pdu) {
  if (pdu.size() < 12 || pdu[0] != 4) return 0xFFFF;
  for (size_t at = 12; at + 10 <= pdu.size();) {
    const uint16_t element = pdu[at + 2] | pdu[at + 3] << 8;
    const uint32_t length = pdu[at + 4] | pdu[at + 5] << 8 | pdu[at + 6] << 16 | pdu[at + 7] << 24;
    if (element == 0x0900) return pdu[at + 8] | pdu[at + 9] << 8;
    at += 8 + length;
  }
  return 0xFFFF;
}

class SCPTest : public ::testing::Test {
 protected:
  void StartSCP(LDcmAccessList* access = nullptr, uint32_t timeOut = 5000, bool checkCalled = false) {
    port_ = socket_test::FreePort();
    auto* config = new LDcmNetConfig;
    config->AETitle = "STORAGE_AE";
    config->CheckCalledAETitle = checkCalled;
    config->ArtimTimeOut = artim_;
    config->MaxUnassociatedPerAddress = maxUnassociated_;
    config->MaxConnectionsPerAddress = perAddress_;
    config->Port = static_cast<uint32_t>(port_);
    config->TimeOut = timeOut;
    config->MaxPDULength = 16384;
    auto* contexts = new LDcmPresContexts;
    contexts->ImplementationClassUID = "1.2.826.0.1.3680043.9.7777";
    contexts->ImplementationVersionName = "STRANDEL_TEST";
    contexts->AddTransferSyntax(contexts->AddAbstractSyntax("1.2.840.10008.1.1", 1, 0), "1.2.840.10008.1.2");
    contexts->AddTransferSyntax(contexts->AddAbstractSyntax(kCT, 1, 0), "1.2.840.10008.1.2");
    app_ = std::make_unique<LDicomSCPAppThreads>();
    app_->SetConfig(config);
    app_->SetPresContexts(contexts);
    app_->SetAccessList(access ? access : new LDcmAccessList);
    app_->SetNotifyEvent(&store_);
    app_->Start();
    ASSERT_TRUE(app_->IsRunning());
  }

  // Associates and sends one C-STORE of an object named instance (its data set in two
  // fragments); returns its status.
  uint16_t Store(const char* instance) {
    Client client(port_);
    client.Send(Request());
    if (client.Receive().at(0) != 2) return 0xFFFF;
    const ByteVector data = ObjectDataSet(instance);
    const size_t half = data.size() / 2;
    client.Send(PDataPDU({PDV(3, 0x03, StoreRQ(instance)), PDV(3, 0x00, ByteVector(data.begin(), data.begin() + half)),
                          PDV(3, 0x02, ByteVector(data.begin() + half, data.end()))}));
    return StoreStatus(client.Receive());
  }

  // The client's end of the connection as the SCP's log names its peer.
  static WideString PeerInLog(const Client& client) {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (::getsockname(client.Fd(), reinterpret_cast<sockaddr*>(&local), &length) != 0) return u"<unknown>";
    return u" < IP:127.0.0.1 Port:" + WideString(static_cast<int>(ntohs(local.sin_port))) + u" >";
  }

  int port_ = 0;
  uint32_t artim_ = 30000;
  uint32_t maxUnassociated_ = 64;
  uint32_t perAddress_ = LDcmNetConfig().MaxConnectionsPerAddress;
  MemoryStore store_;
  std::unique_ptr<LDicomSCPAppThreads> app_;
};

}  // namespace

// The rule for UIDs received from peers: what is safe as a name, leading zeros included (older
// devices write them); the UIDs this system makes keep the strict rule.
TEST(UIDText, ReceivedUIDsAreTakenWhenSafeAsNames) {
  const std::string longest = "1." + std::string(62, '2');
  const struct {
    std::string uid;
    bool taken;
  } cases[] = {
      {"1", true},
      {"1.2.840.10008.1.1", true},
      {"0.0", true},
      {"999.999.2.19940822.083000", true},
      {"1.02.3", true},
      {"00", true},
      {longest, true},
      {"", false},
      {"1..2", false},
      {"..", false},
      {".", false},
      {".1", false},
      {"1.", false},
      {"1.2.a", false},
      {"1.2 ", false},
      {"../1", false},
      {"1/2", false},
      {longest + "3", false},
  };
  for (const auto& c : cases) {
    const AnsiString uid(c.uid.c_str());
    EXPECT_EQ(IsWellFormedUID(uid), c.taken) << c.uid;
    if (!c.taken) continue;
    // Taken as a file-name part as it is, and the file stays in its folder.
    WideString path;
    EXPECT_TRUE(JoinFileNamePart(u"/folder", WideString(uid), u".dcm", path)) << c.uid;
    EXPECT_EQ(path, u"/folder/" + WideString(uid) + u".dcm") << c.uid;
  }
  // A UID derived from a received one with leading zeros follows the strict rule.
  EXPECT_FALSE(derived_uid::IsValidUid("999.999.2.19940822.083000"));
  EXPECT_TRUE(derived_uid::IsValidUid(derived_uid::SuffixedUid("999.999.2.19940822.083000", "")));
}

TEST_F(SCPTest, StoreStatusesFollowWhatHappenedToTheObject) {
  StartSCP();
  struct Case {
    const char* name;
    const char* instance;
    bool giveStream, reportStored;
    uint16_t status;
    int begun;
  } cases[] = {
      {"stored", "1.2.3.4", true, true, 0x0000, 1},
      {"application reports failure", "1.2.3.5", true, false, 0xA700, 1},
      {"application gives no stream", "1.2.3.6", false, true, 0xA700, 1},
      {"empty instance UID", "", true, true, 0xC000, 0},
      {"instance UID that is a path", "../../etc/x", true, true, 0xC000, 0},
      {"instance UID with an empty component", "1..2", true, true, 0xC000, 0},
      {"instance UID with a leading zero in a component", "1.2.03.4", true, true, 0x0000, 1},
  };
  for (const Case& c : cases) {
    store_.giveStream = c.giveStream;
    store_.reportStored = c.reportStored;
    store_.begun = 0;
    EXPECT_EQ(Store(c.instance), c.status) << c.name;
    EXPECT_EQ(store_.begun, c.begun) << c.name;
  }
  // What reached the application: the Part 10 header, then the data set bytes.
  store_.giveStream = store_.reportStored = true;
  EXPECT_EQ(Store("1.2.3.7"), 0x0000);
  EXPECT_GT(store_.lastSize.load(), 132u + ObjectDataSet("1.2.3.7").size());
}

// Work the application leaves until after the answer runs once the device has the answer, on
// the connection's thread, and before that thread takes the next message; outside an answer it
// runs at once.
TEST_F(SCPTest, WorkLeftUntilAfterTheAnswerRunsOnceTheDeviceHasIt) {
  StartSCP();
  std::mutex lock;
  std::condition_variable changed;
  bool answered = false;
  std::vector<std::string> seen;
  store_.afterAnswer = [&] {
    std::unique_lock<std::mutex> guard(lock);
    const bool had = changed.wait_for(guard, std::chrono::seconds(10), [&] { return answered; });
    seen.push_back(had ? "after the answer" : "before the answer");
    changed.notify_all();
  };
  Client client(port_);
  client.Send(Request());
  ASSERT_EQ(client.Receive().at(0), 2);
  const char* instances[] = {"1.2.3.40", "1.2.3.41"};
  for (size_t i = 0; i < std::size(instances); ++i) {
    const char* instance = instances[i];
    const ByteVector data = ObjectDataSet(instance);
    client.Send(PDataPDU({PDV(3, 0x03, StoreRQ(instance)), PDV(3, 0x02, data)}));
    EXPECT_EQ(StoreStatus(client.Receive(15000)), 0x0000) << instance;
    std::unique_lock<std::mutex> guard(lock);
    answered = true;
    changed.notify_all();
    // The next object goes only once this one's work ran: it is not held until the release.
    ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(10), [&] { return seen.size() == i + 1; }));
    answered = false;
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"after the answer", "after the answer"}));

  bool ran = false;
  dicomnet::AfterAnswer([&] { ran = true; });
  EXPECT_TRUE(ran);
}

// Work the application leaves until after the answer when an association ends runs once the
// peer has the release's answer; an association the peer aborts, with no answer to wait for, has
// it run all the same.
TEST_F(SCPTest, WorkLeftAtTheEndOfAnAssociationRunsAfterTheReleaseAnswerOrAtAnAbort) {
  StartSCP();
  // Shared with the work, which the engine may still run while the test ends.
  struct Ends {
    std::mutex lock;
    std::condition_variable changed;
    bool answered = false;
    std::vector<std::string> seen;
  };
  const auto ends = std::make_shared<Ends>();
  store_.atEnd = [ends] {
    std::unique_lock<std::mutex> guard(ends->lock);
    const bool had = ends->changed.wait_for(guard, std::chrono::seconds(5), [&] { return ends->answered; });
    ends->seen.push_back(had ? "after the answer" : "before the answer");
    ends->changed.notify_all();
  };
  {
    Client client(port_);
    client.Send(Request());
    ASSERT_EQ(client.Receive().at(0), 2);
    client.Send(HexBytes("05 00 00000004 00000000"));
    EXPECT_EQ(client.Receive(15000), HexBytes("06 00 00000004 00000000"));
    std::unique_lock<std::mutex> guard(ends->lock);
    ends->answered = true;
    ends->changed.notify_all();
    // Told of the release, then of the connection's end.
    ASSERT_TRUE(ends->changed.wait_for(guard, std::chrono::seconds(10), [&] { return ends->seen.size() == 2; }));
    EXPECT_EQ(ends->seen.front(), "after the answer");
    ends->seen.clear();
  }
  Client client(port_);
  client.Send(Request());
  ASSERT_EQ(client.Receive().at(0), 2);
  client.Send(ByteVector{7, 0, 0, 0, 0, 4, 0, 0, 0, 0});
  EXPECT_TRUE(client.ClosedWithin(5000));
  std::unique_lock<std::mutex> guard(ends->lock);
  EXPECT_TRUE(ends->changed.wait_for(guard, std::chrono::seconds(10), [&] { return !ends->seen.empty(); }))
      << "ran at the abort";
}

// Every association from one address is named alike by the notifications' address and port: the
// engine says which connection each notification is about, the same for an association's stores
// and its release, another for each association. An application that cannot keep what an
// association sent refuses its release, and the peer sees the association aborted, not released.
TEST_F(SCPTest, AssociationsFromOneAddressAreToldApartAndARefusedReleaseIsAborted) {
  StartSCP();
  Client first(port_), second(port_);
  for (Client* client : {&first, &second}) {
    client->Send(Request());
    ASSERT_EQ(client->Receive().at(0), 2);
  }
  const auto store = [](Client& client, const char* instance) {
    const ByteVector data = ObjectDataSet(instance);
    client.Send(PDataPDU({PDV(3, 0x03, StoreRQ(instance)), PDV(3, 0x02, data)}));
    return StoreStatus(client.Receive());
  };
  ASSERT_EQ(store(first, "1.2.3.21"), 0x0000);
  ASSERT_EQ(store(second, "1.2.3.22"), 0x0000);
  ASSERT_EQ(store(first, "1.2.3.23"), 0x0000);
  const auto told = store_.Told();
  ASSERT_EQ(told.size(), 3u);
  EXPECT_NE(told[0].second, 0u);
  EXPECT_EQ(told[2].second, told[0].second) << "one association's stores";
  EXPECT_NE(told[1].second, told[0].second) << "another association from the same address";

  const ByteVector release = HexBytes("05 00 00000004 00000000");
  first.Send(release);
  EXPECT_EQ(first.Receive(15000), HexBytes("06 00 00000004 00000000"));
  const auto releaseOf = [&](uint64_t connection) {
    const auto now = store_.Told();
    return std::find(now.begin() + 3, now.end(), std::make_pair(std::string("end"), connection)) != now.end();
  };
  EXPECT_TRUE(releaseOf(told[0].second)) << "the release told of its own connection";
  EXPECT_FALSE(releaseOf(told[1].second));

  store_.refuseRelease = true;
  second.Send(release);
  const ByteVector answer = second.Receive(15000);
  ASSERT_FALSE(answer.empty());
  EXPECT_EQ(answer[0], 7) << "aborted, not released";
  EXPECT_TRUE(second.ClosedWithin(5000));
  EXPECT_TRUE(releaseOf(told[1].second));
}

// What cannot be a stored object is refused before the application keeps anything: it is never
// told the store ended (and for what the command alone shows, never asked for a stream).
TEST_F(SCPTest, StoresThatCannotBeObjectsAreRefusedBeforeTheApplicationKeepsThem) {
  StartSCP();
  // The data set with its SOP Class UID replaced by another of the same length.
  constexpr const char* kMR = "1.2.840.10008.5.1.4.1.1.4";
  auto OfClass = [](ByteVector set, const std::string& sopClass) {
    const std::string ct = kCT;
    const auto at = std::search(set.begin(), set.end(), ct.begin(), ct.end());
    if (at != set.end() && sopClass.size() == ct.size()) std::copy(sopClass.begin(), sopClass.end(), at);
    return set;
  };
  const ByteVector command = PDV(3, 0x03, StoreRQ("1.2.3.10"));
  auto data = [](const ByteVector& set) { return PDV(3, 0x02, set); };
  // Its last element, after the UIDs, ends a byte early: the data set does not parse to its end.
  ByteVector cut = ObjectDataSet("1.2.3.10");
  cut.pop_back();
  // The object with a Referenced Image Sequence (implicit VR) of the given bytes after it.
  const auto le32 = [](uint32_t v) { return ByteVector{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; };
  const ByteVector sequence = ByteVector{0x08, 0x00, 0x40, 0x11} + le32(0xFFFFFFFF);
  const ByteVector item = ByteVector{0xFE, 0xFF, 0x00, 0xE0}, itemEnd = ByteVector{0xFE, 0xFF, 0x0D, 0xE0} + le32(0),
                   sequenceEnd = ByteVector{0xFE, 0xFF, 0xDD, 0xE0} + le32(0);
  const ByteVector uid = ByteVector{0x08, 0x00, 0x55, 0x11} + le32(4) + Ascii("1.2");
  auto withSequence = [&](const ByteVector& content) { return ObjectDataSet("1.2.3.10") + sequence + content; };
  const ByteVector uidPastItem = ByteVector{0x08, 0x00, 0x55, 0x11} + le32(12) + Ascii("1.2") + ByteVector{0};
  // The object with its last element, Rows (US), of the given length and bytes.
  auto withRows = [&](uint32_t length, const ByteVector& value) {
    ByteVector set = ObjectDataSet("1.2.3.10");
    set.resize(set.size() - 10);
    return set + ByteVector{0x28, 0x00, 0x10, 0x00} + le32(length) + value;
  };
  // The object followed by trailing padding of the given length and bytes.
  auto withPadding = [&](uint32_t length, const ByteVector& value) {
    return ObjectDataSet("1.2.3.10") + ByteVector{0xFC, 0xFF, 0xFC, 0xFF} + le32(length) + value;
  };
  struct Case {
    const char* name;
    std::vector<ByteVector> pdvs;
    uint16_t status;
    int begun;
  } cases[] = {
      {"no data set (Data Set Type 0x0101)", {PDV(3, 0x03, StoreRQ("1.2.3.10", kCT, 0x0101))}, 0xC000, 0},
      {"empty data set", {command, data({})}, 0xC000, 1},
      {"CT object on the Verification context", {PDV(1, 0x03, StoreRQ("1.2.3.10")), PDV(1, 0x02, ObjectDataSet("1.2.3.10"))}, 0x0122, 0},
      {"data set names another instance", {command, data(ObjectDataSet("1.2.3.11"))}, 0xC000, 1},
      {"instance UID holding a record line", {command, data(ObjectDataSet("\n1|2|0|/some/file|10\n"))}, 0xC000, 1},
      {"study UID that is no UID", {command, data(ObjectDataSet("1.2.3.10", "1.2.x"))}, 0xC000, 1},
      {"no series UID", {command, data(ObjectDataSet("1.2.3.10", "1.2.3.1", ""))}, 0xC000, 1},
      {"data set of another class than the command", {command, data(OfClass(ObjectDataSet("1.2.3.10"), kMR))}, 0xC000, 1},
      {"data set that is no data set", {command, data(ByteVector(150, 1))}, 0xC000, 1},
      {"data set cut short inside an element", {command, data(cut)}, 0xC000, 1},
      {"item delimiter written as a sequence delimiter",
       {command, data(withSequence(item + le32(0xFFFFFFFF) + uid + ByteVector{0} + sequenceEnd + sequenceEnd))}, 0xC000, 1},
      {"tag where an item belongs",
       {command, data(withSequence(ByteVector{0x08, 0x00, 0x50, 0x00} + le32(0xFFFFFFFF) + uid + ByteVector{0} + itemEnd + sequenceEnd))},
       0xC000, 1},
      {"swapped delimiters", {command, data(withSequence(item + le32(0xFFFFFFFF) + uid + ByteVector{0} + sequenceEnd + itemEnd))}, 0xC000, 1},
      {"value past the end of its item of defined length",
       {command, data(withSequence(item + le32(12) + uidPastItem + sequenceEnd))}, 0xC000, 1},
      {"US of 3 bytes", {command, data(withRows(3, ByteVector{1, 2, 3}))}, 0xC000, 1},
      {"US of undefined length", {command, data(withRows(0xFFFFFFFF, ByteVector{1, 2}))}, 0xC000, 1},
      {"trailing padding whose length runs past the end", {command, data(withPadding(8, ByteVector(4, 0)))}, 0xC000, 1},
  };
  CapturingLogSink log;
  Client client(port_);
  const WideString peer = PeerInLog(client);
  client.Send(Request());
  ASSERT_EQ(client.Receive().at(0), 2);
  for (const Case& c : cases) {
    store_.begun = store_.ended = 0;
    client.Send(PDataPDU(c.pdvs));
    EXPECT_EQ(StoreStatus(client.Receive()), c.status) << c.name;
    EXPECT_EQ(store_.begun, c.begun) << c.name;
    EXPECT_EQ(store_.ended, 0) << c.name;
  }
  // The association goes on after the refusals, and sound objects are stored: study and series
  // UIDs with leading zeros in a component, as older devices write them, included.
  client.Send(PDataPDU({command, data(ObjectDataSet("1.2.3.10"))}));
  EXPECT_EQ(StoreStatus(client.Receive()), 0x0000);
  client.Send(PDataPDU({command, data(ObjectDataSet("1.2.3.10", "999.999.2.19940822.083000", "999.999.2.19940822.083000.1"))}));
  EXPECT_EQ(StoreStatus(client.Receive()), 0x0000);
  // A well-formed sequence: an item of undefined length, one of defined length.
  client.Send(PDataPDU({command, data(withSequence(item + le32(0xFFFFFFFF) + uid + ByteVector{0} + itemEnd + item + le32(12) +
                                                    uid + ByteVector{0} + sequenceEnd))}));
  EXPECT_EQ(StoreStatus(client.Receive()), 0x0000);
  // Two values of Rows, and trailing padding that ends with the data.
  client.Send(PDataPDU({command, data(withRows(4, ByteVector{1, 2, 3, 4}))}));
  EXPECT_EQ(StoreStatus(client.Receive()), 0x0000);
  client.Send(PDataPDU({command, data(withPadding(4, ByteVector(4, 0)))}));
  EXPECT_EQ(StoreStatus(client.Receive()), 0x0000);
  EXPECT_EQ(store_.ended, 5);
  // Each refusal's line names the device by its address and port, as the connect line does.
  // The element at fault is named apart from the text that says what is wrong with it.
  int refusals = 0, named = 0;
  for (const auto& record : log.Records())
    if (record.text.starts_with(u"C-STORE refused: ")) {
      ++refusals;
      EXPECT_TRUE(record.text.ends_with(peer)) << std::string(record.text.ToUtf8());
      named += record.text.find(u"only pixel data can be encoded: 0028,0010") != WideString::npos;
      named += record.text.find(u"no multiple of its VR's size: 0028,0010") != WideString::npos;
    }
  EXPECT_EQ(refusals, 16);
  EXPECT_EQ(named, 2);
}

TEST_F(SCPTest, NegotiationRejectsWhatItCannotServe) {
  auto* access = new LDcmAccessList;
  access->Entries.push_back({"EchoSCU", "127.0.0.1"});
  access->Enabled = true;
  CapturingLogSink sink;
  StartSCP(access, 5000, true);
  struct Case {
    const char* name;
    ByteVector request;
    uint8_t type, reason;
    const char16_t* logged;  // the rejection's line, which names the peer by address and port
  } cases[] = {
      {"listed calling title, other case", Request("STORAGE_AE", "ECHOSCU"), 2, 0, nullptr},
      {"unlisted calling title", Request("STORAGE_AE", "INTRUDER"), 3, 3, u"Unlawful user"},
      {"wrong called title", Request("OTHER_AE", "ECHOSCU"), 3, 7, u"Called AE title not recognized"},
      {"called title of another case", Request("storage_ae", "ECHOSCU"), 3, 7, u"Called AE title not recognized"},
      {"wrong application context", Request("STORAGE_AE", "ECHOSCU", true), 3, 2, u"Application context name not supported"},
  };
  for (const Case& c : cases) {
    Client client(port_);
    const WideString peer = PeerInLog(client);
    client.Send(c.request);
    const ByteVector answer = client.Receive();
    ASSERT_FALSE(answer.empty()) << c.name;
    EXPECT_EQ(answer[0], c.type) << c.name;
    if (c.type == 3) {
      EXPECT_EQ(answer[9], c.reason) << c.name;
      EXPECT_TRUE(client.ClosedWithin(2000)) << c.name;
      EXPECT_TRUE(sink.Contains(WideString(c.logged) + peer.Left(static_cast<int32_t>(peer.size()) - 2) + u" Calling:")) << c.name;
    }
  }
  app_->Stop();
}

// Without the check (the default) any called title is accepted; one that differs is logged.
TEST_F(SCPTest, CalledTitleIsOnlyLoggedWhenNotChecked) {
  // One sink for the whole test, outliving the server: the listener still logs after a
  // connection's answer has gone, so a sink per connection would be destroyed under its feet.
  CapturingLogSink sink;
  StartSCP();
  for (const char* called : {"storage_ae", "ANY_TITLE"}) {
    Client client(port_);
    const WideString peer = PeerInLog(client);
    client.Send(Request(called, "ECHOSCU"));
    const ByteVector answer = client.Receive();
    ASSERT_FALSE(answer.empty()) << called;
    EXPECT_EQ(answer[0], 2) << called;
    // The line names the peer by address and port, as its connect line does.
    EXPECT_TRUE(sink.Contains(WideString("Called AE title ") + WideString(called) + u" is not STORAGE_AE, accepted" +
                              peer.Left(static_cast<int32_t>(peer.size()) - 2) + u" Calling:"))
        << called;
  }
  app_->Stop();
}

// Destroying the service while peers keep connecting: once the destructor returns, no connection
// thread is left that could still call the deleted engine (one accepted just before the stop
// reaches the engine late), and every link slot has been given back.
TEST_F(SCPTest, DestroyedWhileConnectionsArriveLeavesNoConnectionRunning) {
  for (int round = 0; round < 20; ++round) {
    StartSCP();
    std::atomic<bool> stop{false};
    std::thread peers([&] {
      while (!stop) Client(port_).Send(Request());
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (LNetTCPServer::LinkCount("127.0.0.1") == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    app_.reset();
    EXPECT_EQ(LNetTCPServer::LinkCount("127.0.0.1"), 0) << "round " << round;
    stop = true;
    peers.join();
  }
}

// A connection has ARTIM from its start to complete its association request, however it
// trickles or if it never sends a byte; and one address may keep only so many connections waiting
// for their association.
TEST_F(SCPTest, UnassociatedConnectionsHaveADeadlineAndAShareEach) {
  artim_ = 1000;
  maxUnassociated_ = 2;
  StartSCP();
  const ByteVector request = Request();
  struct Peer {
    const char* what;
    size_t sentAtOnce;
    bool trickles;  // then a byte every 300 ms
  };
  const Peer peers[] = {
      {"silent from the start", 0, false},
      {"silent after the PDU header", 6, false},
      {"silent after half the request", request.size() / 2, false},
      // A deadline per read would never end a connection that sends a byte every 300 ms.
      {"a byte every 300 ms", 0, true},
  };
  for (const Peer& peer : peers) {
    Client client(port_);
    const auto start = std::chrono::steady_clock::now();
    client.Send(ByteVector(request.begin(), request.begin() + static_cast<std::ptrdiff_t>(peer.sentAtOnce)));
    bool closed = false;
    const auto giveUp = start + std::chrono::seconds(10);
    for (size_t i = peer.sentAtOnce; !closed && std::chrono::steady_clock::now() < giveUp; ++i) {
      if (peer.trickles && i < request.size()) client.Send(ByteVector{request[i]});
      closed = client.ClosedWithin(300);
    }
    EXPECT_TRUE(closed) << peer.what;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(6000)) << peer.what;
  }

  for (int i = 0; i < 500 && app_->Engine()->OpenConnections() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  Client first(port_), second(port_);
  for (int i = 0; i < 500 && app_->Engine()->OpenConnections() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(app_->Engine()->OpenConnections(), 2);
  Client third(port_);
  EXPECT_TRUE(third.ClosedWithin(2000)) << "a third waiting connection of one address";
  first.Send(request);
  const ByteVector accepted = first.Receive();
  ASSERT_FALSE(accepted.empty()) << "first";
  EXPECT_EQ(accepted[0], 2);
  // Associated connections no longer count: the address may wait with another one.
  Client fourth(port_);
  fourth.Send(request);
  const ByteVector again = fourth.Receive();
  ASSERT_FALSE(again.empty()) << "fourth";
  EXPECT_EQ(again[0], 2);
}

// The share of one address comes from the settings: beyond it a connection from that address is
// closed at once, associated or not, while another address is still served.
TEST_F(SCPTest, OneAddressHoldsOnlyItsShareOfThePlaces) {
  perAddress_ = 2;
  StartSCP();
  Client associated(port_, "127.0.0.2"), waiting(port_, "127.0.0.2");
  associated.Send(Request());
  const ByteVector answer = associated.Receive();
  ASSERT_FALSE(answer.empty());
  EXPECT_EQ(answer[0], 2);
  Client third(port_, "127.0.0.2");
  EXPECT_TRUE(third.ClosedWithin(5000)) << "a third connection of one address";
  Client other(port_, "127.0.0.3");
  other.Send(Request());
  const ByteVector served = other.Receive();
  ASSERT_FALSE(served.empty());
  EXPECT_EQ(served[0], 2);
}

// Connections keep arriving while the service is destroyed: one accepted just before the stop may
// still wait for its thread. The destruction waits for it too, and nothing reaches the engine or
// the notify once the service is gone.
TEST_F(SCPTest, DestroyingTheServiceAsConnectionsArriveLeavesNoneBehind) {
  class Connects : public LDicomSCPNotifyEvent {
   public:
    void OnDicomConnectSCP(AnsiString, int) override {
      ++connects;
      if (serviceGone) ++afterwards;
    }
    std::atomic<int> connects{0}, afterwards{0};
    std::atomic<bool> serviceGone{false};
  } notify;
  StartSCP();
  app_->SetNotifyEvent(&notify);
  const int32_t linksBefore = LNetTCPServer::TotalLinks();
  std::atomic<bool> stop{false};
  std::vector<int> clients;
  std::thread connecting([&] {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!stop && std::chrono::steady_clock::now() < giveUp) {
      const int fd = socket_test::ConnectClient(port_);
      if (fd < 0) break;  // no longer listening
      clients.push_back(fd);
    }
  });
  for (int i = 0; i < 2000 && notify.connects < 10; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GE(notify.connects, 10);
  app_.reset();
  notify.serviceGone = true;
  const int32_t linksLeft = LNetTCPServer::TotalLinks();
  stop = true;
  connecting.join();
  // Connections left running would show their calls within this wait.
  for (int i = 0; i < 1000 && LNetTCPServer::TotalLinks() > linksBefore; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  for (const int fd : clients) ::close(fd);
  EXPECT_LE(linksLeft, linksBefore) << "connections of the service outlived it";
  EXPECT_EQ(notify.afterwards, 0);
}

TEST_F(SCPTest, UnlistedAddressIsClosedAtOnce) {
  auto* access = new LDcmAccessList;
  access->Entries.push_back({"ECHOSCU", "10.1.1.1"});
  access->Enabled = true;
  StartSCP(access);
  Client client(port_);
  EXPECT_TRUE(client.ClosedWithin(2000));
  // A list swapped in while running applies to the next connection.
  auto* open = new LDcmAccessList;
  app_->SetAccessList(open);
  Client next(port_);
  next.Send(Request());
  EXPECT_EQ(next.Receive().at(0), 2);
}

TEST_F(SCPTest, AccessListFromIni) {
  const fs::path folder = fs::temp_directory_path() / ("strandel-acl-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  std::ofstream(folder / "DcmConfig.ini") << "[AccessList]\nMODALITY1=192.168.1.20\nCBCT=127.0.0.1\n";
  LDcmAccessList list;
  WideString path;
  const std::string file = (folder / "DcmConfig.ini").string();
  path.AssignUtf8(file.c_str(), static_cast<int32_t>(file.size()));
  list.LoadFromIni(path);
  EXPECT_TRUE(list.IsEnabled());
  EXPECT_TRUE(list.ContainsAETitle("cbct"));
  EXPECT_TRUE(list.ContainsIPAddress("192.168.1.20"));
  LDcmAccessList none;
  none.LoadFromIni(u"/nonexistent/DcmConfig.ini");
  EXPECT_FALSE(none.IsEnabled());
  fs::remove_all(folder);
}

TEST_F(SCPTest, ReleaseEchoAndIdleTimeOut) {
  StartSCP(nullptr, 1000);
  {
    Client client(port_);
    client.Send(Request());
    ASSERT_EQ(client.Receive().at(0), 2);
    client.Send(PDataPDU({PDV(1, 0x03, EchoCommand())}));
    const ByteVector echo = client.Receive();
    ASSERT_FALSE(echo.empty());
    EXPECT_EQ(echo[10], 1);  // answered on the request's context
    EXPECT_EQ(StoreStatus(echo), 0x0000);
    client.Send(HexBytes("05 00 00000004 00000000"));
    EXPECT_EQ(client.Receive(), HexBytes("06 00 00000004 00000000"));
    EXPECT_TRUE(client.ClosedWithin(2000));
  }
  // Silent after the association: aborted once the idle time-out passes.
  Client silent(port_);
  silent.Send(Request());
  ASSERT_EQ(silent.Receive().at(0), 2);
  const auto start = std::chrono::steady_clock::now();
  const ByteVector abort = silent.Receive(4000);
  ASSERT_FALSE(abort.empty());
  EXPECT_EQ(abort[0], 7);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3500));
  EXPECT_TRUE(silent.ClosedWithin(2000));
}

// A peer's A-ABORT in the middle of a data set drops the half object, and the log says so: which
// object, how much of it had come, and the peer's own port as in the connect line.
TEST_F(SCPTest, APeerAbortInsideADataSetIsLoggedWithWhatWasDropped) {
  StartSCP();
  CapturingLogSink log;
  Client client(port_);
  const WideString peer = PeerInLog(client);
  client.Send(Request());
  ASSERT_EQ(client.Receive().at(0), 2);
  const ByteVector data = ObjectDataSet("1.2.3.30");
  client.Send(PDataPDU({PDV(3, 0x03, StoreRQ("1.2.3.30")), PDV(3, 0x00, ByteVector(data.begin(), data.begin() + 100))}));
  client.Send(ByteVector{7, 0, 0, 0, 0, 4, 0, 0, 0, 0});
  EXPECT_TRUE(client.ClosedWithin(5000));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!log.Contains(u"Disconnect") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(log.Contains(u"Connect" + peer));
  EXPECT_TRUE(log.Contains(u"The peer aborted the association" + peer + u", command 0x0001 of " + WideString(kCT) +
                           u" instance 1.2.3.30 dropped after 100 bytes of its data set"));
  EXPECT_EQ(store_.ended, 0);
}

// A connection that fails under the engine is logged with its peer named as in the connect line.
TEST_F(SCPTest, AFailedConnectionIsLoggedWithThePeerOfItsConnectLine) {
  StartSCP(nullptr, 1000);
  struct Case {
    const char* title;
    std::function<void(Client&)> fail;
  };
  const Case cases[] = {
      {"closed inside a PDU",
       [](Client& client) {
         client.Send(ByteVector{1, 0, 0});
         ::shutdown(client.Fd(), SHUT_WR);
       }},
      {"silent past the time-out once associated",
       [](Client& client) {
         client.Send(Request());
         client.Receive();
       }},
  };
  for (const Case& c : cases) {
    CapturingLogSink log;
    Client client(port_);
    const WideString peer = PeerInLog(client);
    c.fail(client);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!log.Contains(u"Disconnect" + peer) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::vector<WideString> ended;
    for (const auto& record : log.Records())
      if (record.text.Contains(u"Connection ended: ")) ended.push_back(record.text);
    ASSERT_EQ(ended.size(), 1u) << c.title;
    EXPECT_TRUE(ended[0].ends_with(peer)) << c.title << ": " << std::string(ended[0].ToUtf8());
    // The socket's own words name the peer's port too, never the SCP's.
    EXPECT_FALSE(ended[0].Contains(u"(" + WideString(port_) + u")")) << c.title << ": " << std::string(ended[0].ToUtf8());
    EXPECT_TRUE(log.Contains(u"Connect" + peer)) << c.title;
  }
}

TEST(DicomSCPApp, StartRefusesIncompleteSettings) {
  CapturingLogSink sink;
  LDicomSCPAppThreads app;
  app.Start();
  EXPECT_FALSE(app.IsRunning());
  EXPECT_TRUE(sink.Contains(u"Network configuration information is incomplete. "));
  app.SetPresContexts(new LDcmPresContexts);
  auto* config = new LDcmNetConfig;
  config->Port = 65536;
  app.SetConfig(config);
  app.Start();
  EXPECT_FALSE(app.IsRunning());
  EXPECT_TRUE(sink.Contains(u"Network configuration error can not start communications services."));
  EXPECT_FALSE(app.GetAccessList()->IsEnabled());

  LDicomSCPAppThreads running;
  auto* good = new LDcmNetConfig;
  good->Port = static_cast<uint32_t>(socket_test::FreePort());
  running.SetConfig(good);
  running.SetPresContexts(new LDcmPresContexts);
  running.Start();
  ASSERT_TRUE(running.IsRunning());
  LDcmNetConfig later;
  running.SetConfig(&later);  // refused while running: stays with the caller
  EXPECT_EQ(running.GetConfig(), good);
  running.Stop();
  EXPECT_FALSE(running.IsRunning());
}

// The sending side used by sub-operations: a data set cut into P-DATA-TF PDUs of the peer's
// maximum length, and the peer's C-STORE-RSP read back.
TEST(DicomSCPNet, SendsDataSetsInFragmentsAndReadsTheAnswer) {
  const int port = socket_test::FreePort();
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::listen(listener, 1);
  LSocketHandle socket(4321);
  LSocketParams params;
  params.address = "127.0.0.1";
  params.port = port;
  socket.Connect(params);
  const int peer = ::accept(listener, nullptr, nullptr);
  ::close(listener);

  LDicomSCPAppThreads app;
  LMemoryStream data;
  const ByteVector bytes(2 * (1000 - 12), 0x5A);
  data.WriteBuffer(bytes.data(), static_cast<uint32_t>(bytes.size()));
  ASSERT_TRUE(app.Engine()->SendDataSet(7, 1000, &data, &socket));
  uint8_t received[2 * 1000];
  size_t got = 0;
  while (got < sizeof received) {
    const ssize_t n = ::recv(peer, received + got, sizeof received - got, 0);
    ASSERT_GT(n, 0);
    got += static_cast<size_t>(n);
  }
  for (int i = 0; i < 2; ++i) {
    const uint8_t* pdu = received + i * 1000;
    EXPECT_EQ(pdu[0], 4);
    EXPECT_EQ(pdu[5], 0xE8 - 6);  // PDU length 994: one PDV of 988 data bytes
    EXPECT_EQ(pdu[10], 7);
    EXPECT_EQ(pdu[11], i == 1 ? 0x02 : 0x00);
  }

  CapturingLogSink sink;
  LDIMSE_C_STORE_RQ request;
  request.AffectedSOPClassUID = kCT;
  request.AffectedSOPInstanceUID = "1.2.3";
  LDIMSE_C_STORE_RSP response(&request);
  response.Status = 0xA700;
  const ByteVector answer = PDataPDU({PDV(7, 0x03, EncodeToBytes(response, dicom::kLittleEndian))});
  (void)!::send(peer, answer.data(), answer.size(), MSG_NOSIGNAL);
  EXPECT_FALSE(app.Engine()->Receive(&socket));  // the answer carries no data set: nothing follows
  EXPECT_TRUE(sink.Contains(u"Server-side error, error status codes:0xA700"));
  ::close(peer);
}
