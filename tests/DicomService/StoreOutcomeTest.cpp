// Why a store through the client failed: the peer refused the object (it answered, and would answer
// the same again), could not be reached (no connection, no association), or took the association
// and broke it off on the object (an abort, a close, no answer in time), or refused it for want of
// resources of its own (0xA7xx). The forwarder keeps an object queued in the second case, and counts
// the others against the object only while the node takes other objects.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <chrono>

#include "../DicomNet/ScriptedSCP.h"
#include "DicomService/DicomClient.h"
#include "DicomSet/DataSetHandle.h"
#include "DicomSet/DIMSESetHandle.h"
#include "LoopbackPort.h"
#include "SysUtils/MemoryStream.h"
#include "SysUtils/Variant.h"
#include "DicomSet/VR.h"
#include "TempFolder.h"
#include "TestUids.h"

namespace {

using Outcome = LDicomClient::StoreOutcome;

// A peer that takes the association and answers the C-STORE with the status, after the delay.
ScriptedSCP::Script AnswerStore(uint16_t status, int delayMs = 0) {
  return [status, delayMs](LSocketHandle& s) {
    auto request = ScriptedSCP::ReadRequest(s);
    ScriptedSCP::Accept(s, *request, ScriptedSCP::Contexts({{kCT, kExplicit}}), 16384);
    ReceivedMessage store = ScriptedSCP::ReadMessage(s);
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    auto* rsp = new LDIMSE_C_STORE_RSP(static_cast<LDIMSE_C_STORE_RQ*>(store.command.get()));
    rsp->Status = status;
    ScriptedSCP::Send(s, store.contextID, rsp);
    ScriptedSCP::FinishRelease(s);
  };
}

// A peer that takes the class in the syntaxes given and stores what comes: the context and the data
// set it received.
ScriptedSCP::Script TakeIn(std::vector<const char*> syntaxes, ReceivedMessage& received) {
  return [syntaxes, &received](LSocketHandle& s) {
    auto request = ScriptedSCP::ReadRequest(s);
    LDcmPresContexts accepted;
    for (const char* syntax : syntaxes) accepted.AddTransferSyntax(accepted.AddAbstractSyntax(kCT, 1, 0), syntax);
    ScriptedSCP::Accept(s, *request, accepted, 16384);
    received = ScriptedSCP::ReadMessage(s);
    auto* rsp = new LDIMSE_C_STORE_RSP(static_cast<LDIMSE_C_STORE_RQ*>(received.command.get()));
    ScriptedSCP::Send(s, received.contextID, rsp);
    ScriptedSCP::FinishRelease(s);
  };
}

// A CT object; pixelBytes of pixel data make it larger.
void WriteCTObject(const std::filesystem::path& path, uint32_t pixelBytes = 0) {
  dicom::DataSetHandle set;
  const auto put = [&](uint32_t tag, const char* value) { set.GetElement(tag)->SetValue(LVariant(value)); };
  put(0x00020010, kExplicit);
  put(0x00020002, kCT);
  put(0x00020003, "1.2.826.0.1.11.1");
  put(0x00080016, kCT);
  put(0x00080018, "1.2.826.0.1.11.1");
  put(0x00080060, "CT");
  LMemoryStream pixels;
  if (pixelBytes) {
    const std::string zeros(pixelBytes, '\0');
    pixels.WriteBuffer(zeros.data(), pixelBytes);
    set.GetElement(0x7FE00010)->SetStream(&pixels, dicom::vr::OW);
  }
  set.SaveToFile(AnsiString(path.string()));
}

}  // namespace

TEST(DicomClientStoreOutcome, ARefusalByThePeerIsToldApartFromAPeerOutOfReach) {
  struct Case {
    const char* name;
    ScriptedSCP::Script script;  // null: nothing listens on the port
    Outcome outcome;
    const char* failure;  // a part of the client's failure text
  };
  const Case cases[] = {
      {"stored", AnswerStore(0x0000), Outcome::kStored, ""},
      {"stored with a warning", AnswerStore(0xB000), Outcome::kStored, ""},
      {"failure status", AnswerStore(0xC000), Outcome::kRefused, "the peer refused it with status 0xC000"},
      {"out of resources", AnswerStore(0xA700), Outcome::kOutOfResources, "the peer refused it with status 0xA700"},
      {"out of resources, another code", AnswerStore(0xA7FE), Outcome::kOutOfResources, "status 0xA7FE"},
      {"class not accepted in a syntax offered",
       [](LSocketHandle& s) {
         auto request = ScriptedSCP::ReadRequest(s);
         ScriptedSCP::Accept(s, *request, ScriptedSCP::Contexts({{kCT, "1.2.840.10008.1.2.2"}}), 16384);
         ScriptedSCP::Read(s);
       },
       Outcome::kRefused, "the peer does not take 1.2.840.10008.5.1.4.1.1.2 in 1.2.840.10008.1.2.1"},
      {"nothing listens", nullptr, Outcome::kUnreachable, "connect"},
      {"association rejected",
       [](LSocketHandle& s) {
         ScriptedSCP::ReadRequest(s);
         LPDUAssociateRJ reject;
         dicomnet::WritePDU(s, reject);
       },
       Outcome::kUnreachable, "Rejected"},
      {"aborted before the answer",
       [](LSocketHandle& s) {
         auto request = ScriptedSCP::ReadRequest(s);
         ScriptedSCP::Accept(s, *request, ScriptedSCP::Contexts({{kCT, kExplicit}}), 16384);
         ScriptedSCP::ReadMessage(s);
         LPDUAAbort abort(2, 0);
         dicomnet::WritePDU(s, abort);
       },
       Outcome::kLost, "the peer aborted the association (source 2, reason 0)"},
      {"connection closed before the answer",
       [](LSocketHandle& s) {
         auto request = ScriptedSCP::ReadRequest(s);
         ScriptedSCP::Accept(s, *request, ScriptedSCP::Contexts({{kCT, kExplicit}}), 16384);
         ScriptedSCP::ReadMessage(s);
       },
       Outcome::kLost, ""},
      {"answered after the time-out", AnswerStore(0x0000, 4500), Outcome::kLost, "no answer within 3 s"},
  };
  TempFolder folder;
  WriteCTObject(folder.Path("ct.dcm"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<ScriptedSCP> peer;
    if (c.script) peer = std::make_unique<ScriptedSCP>(c.script);
    LDicomNodeSetting node;
    node.CalledAETitle = u"PEER";
    node.IPAddress = u"127.0.0.1";
    node.Port = peer ? peer->Port() : FreeLoopbackPort();
    node.TimeOut = 3000;
    LDicomAEPair titles;
    titles.CallingAETitle = u"FORWARDER";
    {
      LDicomClient client(&node, &titles);
      EXPECT_EQ(client.Send(folder.Wide("ct.dcm"), u"1.2.840.10008.1.2.1"), c.outcome);
      EXPECT_NE(client.StoreFailure().find(c.failure), AnsiString::npos) << client.StoreFailure();
      if (c.outcome == Outcome::kStored) { EXPECT_TRUE(client.StoreFailure().empty()); }
    }
    if (peer) peer->Join();
  }
}

TEST(DicomClientStoreOutcome, AFileThatIsNoObjectIsRefusedWithoutAskingThePeer) {
  TempFolder folder;
  TempFolder::WriteBytes(folder.Path("junk.dcm"), "not a DICOM object");
  LDicomNodeSetting node;
  node.CalledAETitle = u"PEER";
  node.IPAddress = u"127.0.0.1";
  node.Port = FreeLoopbackPort();
  LDicomAEPair titles;
  LDicomClient client(&node, &titles);
  EXPECT_EQ(client.Send(folder.Wide("junk.dcm"), u"1.2.840.10008.1.2.1"), Outcome::kRefused);
  EXPECT_EQ(client.Send(folder.Wide("missing.dcm"), u"1.2.840.10008.1.2.1"), Outcome::kRefused);
  EXPECT_EQ(client.AssociationCount(), 0);
}

// The wait for the answer grows with the object: a peer that takes 3 s to answer is too late for a
// small object at a 1 s time-out, and in time for one of 4 MiB (1 s more per MiB).
TEST(DicomClientStoreOutcome, TheWaitForTheAnswerGrowsWithTheObjectsSize) {
  TempFolder folder;
  WriteCTObject(folder.Path("small.dcm"));
  WriteCTObject(folder.Path("large.dcm"), 4u << 20);
  for (const char* name : {"small.dcm", "large.dcm"}) {
    SCOPED_TRACE(name);
    ScriptedSCP peer(AnswerStore(0x0000, 3000));
    LDicomNodeSetting node;
    node.CalledAETitle = u"PEER";
    node.IPAddress = u"127.0.0.1";
    node.Port = peer.Port();
    node.TimeOut = 1000;
    LDicomAEPair titles;
    {
      LDicomClient client(&node, &titles);
      EXPECT_EQ(client.Send(folder.Wide(name), u"1.2.840.10008.1.2.1"),
                std::string(name) == "large.dcm" ? Outcome::kStored : Outcome::kLost);
    }
    peer.Join();
  }
}

// The object is offered in its own syntax and, in a context of its own, in Implicit VR Little
// Endian, DICOM's default: a node that takes only the default gets the object in it, one that takes
// both gets the object's own syntax.
TEST(DicomClientStoreOutcome, ANodeThatTakesOnlyTheDefaultSyntaxGetsTheObjectInIt) {
  struct Case {
    std::vector<const char*> taken;  // the syntaxes the node accepts for the class
    uint8_t contextID;
    const char* sentIn;
  };
  const Case cases[] = {
      {{kImplicit}, 3, kImplicit},
      {{kExplicit}, 1, kExplicit},
      {{kExplicit, kImplicit}, 1, kExplicit},
  };
  TempFolder folder;
  WriteCTObject(folder.Path("ct.dcm"), 64);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sentIn);
    SCOPED_TRACE(c.taken.size());
    ReceivedMessage received;
    ScriptedSCP peer(TakeIn(c.taken, received));
    LDicomNodeSetting node;
    node.CalledAETitle = u"PEER";
    node.IPAddress = u"127.0.0.1";
    node.Port = peer.Port();
    node.TimeOut = 5000;
    LDicomAEPair titles;
    {
      LDicomClient client(&node, &titles);
      EXPECT_EQ(client.Send(folder.Wide("ct.dcm"), u"1.2.840.10008.1.2.1"), Outcome::kStored) << client.StoreFailure();
    }
    peer.Join();
    EXPECT_EQ(received.contextID, c.contextID);
    ASSERT_GT(received.data.size(), 8u);
    // (0008,0016) comes first; only the explicit syntax writes its VR after the tag.
    const bool explicitVR = received.data[4] == 'U' && received.data[5] == 'I';
    EXPECT_EQ(explicitVR, std::string(c.sentIn) == kExplicit);
    dicom::DIMSESetHandle set(received.data.data(), static_cast<uint32_t>(received.data.size()), c.sentIn, "");
    EXPECT_EQ(set.FindElement(0x00080018)->GetValue().ToAnsiString(), "1.2.826.0.1.11.1");
    EXPECT_EQ(set.FindElement(0x7FE00010)->GetDataLength(), 64u);
  }
}
