// The query, retrieve and normalized services in process, where the application's answers are
// set by the test: the move progress reports, the routing of the query models and what the
// services answer without an application. What the DCMTK and pydicom peers check from outside
// (tests/DicomNet/peer_*.sh) is not repeated here.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "DicomNet/DIMSEFactory.h"
#include "DicomNet/DIMSEMessages.h"
#include "DicomNet/DicomSCPApp.h"
#include "DicomNet/DicomSCPNotifyEvent.h"
#include "CapturingLogSink.h"
#include "DicomSet/DIMSESetHandle.h"
#include "DicomSet/FileMetaInfo.h"
#include "PDataBytes.h"
#include "SCPClient.h"
#include "SysUtils/MemoryStream.h"
#include "TestUids.h"

namespace {

constexpr const char* kStudyMove = "1.2.840.10008.5.1.4.1.2.2.2";
constexpr const char* kStudyGet = "1.2.840.10008.5.1.4.1.2.2.3";
constexpr const char* kGPWorklist = "1.2.840.10008.5.1.4.32.1";
constexpr const char* kCommitment = "1.2.840.10008.1.20.1";
constexpr const char* kMPPS = "1.2.840.10008.3.1.2.3.3";
// Context IDs the request gives these classes (SCPClient.h: 5, 7, ... in this order).
const std::vector<const char*> kClasses = {kStudyMove, kWorklist, kGPWorklist, kCommitment, kMPPS, kStudyGet};
// The ID follows from the position in kClasses, since Associate passes that same list to Request:
// index 0 gives 5, kWorklist at index 1 gives 7, kStudyGet at index 5 gives 15. Reordering the
// list moves both sides together. A UID that is not listed gives 0, which is no valid presentation
// context ID, as those are odd.
uint8_t ContextOf(const char* uid) {
  // Compared as std::string, because == on two const char* would compare addresses.
  for (size_t i = 0; i < kClasses.size(); ++i)
    if (std::string(kClasses[i]) == uid) return static_cast<uint8_t>(5 + 2 * i);
  return 0;
}

// An Implicit VR Little Endian set of the given elements.
ByteVector Encode(const std::vector<std::pair<uint32_t, LVariant>>& elements) {
  dicom::DIMSESetHandle set(kImplicit, "");
  for (const auto& [tag, value] : elements) set.GetElement(tag)->SetValue(value);
  LMemoryStream bytes;
  set.SaveToStream(&bytes);
  // Copies the bytes out, as the stream and its memory end with this function.
  return ByteVector(bytes.Memory(), bytes.Memory() + bytes.GetSize());
}

ByteVector Identifier() { return Encode({{0x00080052, LVariant("STUDY")}, {0x00100020, LVariant("P1")}}); }

// One received PDV: command or data set, its bytes.
struct Received {
  bool command = false;
  ByteVector value;
  std::unique_ptr<LDIMSEBase> message;
};

// Reads the next PDV (one per PDU here); nothing when the connection ended.
bool Next(Client& client, Received& out) {
  const ByteVector pdu = client.Receive();
  // The value starts at byte 12: 6 bytes of PDU header, 4 of PDV length, 1 of context ID and 1 of
  // control header. A PDU of exactly 12 bytes is therefore a valid PDV with an empty value. Any
  // PDU type other than P-DATA-TF (4), such as a release or an abort, counts as the end too.
  if (pdu.size() < 12 || pdu[0] != 4) return false;
  // Bit 0 of the control header marks a command. Bit 1, the last-fragment mark, is not looked at,
  // so each fragment of a split data set comes out as a Received of its own.
  out.command = pdu[11] & 1;
  out.value.assign(pdu.begin() + 12, pdu.end());
  // Drops the previous command, so that message is null after a data set. Raw pointers a test took
  // from an earlier message dangle from here on.
  out.message.reset();
  if (out.command) {
    dicom::DIMSESetHandle set(out.value.data(), static_cast<uint32_t>(out.value.size()), kImplicit, "");
    out.message.reset(CreateDIMSEMessage(&set));
  }
  return true;
}

// The application's side of the services, scripted through its public fields. The handlers run
// while a request is being served, so a test sets the fields before it sends the request that uses
// them and reads the counters and recorded texts once the response is in.
class Application : public LDicomSCPNotifyEvent {
 public:
  // One entry for each file a C-MOVE finds: whether sending that file succeeds.
  std::vector<bool> moveResults;
  int results = 0;
  // The text of each result's patient ID.
  std::string resultText = "R";
  // When set, a query waits (a few seconds at most) until it is true: the test's cancel is sent.
  std::atomic<bool>* holdQueries = nullptr;
  // Objects a C-GET hands over.
  int getObjects = 0;
  std::mutex mutex;
  AnsiString destination, findModel;
  int finds = 0, gpFinds = 0;
  // What the queries answer as their final status.
  uint16_t findStatus = kFindSuccess;

  void OnDicomMoveIndexSCP(dicom::DIMSESetHandle*, LVector<LStringTriple>* index, LSocketParams*, const AnsiString& dest) override {
    destination = dest;
    // The third string carries the file's position, which OnDicomMoveImageSCP turns back into an
    // index. Results {true, true, false} give records "0", "1" and "2"; an empty list gives
    // nothing to move.
    for (size_t i = 0; i < moveResults.size(); ++i) index->push_back(LStringTriple("f", "c", AnsiString(static_cast<int>(i))));
  }
  bool OnDicomMoveImageSCP(LStringTriple* record, LSocketParams*, const AnsiString&) override {
    // at() throws on a position outside the list instead of reading past its end.
    return moveResults.at(std::stoi(record->third.c_str()));
  }
  uint16_t OnDicomFindSCP(dicom::DIMSESetHandle* query, std::vector<dicom::DIMSESetHandle*>& out, LSocketParams*,
                          const AnsiString&) override {
    ++finds;
    // Identifier() sends no (0008,0016), so a model found here was put into the query before it
    // reached this handler.
    if (LDicomElement* e = query->FindElement(0x00080016)) findModel = e->GetValue().ToAnsiString();
    // At most 500 waits of 10 ms, so about 5 seconds, after which the query goes on even if the
    // flag was never set. Without holdQueries there is no wait.
    for (int wait = 0; holdQueries && !*holdQueries && wait < 500; ++wait) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (int i = 0; i < results; ++i) {
      auto* result = new dicom::DIMSESetHandle(kImplicit, "");
      // The index is appended to the text: two results with the default text are "R0" and "R1".
      result->GetElement(0x00100020)->SetValue(LVariant(AnsiString(resultText.c_str()) + AnsiString(i)));
      out.push_back(result);
    }
    return findStatus;
  }
  void OnDicomGetIndexSCP(dicom::DIMSESetHandle*, LVector<LStringTriple>* index, LSocketParams*, const AnsiString&) override {
    for (int i = 0; i < getObjects; ++i) index->push_back(LStringTriple("f", "c", AnsiString("1.2.3.") + AnsiString(i + 1)));
  }
  // A CT object as a Part 10 file.
  bool OnDicomGetImageSCP(LStringTriple* record, LStream* file, LSocketParams*, const AnsiString&) override {
    // The meta information has to come first in the file, and its class, instance and transfer
    // syntax have to agree with the data set after it, which ObjectDataSet encodes in Implicit VR
    // Little Endian.
    dicom::FileMetaInfo meta;
    meta.mediaStorageSOPClassUID = kCT;
    meta.mediaStorageSOPInstanceUID = record->third;
    meta.transferSyntaxUID = kImplicit;
    meta.implementationClassUID = "1.2.826.0.1.3680043.9.7777";
    meta.Write(file);
    const ByteVector set = ObjectDataSet(record->third.c_str());
    file->Write(set.data(), static_cast<uint32_t>(set.size()));
    return true;
  }
  uint16_t OnDicomGPWorklistFindSCP(dicom::DIMSESetHandle*, std::vector<dicom::DIMSESetHandle*>&, LSocketParams*,
                                    const AnsiString&) override {
    ++gpFinds;
    // Adds no results whatever the results field says, so a query of this model is answered by the
    // final response alone.
    return findStatus;
  }
};

// Runs a real SCP on a loopback port for each test. A test calls Start first, with its application
// or with null, then Associate for each connection it needs, and SendRequest on that connection.
class ServicesTest : public ::testing::Test {
 protected:
  void Start(LDicomSCPNotifyEvent* notify) {
    port_ = socket_test::FreePort();
    auto* config = new LDcmNetConfig;
    config->AETitle = "STORAGE_AE";
    config->Port = static_cast<uint32_t>(port_);
    config->TimeOut = 5000;
    config->MaxPDULength = 16384;
    auto* contexts = new LDcmPresContexts;
    contexts->ImplementationClassUID = "1.2.826.0.1.3680043.9.7777";
    contexts->ImplementationVersionName = "STRANDEL_TEST";
    contexts->AddTransferSyntax(contexts->AddAbstractSyntax("1.2.840.10008.1.1", 1, 0), kImplicit);
    contexts->AddTransferSyntax(contexts->AddAbstractSyntax(kCT, 1, 0), kImplicit);
    // Every class the tests propose must be accepted here, with the one transfer syntax that
    // Request offers for it. A class added to kClasses is covered on both sides.
    for (const char* uid : kClasses) contexts->AddTransferSyntax(contexts->AddAbstractSyntax(uid, 1, 0), kImplicit);
    app_ = std::make_unique<LDicomSCPAppThreads>();
    // Configuration, contexts, access list and application are all handed over before Start, which
    // opens the service to connections.
    app_->SetConfig(config);
    app_->SetPresContexts(contexts);
    app_->SetAccessList(new LDcmAccessList);
    app_->SetNotifyEvent(notify);
    app_->Start();
    ASSERT_TRUE(app_->IsRunning());
  }

  std::unique_ptr<Client> Associate(uint32_t maxLength = 16384) {
    auto client = std::make_unique<Client>(port_);
    client->Send(WithMaxLength(Request("STORAGE_AE", "ECHOSCU", false, kClasses), maxLength));
    const ByteVector answer = client->Receive();
    // Type 2 is A-ASSOCIATE-AC; a rejection (3) or a closed connection fails the test. This is
    // EXPECT because ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(!answer.empty() && answer[0] == 2);
    return client;
  }

  // Sends the command and the data set as two PDUs on the context of the class. Control 0x03 is a
  // command and its last fragment, 0x02 a data set and its last fragment, so neither may be split
  // further.
  void SendRequest(Client& client, const char* sopClass, const ByteVector& command, const ByteVector& data) {
    const uint8_t context = ContextOf(sopClass);
    client.Send(PDataPDU({PDV(context, 0x03, command)}));
    client.Send(PDataPDU({PDV(context, 0x02, data)}));
  }

  int port_ = 0;
  // Outlives the SCP, whose connection threads may still call it while it stops.
  Application application_;
  // Declared after application_ because members are destroyed in reverse order: the SCP goes
  // first.
  std::unique_ptr<LDicomSCPAppThreads> app_;
};

// A C-FIND-RQ (command field 0x0020). The zero in (0000,0800) announces that a data set follows;
// only 0x0101 would mean there is none, so SendRequest must send an identifier after it.
ByteVector FindCommand(const char* model, uint16_t id) {
  return Encode({{0x00000002, LVariant(model)}, {0x00000100, LVariant(uint16_t{0x0020})}, {0x00000110, LVariant(id)},
                 {0x00000800, LVariant(uint16_t{0})}});
}

ByteVector MoveCommand() {
  return Encode({{0x00000002, LVariant(kStudyMove)}, {0x00000100, LVariant(uint16_t{0x0021})}, {0x00000110, LVariant(uint16_t{9})},
                 {0x00000800, LVariant(uint16_t{0})}});
}

}  // namespace

TEST_F(ServicesTest, MoveReportsEachSubOperationAndEndsWithTheCountedStatus) {
  Application& application = application_;
  Start(&application);
  struct Case {
    std::vector<bool> results;
    uint16_t status;
    uint16_t completed, failed;
  };
  // The final status depends on the counts, not on the last result: no failure gives 0x0000, some
  // failures 0xB000, all failed 0xA702. With {true, true, false} the peer sees pending responses
  // with 3, 2 and 1 remaining, then 0xB000 with 2 completed and 1 failed.
  const Case cases[] = {
      {{true, true, false}, 0xB000, 2, 1},  // some failed, even the last one
      {{false, true, true}, 0xB000, 2, 1},  // some failed, the last one not
      {{false, false, false}, 0xA702, 0, 3},
      {{true, true, true}, 0x0000, 3, 0},
      {{}, 0x0000, 0, 0},  // nothing to move: no pending response
  };
  for (const Case& c : cases) {
    application.moveResults = c.results;
    auto client = Associate();
    SendRequest(*client, kStudyMove, MoveCommand(), Identifier());
    std::vector<uint16_t> remaining;
    Received r;
    LDIMSE_C_MOVE_RSP* final = nullptr;
    while (Next(*client, r)) {
      auto* rsp = dynamic_cast<LDIMSE_C_MOVE_RSP*>(r.message.get());
      ASSERT_NE(rsp, nullptr);
      EXPECT_EQ(rsp->MessageIDBeingRespondedTo, 9);
      if (rsp->Status != 0xFF00) {
        // Points into r.message, so the loop must stop here: another call of Next would delete the
        // response.
        final = rsp;
        break;
      }
      // Holds for each pending response: every file is either still to do, done or failed.
      EXPECT_EQ(rsp->NumberOfRemainingSubOperations + rsp->NumberOfCompletedSubOperations + rsp->NumberOfFailedSubOperations,
                c.results.size());
      remaining.push_back(rsp->NumberOfRemainingSubOperations);
    }
    ASSERT_NE(final, nullptr);
    EXPECT_EQ(final->Status, c.status);
    EXPECT_EQ(final->NumberOfCompletedSubOperations, c.completed);
    EXPECT_EQ(final->NumberOfFailedSubOperations, c.failed);
    EXPECT_EQ(final->NumberOfRemainingSubOperations, 0);
    std::vector<uint16_t> expected;
    // Counts down to 1, not 0: three files give 3, 2, 1, because a pending response still counts
    // the file about to be sent. With no files the list is empty.
    for (size_t n = c.results.size(); n > 0; --n) expected.push_back(static_cast<uint16_t>(n));
    EXPECT_EQ(remaining, expected);
    // No move destination in the request: the calling AE title.
    EXPECT_EQ(application.destination, "ECHOSCU");
  }
}

TEST_F(ServicesTest, FindGoesToTheOperationOfItsModelAndSendsEachResultBeforeTheFinal) {
  Application& application = application_;
  application.results = 2;
  Start(&application);
  auto client = Associate();
  SendRequest(*client, kGPWorklist, FindCommand(kGPWorklist, 4), Identifier());
  Received r;
  ASSERT_TRUE(Next(*client, r));
  EXPECT_EQ(static_cast<LDIMSE_C_FIND_RSP*>(r.message.get())->Status, 0x0000);
  EXPECT_EQ(application.gpFinds, 1);
  EXPECT_EQ(application.finds, 0);

  SendRequest(*client, kWorklist, FindCommand(kWorklist, 4), Identifier());
  std::vector<std::string> sequence;
  while (Next(*client, r)) {
    if (!r.command) {
      // Decoding a single PDV works because these results are small enough to arrive in one
      // fragment.
      dicom::DIMSESetHandle result(r.value.data(), static_cast<uint32_t>(r.value.size()), kImplicit, "");
      sequence.push_back(std::string("data ") + result.FindElement(0x00100020)->GetValue().ToAnsiString().c_str());
      continue;
    }
    const uint16_t status = static_cast<LDIMSE_C_FIND_RSP*>(r.message.get())->Status;
    sequence.push_back(status == 0xFF00 ? "pending" : "final " + std::to_string(status));
    if (status != 0xFF00) break;
  }
  EXPECT_EQ(sequence, (std::vector<std::string>{"pending", "data R0", "pending", "data R1", "final 0"}));
  EXPECT_EQ(application.finds, 1);
  EXPECT_EQ(application.findModel, kWorklist);
}

// A query whose sources could not be asked ends with the application's failure status, after the
// results that did come: a device must not read it as an empty worklist.
TEST_F(ServicesTest, FindEndsWithTheApplicationsStatusAfterItsResults) {
  Application& application = application_;
  // Covers a failure with and without results before it, and a success. All cases share one
  // association, so a failed query must leave it usable for the next.
  const struct {
    int results;
    uint16_t status;
  } cases[] = {{0, 0xC000}, {2, 0xC000}, {0, 0xA700}, {1, 0x0000}};
  Start(&application);
  auto client = Associate();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    application.results = c.results;
    application.findStatus = c.status;
    SendRequest(*client, kWorklist, FindCommand(kWorklist, 5), Identifier());
    Received r;
    int pending = 0;
    // No case expects 0xFFFF, so a connection that ends before the final response fails the status
    // check below.
    uint16_t final = 0xFFFF;
    while (Next(*client, r)) {
      // A data set has no message to read a status from.
      if (!r.command) continue;
      const uint16_t status = static_cast<LDIMSE_C_FIND_RSP*>(r.message.get())->Status;
      if (status == 0xFF00) {
        ++pending;
        continue;
      }
      final = status;
      break;
    }
    EXPECT_EQ(pending, c.results);
    EXPECT_EQ(final, c.status);
  }
}

TEST_F(ServicesTest, WithoutAnApplicationCommitmentIsReportedAndProcedureStepsAreRefused) {
  Start(nullptr);
  auto client = Associate();
  const ByteVector action = Encode({{0x00000003, LVariant(kCommitment)}, {0x00000100, LVariant(uint16_t{0x0130})},
                                    {0x00000110, LVariant(uint16_t{12})}, {0x00000800, LVariant(uint16_t{0})},
                                    {0x00001001, LVariant("1.2.840.10008.1.20.1.1")}, {0x00001008, LVariant(uint16_t{1})}});
  SendRequest(*client, kCommitment, action, Encode({{0x00081195, LVariant("1.2.3")}}));
  Received r;
  ASSERT_TRUE(Next(*client, r));
  auto* rsp = dynamic_cast<LDIMSE_N_ACTION_RSP*>(r.message.get());
  ASSERT_NE(rsp, nullptr);
  EXPECT_EQ(rsp->Status, 0x0000);
  EXPECT_EQ(rsp->MessageIDBeingRespondedTo, 12);
  // The commitment result follows on the same association as an N-EVENT-REPORT-RQ, after the
  // N-ACTION response. Event type 1 reports success, and the request's message ID 12 comes back as
  // the report's own.
  ASSERT_TRUE(Next(*client, r));
  auto* report = dynamic_cast<LDIMSE_N_EVENT_REPORT_RQ*>(r.message.get());
  ASSERT_NE(report, nullptr);
  EXPECT_EQ(report->EventTypeID, 1);
  EXPECT_EQ(report->MessageID, 12);
  EXPECT_EQ(report->AffectedSOPInstanceUID, "1.2.840.10008.1.20.1.1");
  // The report's data set is present but empty: a PDU of just the 12 header bytes.
  ASSERT_TRUE(Next(*client, r));
  EXPECT_FALSE(r.command);
  EXPECT_TRUE(r.value.empty());

  const ByteVector create = Encode({{0x00000002, LVariant(kMPPS)}, {0x00000100, LVariant(uint16_t{0x0140})},
                                    {0x00000110, LVariant(uint16_t{13})}, {0x00000800, LVariant(uint16_t{0})}});
  SendRequest(*client, kMPPS, create, Encode({{0x00400252, LVariant("IN PROGRESS")}}));
  ASSERT_TRUE(Next(*client, r));
  auto* created = dynamic_cast<LDIMSE_N_CREATE_RSP*>(r.message.get());
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(created->Status, 0x0110) << "an N-service's refusal, not a C-service's 0xA900";

  SendRequest(*client, kStudyMove, MoveCommand(), Identifier());
  ASSERT_TRUE(Next(*client, r));
  auto* moved = dynamic_cast<LDIMSE_C_MOVE_RSP*>(r.message.get());
  ASSERT_NE(moved, nullptr);
  // With no application there is nothing to move, so the very first response is already the final
  // one, a success with no sub-operations.
  EXPECT_EQ(moved->Status, 0x0000);
  EXPECT_EQ(moved->NumberOfCompletedSubOperations, 0);
}

namespace {

// A cancel names the query by that query's message ID, so id must be the ID of the request to
// stop. It has no data set, hence the single PDV.
ByteVector CancelPDU(uint8_t context, uint16_t id) {
  LDIMSE_C_CANCEL_RQ cancel;
  cancel.MessageIDBeingRespondedTo = id;
  return PDataPDU({PDV(context, 0x03, EncodeToBytes(cancel, dicom::kLittleEndian))});
}

}  // namespace

// A C-CANCEL-RQ ends a pending query with 0xFE00; one that finds nothing pending is ignored and
// the association goes on.
TEST_F(ServicesTest, CancelEndsAPendingQueryAndIsIgnoredOtherwise) {
  Application& application = application_;
  application.results = 3;
  std::atomic<bool> cancelSent{false};
  application.holdQueries = &cancelSent;
  Start(&application);
  auto client = Associate();
  SendRequest(*client, kWorklist, FindCommand(kWorklist, 21), Identifier());
  client->Send(CancelPDU(ContextOf(kWorklist), 21));
  // Set only after the cancel has been sent, so that the query cannot finish before the cancel is
  // on its way.
  cancelSent = true;
  Received r;
  // The first response must already be the final one: none of the three results may be sent once
  // the query is cancelled.
  ASSERT_TRUE(Next(*client, r));
  auto* final = dynamic_cast<LDIMSE_C_FIND_RSP*>(r.message.get());
  ASSERT_NE(final, nullptr);
  EXPECT_EQ(final->Status, 0xFE00);
  EXPECT_EQ(final->MessageIDBeingRespondedTo, 21);

  // Nothing pending any more: the cancel is dropped, the next request is served.
  client->Send(CancelPDU(ContextOf(kWorklist), 21));
  // Context 1 is the verification context of the recorded request. Had the late cancel been
  // answered, that answer would arrive here in place of the echo response.
  client->Send(PDataPDU({PDV(1, 0x03, EchoCommand())}));
  ASSERT_TRUE(Next(*client, r));
  EXPECT_NE(dynamic_cast<LDIMSE_C_ECHO_RSP*>(r.message.get()), nullptr);
}

// A peer announcing a tiny maximum PDU length is sent fragments of the floor length, not one PDU
// per byte.
TEST_F(ServicesTest, TinyPeerMaximumLengthIsRaisedToTheFloor) {
  Application& application = application_;
  application.results = 1;
  // Long enough not to fit in one PDU of 4096 bytes, so the result has to be split.
  application.resultText = std::string(6000, 'P');
  Start(&application);
  // Created before Associate, because the message it must catch is about the length announced in
  // the association request.
  CapturingLogSink sink;
  auto client = Associate(13);
  SendRequest(*client, kWorklist, FindCommand(kWorklist, 4), Identifier());
  Received r;
  int dataPDUs = 0;
  size_t dataBytes = 0;
  while (Next(*client, r)) {
    if (!r.command) {
      ++dataPDUs;
      dataBytes += r.value.size();
      // The 12 bytes are the PDU and PDV headers, so a fragment holds at most 4084 bytes of the
      // data set. A result of a little over 6000 bytes then needs two fragments, whereas a limit
      // of 13 would need thousands.
      EXPECT_LE(r.value.size() + 12, 4096u);
      continue;
    }
    if (static_cast<LDIMSE_C_FIND_RSP*>(r.message.get())->Status != 0xFF00) break;
  }
  EXPECT_GT(dataBytes, 6000u);
  EXPECT_LE(dataPDUs, 2);
  EXPECT_TRUE(sink.Contains(u"announced a maximum PDU length of 13; 4096 is used instead"));
}

// C-GET: each object goes back as a C-STORE sub-operation; the final status follows what the
// peer answered, warnings included, and a cancel stops the sub-operations not yet started.
TEST_F(ServicesTest, GetEndsWithTheStatusOfItsSubOperations) {
  Application& application = application_;
  application.getObjects = 2;
  Start(&application);
  struct Case {
    const char* name;
    std::vector<uint16_t> answers;
    bool cancelAfterFirst;
    uint16_t status;
    // Warnings are counted apart from completed and failed. Two warnings alone still turn the
    // final status into 0xB000, with 0 completed. In the cancelled case the second object is never
    // sent and stays in remaining.
    uint16_t completed, failed, warning, remaining;
  } cases[] = {
      {"all completed", {0x0000, 0x0000}, false, 0x0000, 2, 0, 0, 0},
      {"only warnings", {0xB000, 0xB007}, false, 0xB000, 0, 0, 2, 0},
      {"one failed", {0xA700, 0x0000}, false, 0xB000, 1, 1, 0, 0},
      {"cancelled after the first", {0x0000}, true, 0xFE00, 1, 0, 0, 1},
  };
  const ByteVector get = Encode({{0x00000002, LVariant(kStudyGet)}, {0x00000100, LVariant(uint16_t{0x0010})},
                                 {0x00000110, LVariant(uint16_t{31})}, {0x00000800, LVariant(uint16_t{0})}});
  for (const Case& c : cases) {
    auto client = Associate();
    SendRequest(*client, kStudyGet, get, Identifier());
    size_t answered = 0;
    Received r;
    LDIMSE_C_GET_RSP* final = nullptr;
    while (!final && Next(*client, r)) {
      // The data set ends a C-STORE request, so this is the moment to answer it. The C-STORE
      // command before it and pending C-GET responses fall through to the check below and are
      // passed over.
      if (!r.command) {
        // An object beyond the expected answers fails the test; in the cancelled case that is the
        // second object.
        ASSERT_LT(answered, c.answers.size()) << c.name;
        LDIMSE_C_STORE_RQ request;
        request.AffectedSOPClassUID = kCT;
        request.MessageID = 1;
        LDIMSE_C_STORE_RSP answer(&request);
        answer.Status = c.answers[answered++];
        // Context 3 is the CT storage context that Request adds, on which the objects are sent.
        ByteVector bytes = PDataPDU({PDV(3, 0x03, EncodeToBytes(answer, dicom::kLittleEndian))});
        // The cancel goes ahead of the store response in the same send, so the service has it
        // before it can finish the first sub-operation and start the second. It uses the context
        // and message ID of the C-GET, not those of the store.
        if (c.cancelAfterFirst) bytes = CancelPDU(ContextOf(kStudyGet), 31) + bytes;
        client->Send(bytes);
        continue;
      }
      if (auto* rsp = dynamic_cast<LDIMSE_C_GET_RSP*>(r.message.get()); rsp && rsp->Status != 0xFF00) {
        // Takes the response out of r, so that it outlives the Received and the loop; setting
        // final then ends the loop.
        r.message.release();
        final = rsp;
      }
    }
    // Takes ownership before the first ASSERT, which may leave the test early. Null is fine here
    // when no final response came.
    std::unique_ptr<LDIMSE_C_GET_RSP> owned(final);
    ASSERT_NE(final, nullptr) << c.name;
    EXPECT_EQ(final->Status, c.status) << c.name;
    EXPECT_EQ(final->NumberOfCompletedSubOperations, c.completed) << c.name;
    EXPECT_EQ(final->NumberOfFailedSubOperations, c.failed) << c.name;
    EXPECT_EQ(final->NumberOfWarningSubOperations, c.warning) << c.name;
    EXPECT_EQ(final->NumberOfRemainingSubOperations, c.remaining) << c.name;
  }
}
