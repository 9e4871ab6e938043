// Test helper: an acceptor on a loopback port that follows a script, so that the requestor can be
// shown answers no well-behaved peer gives (warnings, mismatched responses, refusals, a peer that
// vanishes). It speaks through the wire classes; what it receives is recorded for the checks.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "DicomNet/DIMSEMessages.h"
#include "DicomNet/DcmPresContexts.h"
#include "DicomNet/PDUTransport.h"
#include "SysUtils/MemoryStream.h"
#include "SysUtils/SocketHandle.h"

// One DIMSE message as the scripted peer received it.
struct ReceivedMessage {
  std::unique_ptr<LDIMSEBase> command;
  uint8_t contextID = 0;
  std::vector<uint8_t> data;
  std::vector<uint64_t> fragmentSizes;
};

class ScriptedSCP {
 public:
  using Script = std::function<void(LSocketHandle&)>;

  explicit ScriptedSCP(Script script) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    ::listen(listener_, 1);
    thread_ = std::thread([this, script = std::move(script)] {
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      LSocketParams params;
      params.recvTimeout = params.sendTimeout = 5000;
      LSocketHandle socket(params, fd, 4321);
      try {
        script(socket);
      } catch (const std::exception&) {
        // The requestor went away first: the checks look at what was recorded.
      }
    });
  }
  ~ScriptedSCP() {
    Join();
    ::close(listener_);
  }
  // Waits until the script has run to its end (the checks read what it recorded).
  void Join() {
    if (!thread_.joinable()) return;
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
  }
  uint16_t Port() const { return port_; }

  static std::unique_ptr<LPDUBase> Read(LSocketHandle& socket) { return dicomnet::ReadPDU(socket, 1 << 20); }

  static std::unique_ptr<LPDUAssociateRQ> ReadRequest(LSocketHandle& socket) {
    std::unique_ptr<LPDUBase> pdu = Read(socket);
    if (!pdu || pdu->GetType() != kPDUAssociateRQ) throw std::runtime_error("no A-ASSOCIATE-RQ");
    return std::unique_ptr<LPDUAssociateRQ>(static_cast<LPDUAssociateRQ*>(pdu.release()));
  }

  // Answers the request, accepting what `accepted` lists; maxLength 0 leaves the user information
  // out altogether.
  static void Accept(LSocketHandle& socket, LPDUAssociateRQ& request, const LDcmPresContexts& accepted, uint32_t maxLength) {
    LPDUAssociateAC ac;
    ac.ProtocolVersion = 1;
    ac.CalledAETitle = request.CalledAETitle;
    ac.CallingAETitle = request.CallingAETitle;
    ac.AddItem(new LItemAppContext("1.2.840.10008.3.1.1.1"));
    for (LItemBase* item : request.Items)
      if (item->GetType() == kItemPreContextRQ) ac.AddItem(new LItemPreContexAC(static_cast<LItemPreContexRQ*>(item), accepted));
    if (maxLength) {
      auto* user = new LItemUserInfo;
      user->AddItem(new LItemMaxSubLength(maxLength));
      ac.AddItem(user);
    }
    dicomnet::WritePDU(socket, ac);
  }

  static LDcmPresContexts Contexts(std::initializer_list<std::pair<const char*, const char*>> list) {
    LDcmPresContexts contexts;
    for (const auto& [sopClass, syntax] : list) contexts.AddTransferSyntax(contexts.AddAbstractSyntax(sopClass, 1, 0), syntax);
    return contexts;
  }

  // Reads P-DATA-TF PDUs until a whole message (command and, when announced, its data set) is in.
  static ReceivedMessage ReadMessage(LSocketHandle& socket) {
    ReceivedMessage message;
    bool dataDone = false;
    while (!message.command || !dataDone) {
      std::unique_ptr<LPDUBase> pdu = Read(socket);
      if (!pdu || pdu->GetType() != kPDUPDataTF) throw std::runtime_error("no P-DATA-TF");
      auto& data = static_cast<LPDUPDataTF&>(*pdu);
      for (LPDV& pdv : data.PDVs) {
        if (pdv.IsCommand()) {
          message.contextID = pdv.PresentationContextID;
          message.command.reset(data.Message);
          data.Message = nullptr;
          dataDone = message.command && message.command->HasNoDataSet();
        } else {
          const uint64_t size = pdv.Value->GetSize();
          message.fragmentSizes.push_back(size);
          const size_t at = message.data.size();
          message.data.resize(at + size);
          pdv.Value->SetPosition(0);
          if (size) pdv.Value->Read(message.data.data() + at, static_cast<uint32_t>(size));
          dataDone = pdv.IsLastFragment();
        }
      }
    }
    return message;
  }

  static void Send(LSocketHandle& socket, uint8_t contextID, LDIMSEBase* message, const std::vector<uint8_t>& data = {}) {
    LPDUPDataTF command;
    command.PresentationContextID = contextID;
    command.SetMessage(message);
    dicomnet::WritePDU(socket, command);
    if (data.empty()) return;
    std::vector<uint8_t> copy = data;
    dicomnet::WriteDataFragments(socket, contextID, copy.data(), copy.size(), 16372);
  }

  // Answers an A-RELEASE-RQ when one comes.
  static void FinishRelease(LSocketHandle& socket) {
    std::unique_ptr<LPDUBase> pdu = Read(socket);
    if (pdu && pdu->GetType() == kPDUReleaseRQ) {
      LPDUAReleaseRP reply;
      dicomnet::WritePDU(socket, reply);
    }
  }

 private:
  int listener_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
};
