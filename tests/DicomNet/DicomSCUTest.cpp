// The requestor side (association engine and SCU application) against a scripted acceptor.
#include <gtest/gtest.h>

#include <chrono>

#include "CapturingLogSink.h"
#include "DicomNet/DcmAETitles.h"
#include "DicomNet/DcmNetConfig.h"
#include "DicomNet/DicomSCUApp.h"
#include "DicomNet/DicomSCUNet.h"
#include "DicomNet/DicomSCUNotifyEvent.h"
#include "DicomSet/DIMSESetHandle.h"
#include "DicomSet/FileMetaInfo.h"
#include "ScriptedSCP.h"
#include "SysUtils/Variant.h"
#include "TestUids.h"

namespace {

constexpr const char* kVerification = "1.2.840.10008.1.1";

// Holds the three records that the SCU application is given by address. Each test declares it
// before the app, so the records outlive the pointers. The app also writes into titles, as the
// first test shows.
struct Settings {
  LDcmAETitles titles;
  LDcmNetConfig config;
  LDcmPresContexts contexts;
  Settings(uint16_t port, std::initializer_list<std::pair<const char*, const char*>> proposed) {
    config.AETitle = "PEER";
    config.IPAddress = "127.0.0.1";
    config.Port = port;
    config.TimeOut = 3000;
    // This assignment replaces the whole record, so the two implementation fields have to be
    // filled in after it.
    contexts = ScriptedSCP::Contexts(proposed);
    contexts.ImplementationClassUID = "1.2.3.4";
    contexts.ImplementationVersionName = "TEST_1";
  }
  // The constructor connects and negotiates, and throws when no association comes about.
  // Destroying the returned app ends the association, so the lifetime of the pointer decides when
  // the peer sees the release.
  std::unique_ptr<LDicomSCUApp> Open() { return std::make_unique<LDicomSCUApp>(&titles, &config, &contexts); }
};

dicom::FileMetaInfo Meta(const char* sopClass, const char* syntax) {
  dicom::FileMetaInfo meta;
  meta.mediaStorageSOPClassUID = sopClass;
  meta.mediaStorageSOPInstanceUID = "1.2.3.4.5.6";
  meta.transferSyntaxUID = syntax;
  return meta;
}

// Encodes a data set holding only (0010,0020), in explicit syntax because the Find test's peer
// accepts the worklist context with that syntax. The bytes are copied out since the stream is
// local.
std::vector<uint8_t> Identifier(const char* patientID) {
  dicom::DIMSESetHandle set(kExplicit, "");
  set.AddElement(0x00100020)->SetValue(LVariant(patientID));
  LMemoryStream out(8192);
  set.SaveToStream(&out);
  return std::vector<uint8_t>(out.Memory(), out.Memory() + out.GetSize());
}

// A null result from Read becomes -1, which equals none of the PDU types compared here, so a
// closed connection shows as a failed expectation.
int NextPDUType(LSocketHandle& socket) {
  std::unique_ptr<LPDUBase> pdu = ScriptedSCP::Read(socket);
  return pdu ? pdu->GetType() : -1;
}

// Records the patient ID of each match in order of arrival. The found element is used directly, so
// a peer script must put (0010,0020) into every identifier it sends, as Identifier does.
class Collector : public LDicomSCUNotifyEvent {
 public:
  void OnFindResponse(AnsiString sopClass, dicom::DIMSESetHandle* identifier) override {
    ids.push_back(identifier->FindElement(0x00100020)->GetValue().ToAnsiString());
  }
  void OnProgress(const AnsiString&, void*) override {}
  void OnSubOperations(uint16_t, uint16_t, uint16_t, uint16_t, bool*) override {}
  std::vector<AnsiString> ids;
};

}  // namespace

// The script stores what it receives in locals of the test, which are read only after Join, when
// it has finished. Two contexts are proposed and one is accepted, which separates what the request
// must list from what the echo may use.
TEST(DicomSCU, RequestNumbersContextsAndAnnouncesItselfThenEchoesAndReleases) {
  std::unique_ptr<LPDUAssociateRQ> request;
  int afterEcho = 0;
  ReceivedMessage echo;
  ScriptedSCP peer([&](LSocketHandle& s) {
    request = ScriptedSCP::ReadRequest(s);
    ScriptedSCP::Accept(s, *request, ScriptedSCP::Contexts({{kVerification, kImplicit}}), 16384);
    echo = ScriptedSCP::ReadMessage(s);
    auto* rsp = new LDIMSE_C_ECHO_RSP(static_cast<LDIMSE_C_ECHO_RQ*>(echo.command.get()));
    ScriptedSCP::Send(s, echo.contextID, rsp);
    afterEcho = NextPDUType(s);
    // NextPDUType has already taken the release request off the socket, so the script only has to
    // write the reply the requestor waits for.
    dicomnet::WritePDU(s, *std::make_unique<LPDUAReleaseRP>());
  });
  Settings settings(peer.Port(), {{kVerification, kImplicit}, {kCT, kExplicit}});
  {
    // The app has its own block because its destructor sends the release that the script reads
    // after the echo. Were it still alive at Join, the script would be left waiting.
    auto app = settings.Open();
    EXPECT_TRUE(app->Echo());
  }
  peer.Join();
  ASSERT_TRUE(request);
  // Settings leaves the calling title unset; the engine's own title ends up in the caller's record
  // as well as in the request.
  EXPECT_EQ(settings.titles.CallingAETitle, "KORVALSCU");
  EXPECT_EQ(request->CallingAETitle, "KORVALSCU");
  EXPECT_EQ(request->CalledAETitle, "PEER");
  ASSERT_EQ(request->GetItemCount(), 4);
  EXPECT_EQ(static_cast<LItemAppContext*>(request->GetItem(0))->UID, "1.2.840.10008.3.1.1.1");
  // Context IDs are odd numbers: the proposal at index i gets 2 * i + 1, so index 0 becomes 1 and
  // index 1 becomes 3.
  EXPECT_EQ(static_cast<LItemPreContexRQ*>(request->GetItem(1))->PresentationContextID, 1);
  EXPECT_EQ(static_cast<LItemPreContexRQ*>(request->GetItem(2))->PresentationContextID, 3);
  auto* user = static_cast<LItemUserInfo*>(request->GetItem(3));
  ASSERT_EQ(user->GetType(), kItemUserInfo);
  EXPECT_EQ(user->GetItem(0)->GetType(), kItemMaxLength);
  EXPECT_EQ(static_cast<LItemMaxSubLength*>(user->GetItem(0))->MaxLength, 65534u);
  EXPECT_EQ(user->GetItem(1)->GetType(), kItemImplClassUID);
  EXPECT_EQ(user->GetItem(2)->GetType(), kItemImplVersionName);
  EXPECT_EQ(echo.contextID, 1);
  auto* rq = dynamic_cast<LDIMSE_C_ECHO_RQ*>(echo.command.get());
  ASSERT_TRUE(rq);
  EXPECT_EQ(rq->MessageID, 1);
  EXPECT_EQ(rq->AffectedSOPClassUID, kVerification);
  EXPECT_EQ(afterEcho, kPDUReleaseRQ);
}

// The peer takes at most 16384 bytes, of which 12 go to headers: 6 for the PDU, 4 for the PDV
// length, 2 for context ID and control byte. That leaves 16372 per fragment, so 40000 splits into
// 16372 + 16372 + 7256. Exactly 16372 must give one fragment with no empty one after it; one byte
// more gives a second fragment of size 1.
TEST(DicomSCU, DataSetsAreCutToThePeersMaximumLength) {
  struct Case {
    size_t size;
    std::vector<uint64_t> fragments;
  };
  for (const Case& c : {Case{40000, {16372, 16372, 7256}}, Case{16372, {16372}}, Case{16373, {16372, 1}}}) {
    ReceivedMessage store;
    ScriptedSCP peer([&](LSocketHandle& s) {
      auto request = ScriptedSCP::ReadRequest(s);
      ScriptedSCP::Accept(s, *request, ScriptedSCP::Contexts({{kCT, kExplicit}}), 16384);
      store = ScriptedSCP::ReadMessage(s);
      ScriptedSCP::Send(s, store.contextID, new LDIMSE_C_STORE_RSP(static_cast<LDIMSE_C_STORE_RQ*>(store.command.get())));
      ScriptedSCP::FinishRelease(s);
    });
    Settings settings(peer.Port(), {{kCT, kExplicit}});
    std::vector<uint8_t> bytes(c.size);
    // The pattern repeats every 256 bytes, and 16372 is not a multiple of 256: the second fragment
    // starts 244 bytes into the cycle. Swapped or repeated fragments would therefore show in the
    // comparison.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
    LMemoryStream data(8192);
    data.Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
    dicom::FileMetaInfo meta = Meta(kCT, kExplicit);
    // The app is a temporary, destroyed at the end of this statement, and its release lets the
    // script finish before Join. Nothing here rewinds the stream after Write, yet all bytes are
    // expected at the peer.
    EXPECT_TRUE(settings.Open()->Store(&meta, &data)) << c.size;
    peer.Join();
    EXPECT_EQ(store.fragmentSizes, c.fragments) << c.size;
    EXPECT_EQ(store.data, bytes) << c.size;
    auto* rq = dynamic_cast<LDIMSE_C_STORE_RQ*>(store.command.get());
    ASSERT_TRUE(rq);
    EXPECT_EQ(rq->AffectedSOPInstanceUID, "1.2.3.4.5.6");
    EXPECT_EQ(rq->MessageID, 1);
  }
}

TEST(DicomSCU, EmptyDataSetSendsNothing) {
  int next = 0;
  ScriptedSCP peer([&](LSocketHandle& s) {
    auto request = ScriptedSCP::ReadRequest(s);
    ScriptedSCP::Accept(s, *request, ScriptedSCP::Contexts({{kCT, kExplicit}}), 16384);
    next = NextPDUType(s);
    dicomnet::WritePDU(s, *std::make_unique<LPDUAReleaseRP>());
  });
  Settings settings(peer.Port(), {{kCT, kExplicit}});
  LMemoryStream empty(8192);
  // Goes to the network layer directly because Store would send a command first. An empty stream
  // counts as success although no P-DATA is written, so the first PDU the peer reads after its
  // acceptance is the release.
  EXPECT_TRUE(settings.Open()->Net()->SendDataSet(1, &empty));
  peer.Join();
  EXPECT_EQ(next, kPDUReleaseRQ);
}

TEST(DicomSCU, StoreStatusesWarningsCountAsStored) {
  struct Case {
    uint16_t status;
    bool stored;
    const char16_t* logged;
  };
  // 0xB000 and 0xB007 are warnings: Store returns true and the log tells them from 0x0000. 0xA700
  // is a failure and makes Store return false. The empty text means that no log line is checked.
  for (const Case& c : {Case{0x0000, true, u""}, Case{0xB000, true, u"warning, status code:0xB000"},
                        Case{0xB007, true, u"warning, status code:0xB007"},
                        Case{0xA700, false, u"Server-side error, error status codes:0xA700"}}) {
    CapturingLogSink log;
    ScriptedSCP peer([&](LSocketHandle& s) {
      auto request = ScriptedSCP::ReadRequest(s);
      ScriptedSCP::Accept(s, *request, ScriptedSCP::Contexts({{kCT, kExplicit}}), 16384);
      ReceivedMessage store = ScriptedSCP::ReadMessage(s);
      auto* rsp = new LDIMSE_C_STORE_RSP(static_cast<LDIMSE_C_STORE_RQ*>(store.command.get()));
      rsp->Status = c.status;
      ScriptedSCP::Send(s, store.contextID, rsp);
      ScriptedSCP::FinishRelease(s);
    });
    Settings settings(peer.Port(), {{kCT, kExplicit}});
    LMemoryStream data(8192);
    data.Write("abcd", 4);
    dicom::FileMetaInfo meta = Meta(kCT, kExplicit);
    EXPECT_EQ(settings.Open()->Store(&meta, &data), c.stored) << c.status;
    if (*c.logged) {
      EXPECT_TRUE(log.Contains(c.logged)) << c.status;
    }
  }
}

// The first case leaves CT out of the accepted table. The second accepts CT, but in implicit
// syntax while the object is explicit. Both must fail alike, since Store sends an object only in
// the syntax it already has.
TEST(DicomSCU, StoreOnARefusedContextOrAnotherSyntaxAbortsWithoutConverting) {
  struct Case {
    LDcmPresContexts accepted;
    const char* objectSyntax;
  };
  for (const Case& c : {Case{ScriptedSCP::Contexts({{kVerification, kImplicit}}), kExplicit},
                        Case{ScriptedSCP::Contexts({{kCT, kImplicit}}), kExplicit}}) {
    CapturingLogSink log;
    int next = 0;
    ScriptedSCP peer([&](LSocketHandle& s) {
      auto request = ScriptedSCP::ReadRequest(s);
      ScriptedSCP::Accept(s, *request, c.accepted, 16384);
      // This is the first PDU after the acceptance, so finding the abort here proves that neither
      // a command nor data went out.
      next = NextPDUType(s);
    });
    Settings settings(peer.Port(), {{kCT, kImplicit}, {kCT, kExplicit}});
    auto app = settings.Open();
    LMemoryStream data(8192);
    data.Write("abcd", 4);
    dicom::FileMetaInfo meta = Meta(kCT, c.objectSyntax);
    EXPECT_FALSE(app->Store(&meta, &data));
    EXPECT_TRUE(log.Contains(u"<TRANSFER SYNTAX:1.2.840.10008.1.2.1>"));
    // A second call on the same app shows that Store itself ended the association and did not
    // leave that to the destructor.
    EXPECT_FALSE(app->Echo());
    EXPECT_TRUE(log.Contains(u"Not established DICOM handshake agreement "));
    app.reset();
  peer.Join();
    EXPECT_EQ(next, kPDUAbort);
  }
}

// Three pending matches precede the final status, and they reach the callback even when that
// status is a failure. The cancel status 0xFE00 counts as success like 0x0000; 0xA700 does not.
// Without a callback, Find still reads past the matches and succeeds.
TEST(DicomSCU, FindDeliversPendingMatchesAndFailsOnAFailedFinalStatus) {
  struct Case {
    uint16_t finalStatus;
    bool notify;
    bool result;
  };
  for (const Case& c : {Case{0x0000, true, true}, Case{0x0000, false, true}, Case{0xFE00, true, true}, Case{0xA700, true, false}}) {
    CapturingLogSink log;
    ReceivedMessage find;
    ScriptedSCP peer([&](LSocketHandle& s) {
      auto request = ScriptedSCP::ReadRequest(s);
      ScriptedSCP::Accept(s, *request, ScriptedSCP::Contexts({{kWorklist, kExplicit}}), 16384);
      find = ScriptedSCP::ReadMessage(s);
      auto* rq = static_cast<LDIMSE_C_FIND_RQ*>(find.command.get());
      for (const char* id : {"P1", "P2", "P3"}) {
        auto* pending = new LDIMSE_C_FIND_RSP(rq);
        pending->Status = 0xFF00;
        ScriptedSCP::Send(s, find.contextID, pending, Identifier(id));
      }
      auto* last = new LDIMSE_C_FIND_RSP(rq);
      last->Status = c.finalStatus;
      // Declares that no data set follows; otherwise the requestor would go on waiting for an
      // identifier after the final status.
      last->DataSetType = kNoDataSet;
      ScriptedSCP::Send(s, find.contextID, last);
      ScriptedSCP::FinishRelease(s);
    });
    Settings settings(peer.Port(), {{kVerification, kImplicit}, {kWorklist, kExplicit}});
    Collector collector;
    auto app = settings.Open();
    if (c.notify) app->SetNotifyEvent(&collector);
    // The handle is created for implicit syntax although the peer accepts explicit. Find works all
    // the same, whereas Store refuses such a difference.
    dicom::DIMSESetHandle identifier(kImplicit, "");
    identifier.AddElement(0x00100020);
    EXPECT_EQ(app->Find(&identifier, kWorklist), c.result) << c.finalStatus;
    // The script ends with FinishRelease, so the app must be gone before Join, or both sides would
    // wait for each other.
    app.reset();
  peer.Join();
    const std::vector<AnsiString> expected = c.notify ? std::vector<AnsiString>{"P1", "P2", "P3"} : std::vector<AnsiString>{};
    EXPECT_EQ(collector.ids, expected);
    auto* rq = dynamic_cast<LDIMSE_C_FIND_RQ*>(find.command.get());
    ASSERT_TRUE(rq);
    EXPECT_EQ(rq->DataSetType, 0x0102);
    // Worklist is the second proposal, hence ID 3; that the first one is not accepted does not
    // shift the numbering.
    EXPECT_EQ(find.contextID, 3);
    if (!c.result) {
      EXPECT_TRUE(log.Contains(u"Server-side error, error status codes:0xA700"));
    }
  }
}

TEST(DicomSCU, FindOnAClassNotAcceptedAborts) {
  CapturingLogSink log;
  int next = 0;
  ScriptedSCP peer([&](LSocketHandle& s) {
    auto request = ScriptedSCP::ReadRequest(s);
    ScriptedSCP::Accept(s, *request, ScriptedSCP::Contexts({{kVerification, kImplicit}}), 16384);
    next = NextPDUType(s);
  });
  Settings settings(peer.Port(), {{kVerification, kImplicit}, {kWorklist, kImplicit}});
  auto app = settings.Open();
  // Can stay empty because it is not sent: the refusal comes before any P-DATA, as the abort read
  // by the peer shows.
  dicom::DIMSESetHandle identifier(kImplicit, "");
  EXPECT_FALSE(app->Find(&identifier, kWorklist));
  EXPECT_TRUE(log.Contains(u"Connection refused, the server does not support the syntax:1.2.840.10008.5.1.4.31"));
  app.reset();
  peer.Join();
  EXPECT_EQ(next, kPDUAbort);
}

TEST(DicomSCU, AResponseThatAnswersAnotherRequestEndsTheAssociation) {
  struct Case {
    uint16_t respondedTo;
    bool otherContext;
  };
  // First, the right context but a reply to message 7 where the echo was message 1. Second, the
  // right message ID but on context 3 where the echo went out on 1. Either mismatch alone must end
  // the association.
  for (const Case& c : {Case{7, false}, Case{1, true}}) {
    CapturingLogSink log;
    int next = 0;
    ScriptedSCP peer([&](LSocketHandle& s) {
      auto request = ScriptedSCP::ReadRequest(s);
      // Both contexts are accepted, so ID 3 is valid on this association and wrong only for this
      // request.
      ScriptedSCP::Accept(s, *request, ScriptedSCP::Contexts({{kVerification, kImplicit}, {kCT, kExplicit}}), 16384);
      ReceivedMessage echo = ScriptedSCP::ReadMessage(s);
      auto* rsp = new LDIMSE_C_ECHO_RSP(static_cast<LDIMSE_C_ECHO_RQ*>(echo.command.get()));
      rsp->MessageIDBeingRespondedTo = c.respondedTo;
      ScriptedSCP::Send(s, c.otherContext ? 3 : echo.contextID, rsp);
      next = NextPDUType(s);
    });
    Settings settings(peer.Port(), {{kVerification, kImplicit}, {kCT, kExplicit}});
    auto app = settings.Open();
    EXPECT_FALSE(app->Echo());
    EXPECT_TRUE(log.Contains(u"does not match the request"));
    app.reset();
  peer.Join();
    EXPECT_EQ(next, kPDUAbort);
  }
}

// Four different endings of the negotiation lead to one exception text; the log carries the
// detail. With Close the script returns without writing anything, which closes the connection.
TEST(DicomSCU, RefusedOrUnusableAssociationsFailTheConstructor) {
  enum class Answer { Reject, NoUserInfo, Abort, Close };
  for (Answer answer : {Answer::Reject, Answer::NoUserInfo, Answer::Abort, Answer::Close}) {
    CapturingLogSink log;
    ScriptedSCP peer([&](LSocketHandle& s) {
      auto request = ScriptedSCP::ReadRequest(s);
      if (answer == Answer::Reject) {
        LPDUAssociateRJ rj;
        rj.Reason = 7;
        dicomnet::WritePDU(s, rj);
      } else if (answer == Answer::NoUserInfo) {
        // The contexts are accepted, but with 0 for the maximum length, and the requestor must
        // treat that association as unusable.
        ScriptedSCP::Accept(s, *request, ScriptedSCP::Contexts({{kVerification, kImplicit}}), 0);
      } else if (answer == Answer::Abort) {
        LPDUAAbort abort(2, 0);
        dicomnet::WritePDU(s, abort);
      }
    });
    Settings settings(peer.Port(), {{kVerification, kImplicit}});
    try {
      settings.Open();
      ADD_FAILURE() << "associated";
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), "LDicomSCUApp DICOM Connect Rejected");
    }
    if (answer == Answer::NoUserInfo) {
      EXPECT_TRUE(log.Contains(u"Each transmission packet is not specified maximum value."));
    }
    if (answer == Answer::Reject) {
      EXPECT_TRUE(log.Contains(u"reason 7; the peer rejected the association: called-AE-title-not-recognized, "
                               u"rejected-permanent (DICOM UL service-user)"));
    }
  }
}

TEST(DicomSCU, APeerThatDiesOrFallsSilentFailsTheExchangeWithinTheTimeOut) {
  for (bool dies : {true, false}) {
    CapturingLogSink log;
    ScriptedSCP peer([&](LSocketHandle& s) {
      auto request = ScriptedSCP::ReadRequest(s);
      ScriptedSCP::Accept(s, *request, ScriptedSCP::Contexts({{kVerification, kImplicit}}), 16384);
      ScriptedSCP::ReadMessage(s);
      if (dies) return;  // closes the connection
      // Longer than the 1000 ms time-out set below, so the requestor has to give up by itself
      // before the peer closes.
      std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    });
    Settings settings(peer.Port(), {{kVerification, kImplicit}});
    settings.config.TimeOut = 1000;
    auto app = settings.Open();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(app->Echo());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_TRUE(log.Contains(u"Packet receiving incomplete!"));
    app.reset();
  peer.Join();
  }
}

// A peer that takes the request and never answers, yet keeps the connection open: once the answer's
// time-out has passed, the association is aborted, not released, so that the exchange and the
// association's end together cost one time-out, not a second one spent waiting for a release.
TEST(DicomSCU, APeerThatNeverAnswersIsAbortedAfterOneTimeOut) {
  constexpr uint32_t kTimeOutMs = 2000;
  for (bool store : {false, true}) {
    SCOPED_TRACE(store ? "store" : "echo");
    int next = 0;
    ScriptedSCP peer([&](LSocketHandle& s) {
      auto request = ScriptedSCP::ReadRequest(s);
      ScriptedSCP::Accept(s, *request, ScriptedSCP::Contexts({{kVerification, kImplicit}, {kCT, kExplicit}}), 16384);
      ScriptedSCP::ReadMessage(s);
      next = NextPDUType(s);
      // Silent, the connection open, until the requestor closes it.
      while (ScriptedSCP::Read(s)) {
      }
    });
    Settings settings(peer.Port(), {{kVerification, kImplicit}, {kCT, kExplicit}});
    settings.config.TimeOut = kTimeOutMs;
    // The clock spans connecting, the exchange and the app's destruction at the end of the block,
    // because a wait for a release would happen in the destructor.
    const auto start = std::chrono::steady_clock::now();
    {
      auto app = settings.Open();
      if (store) {
        LMemoryStream data(8192);
        // The length is passed explicitly because the literal contains zero bytes, at which a
        // string function would stop.
        data.Write("\x08\x00\x60\x00\x02\x00\x00\x00\x43\x54", 10);
        dicom::FileMetaInfo meta = Meta(kCT, kExplicit);
        EXPECT_FALSE(app->Store(&meta, &data, kTimeOutMs));
        EXPECT_NE(app->StoreFailure().find("no answer within 2 s"), AnsiString::npos) << app->StoreFailure().c_str();
      } else {
        EXPECT_FALSE(app->Echo());
      }
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    peer.Join();
    EXPECT_EQ(next, kPDUAbort) << "an A-RELEASE-RQ would wait for the silent peer once more";
    // One time-out is about 2000 ms; waiting for a release as well would bring the total to at
    // least 4000 ms.
    EXPECT_LT(elapsed, std::chrono::milliseconds(2 * kTimeOutMs)) << "one time-out, not two";
  }
}

// A peer that aborts while a large object still goes out, and closes with the object's bytes unread
// (a reset): the send breaks before the abort is read, yet the abort waiting unread names the
// failure. So does an abort that comes only after the send gave up on a peer that stopped reading:
// what the peer sent is read before the failure is named. A peer that only closes leaves the
// connection's own failure.
TEST(DicomSCU, AnAbortWhileTheObjectGoesOutNamesTheFailure) {
  enum class Peer { AbortsAtOnce, AbortsAfterTheSendGaveUp, Closes };
  constexpr uint32_t kTimeOutMs = 1500;
  // In the late case the peer sleeps 1500 + 400 = 1900 ms after it stops reading, so its abort
  // comes after the send has run into its 1500 ms time-out. Store must therefore still look at
  // incoming data once its send has failed.
  for (Peer kind : {Peer::AbortsAtOnce, Peer::AbortsAfterTheSendGaveUp, Peer::Closes}) {
    SCOPED_TRACE(static_cast<int>(kind));
    ScriptedSCP peer([&](LSocketHandle& s) {
      auto request = ScriptedSCP::ReadRequest(s);
      ScriptedSCP::Accept(s, *request, ScriptedSCP::Contexts({{kCT, kExplicit}}), 16384);
      // The command, then a first fragment of the data set: the requestor is mid-send.
      for (int pdu = 0; pdu < 2; ++pdu)
        if (NextPDUType(s) != kPDUPDataTF) return;
      // Reading no more, the peer lets the requestor's send run into its time-out first.
      if (kind == Peer::AbortsAfterTheSendGaveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(kTimeOutMs + 400));
      if (kind != Peer::Closes) {
        LPDUAAbort abort(2, 0);
        dicomnet::WritePDU(s, abort);
      }
    });
    Settings settings(peer.Port(), {{kCT, kExplicit}});
    settings.config.TimeOut = kTimeOutMs;
    auto app = settings.Open();
    // Far more than the socket buffers of both sides hold.
    std::vector<uint8_t> bytes(64u << 20, 0x5A);
    LMemoryStream data(8192);
    data.Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
    dicom::FileMetaInfo meta = Meta(kCT, kExplicit);
    EXPECT_FALSE(app->Store(&meta, &data));
    peer.Join();
    if (kind != Peer::Closes) {
      EXPECT_STREQ(app->StoreFailure().c_str(), "the peer aborted the association (source 2, reason 0)");
    } else {
      // Position 0 means that the text starts with the failed call, with nothing about an abort
      // before it.
      EXPECT_EQ(app->StoreFailure().find("send() "), 0u) << app->StoreFailure().c_str();
    }
    // A broken exchange is not a refusal: in none of the three cases did the peer answer the store
    // with a status.
    EXPECT_FALSE(app->StoreRefused());
  }
}

TEST(DicomSCU, UnusableSettingsAreRefusedBeforeAnyConnection) {
  LDcmAETitles titles;
  LDcmNetConfig config;
  config.AETitle = "PEER";
  config.IPAddress = "127.0.0.1";
  // Port 0 makes the constructor throw before it connects. No peer is scripted here, and the
  // expected text differs from the one for a failed negotiation, so the two causes cannot be
  // confused.
  config.Port = 0;
  LDcmPresContexts contexts;
  try {
    LDicomSCUApp app(&titles, &config, &contexts);
    ADD_FAILURE();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Illegal parameters. IpAddr:127.0.0.1,Port:0,AETitle:PEER");
  }
}
