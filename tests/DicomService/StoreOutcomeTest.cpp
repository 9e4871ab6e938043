// Why a store through the client failed: the peer refused the object (it answered, and would answer
// the same again) or could not be reached (no connection, no association, or it broke off before
// the answer). The forwarder keeps an object queued only in the second case.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>

#include "../DicomNet/ScriptedSCP.h"
#include "DicomService/DicomClient.h"
#include "DicomSet/DataSetHandle.h"
#include "LoopbackPort.h"
#include "SysUtils/Variant.h"
#include "TempFolder.h"
#include "TestUids.h"

namespace {

using Outcome = LDicomClient::StoreOutcome;

// A peer that takes the association and answers the C-STORE with the status.
ScriptedSCP::Script AnswerStore(uint16_t status) {
  return [status](LSocketHandle& s) {
    auto request = ScriptedSCP::ReadRequest(s);
    ScriptedSCP::Accept(s, *request, ScriptedSCP::Contexts({{kCT, kExplicit}}), 16384);
    ReceivedMessage store = ScriptedSCP::ReadMessage(s);
    auto* rsp = new LDIMSE_C_STORE_RSP(static_cast<LDIMSE_C_STORE_RQ*>(store.command.get()));
    rsp->Status = status;
    ScriptedSCP::Send(s, store.contextID, rsp);
    ScriptedSCP::FinishRelease(s);
  };
}

void WriteCTObject(const std::filesystem::path& path) {
  dicom::DataSetHandle set;
  const auto put = [&](uint32_t tag, const char* value) { set.GetElement(tag)->SetValue(LVariant(value)); };
  put(0x00020010, kExplicit);
  put(0x00020002, kCT);
  put(0x00020003, "1.2.826.0.1.11.1");
  put(0x00080016, kCT);
  put(0x00080018, "1.2.826.0.1.11.1");
  put(0x00080060, "CT");
  set.SaveToFile(AnsiString(path.string()));
}

}  // namespace

TEST(DicomClientStoreOutcome, ARefusalByThePeerIsToldApartFromAPeerOutOfReach) {
  struct Case {
    const char* name;
    ScriptedSCP::Script script;  // null: nothing listens on the port
    Outcome outcome;
  };
  const Case cases[] = {
      {"stored", AnswerStore(0x0000), Outcome::kStored},
      {"stored with a warning", AnswerStore(0xB000), Outcome::kStored},
      {"failure status", AnswerStore(0xA700), Outcome::kRefused},
      {"class not accepted",
       [](LSocketHandle& s) {
         auto request = ScriptedSCP::ReadRequest(s);
         ScriptedSCP::Accept(s, *request, ScriptedSCP::Contexts({{kCT, kImplicit}}), 16384);
         ScriptedSCP::Read(s);
       },
       Outcome::kRefused},
      {"nothing listens", nullptr, Outcome::kUnreachable},
      {"association rejected",
       [](LSocketHandle& s) {
         ScriptedSCP::ReadRequest(s);
         LPDUAssociateRJ reject;
         dicomnet::WritePDU(s, reject);
       },
       Outcome::kUnreachable},
      {"aborted before the answer",
       [](LSocketHandle& s) {
         auto request = ScriptedSCP::ReadRequest(s);
         ScriptedSCP::Accept(s, *request, ScriptedSCP::Contexts({{kCT, kExplicit}}), 16384);
         ScriptedSCP::ReadMessage(s);
         LPDUAAbort abort(2, 0);
         dicomnet::WritePDU(s, abort);
       },
       Outcome::kUnreachable},
      {"connection closed before the answer",
       [](LSocketHandle& s) {
         auto request = ScriptedSCP::ReadRequest(s);
         ScriptedSCP::Accept(s, *request, ScriptedSCP::Contexts({{kCT, kExplicit}}), 16384);
         ScriptedSCP::ReadMessage(s);
       },
       Outcome::kUnreachable},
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
