/*
 * Runs the two DICOM services other devices connect to, one receiving objects and one answering
 * worklist queries, and reports their events to the list. Commands take an address and port, in
 * the checked variants compare the address with those the host has now, and go through one shared
 * start that builds the presentation contexts and network settings and then asks whether the
 * service runs. The services call back here for echoes and queries. The modality filter and the
 * worklist SCU are shared between commands and query callbacks, so they are read and written under
 * one lock.
 */
#include "Strandel/UploadListServices.h"

#include <exception>

#include "DicomSet/ImplementationIdentity.h"
#include "OVGeneral/ServiceConfig.h"
#include "Strandel/Commands.h"
#include "Strandel/DcmStoreConfig.h"
#include "Strandel/DcmWorklistParameter.h"
#include "Strandel/DicomWorklistSCU.h"
#include "Strandel/UploadList.h"
#include "Strandel/Worklist.h"
#include "SysUtils/HostAddresses.h"
#include "SysUtils/JSON.h"
#include "SysUtils/LanAddress.h"
#include "SysUtils/Log.h"
#include "SysUtils/Paths.h"
#include "SysUtils/SocketParams.h"

namespace {

constexpr int32_t kStoragePort = 6789;
constexpr int32_t kWorklistPort = 7890;
constexpr uint32_t kTimeOut = 60000;
constexpr uint32_t kMaxPDULength = 32768;

// The codes select the filter handed to each worklist query: 2 gives "CT", 1 gives "CT,PX,DX", and
// a code outside 1 to 4 gives an empty string.
AnsiString ModalitiesOf(int32_t modality) {
  switch (modality) {
    case 1: return "CT,PX,DX";
    case 2: return "CT";
    case 3: return "PX";
    case 4: return "CR";
    default: return AnsiString();
  }
}


// The address list of 129 and 140: loopback, then the host's private addresses. Replies the list
// and whether ip is on it.
bool ListAddresses(const WideString& ip, int32_t port, LJSON& reply) {
  LStringList addresses;
  // Loopback goes in first, so index 0 exists even on a host without a private address;
  // AddressGone relies on that.
  addresses.Add(u"127.0.0.1");
  const LStringList local = GetLocalIPAddresses();
  for (uint32_t i = 0; i < local.Count(); ++i)
    if (IsLanAddress(local[i])) addresses.Add(local[i]);
  reply["port"].SetString(WideString(port));
  reply["size"].SetInt(static_cast<int32_t>(addresses.Count()));
  bool found = false;
  for (uint32_t i = 0; i < addresses.Count(); ++i) {
    const WideString name = WideString(static_cast<int32_t>(i));
    reply.Set(name).SetString(addresses[i]);
    if (addresses[i] == ip) {
      reply["index"].SetInt(static_cast<int32_t>(i));
      found = true;
    }
  }
  return found;
}

// Starts nothing; startup only selects the wording, which with it also says that the service was
// not started.
void AddressGone(const WideString& ip, bool startup, LJSON& reply) {
  reply["message"].SetString(u"当前主机地址发生变化，之前配置的IP:" + ip +
                             (startup ? u"\u3000已经无效，服务未能启动！" : u"\u3000已经无效！"));
  reply["state"].SetBool(false);
  reply["index"].SetInt(0);
}

// The reply of a start; a failure on the port of the other service, or of another program, says so.
void ReplyStart(LUploadListServices::Start start, const char16_t* service, const AnsiString& ip, int32_t port,
                LDicomSCPAppThreads* other, LJSON& reply) {
  if (start == LUploadListServices::Start::kListening) {
    reply["state"].SetBool(true);
    reply["startup"].SetBool(true);
    reply["message"].SetString(service + WideString(ip) + u" : " + WideString(port) + u") 服务已启动，等待接收中...");
    return;
  }
  reply["state"].SetBool(false);
  reply["message"].SetString(start == LUploadListServices::Start::kPortTaken
                                 ? u"服务启动失败，端口 " + WideString(port) + u" 已被其他程序占用！"
                                 : WideString(u"服务启动失败，请检查网络是否正常！"));
  // Checked last so that it replaces the general text: if the other service already runs on 6789
  // and this one was to start on 6789, the user reads that the port is configured twice. Only the
  // port numbers are compared, and other may be null.
  if (other && other->IsRunning() && other->GetConfig() && other->GetConfig()->Port == static_cast<uint32_t>(port))
    reply["message"].SetString(u"服务启动失败，端口号设置重复");
}

// "ip" (empty: loopback) and "port" read as text (0: the service's default).
void ReadAddress(const LJSON& command, int32_t defaultPort, WideString& ip, int32_t& port) {
  LJSON& in = const_cast<LJSON&>(command);
  ip = in.Get("ip").GetString();
  if (ip.empty()) ip = u"127.0.0.1";
  port = in.Get("port").GetString().ToInt();
  if (port == 0) port = defaultPort;
}

}  // namespace

// Both services start through here. On return scp holds a service only if it was running after
// Start; a failed start leaves it null, which the commands that skip an existing service depend
// on.
LUploadListServices::Start LUploadListServices::StartScp(std::unique_ptr<LDicomSCPAppThreads>& scp, const char16_t* service,
                                                       const char* aeTitle, const AnsiString& ip, int32_t port) {
  // A running service is replaced, never left running without an owner.
  scp.reset();
  auto* contexts = new LDcmPresContexts;
  contexts->ImplementationClassUID = GetImplementationClassUIDRoot();
  contexts->ImplementationVersionName = GetImplementationVersionName();
  LDcmStoreConfig config(service, list_.DicomConfigFolder());
  try {
    // A failed read is logged and does not end the start; the contexts are then built from the
    // lists as config holds them at that point.
    config.GetDcmSCPConfig();
  } catch (const std::exception& e) {
    LogException(e, __FILE__, __LINE__);
  }
  // Each abstract syntax is paired with the full transfer syntax list through the index it was
  // given: 3 abstract and 2 transfer syntaxes make 6 AddTransferSyntax calls.
  for (const DcmSyntaxEntry& abstract : config.AbstractSyntaxes) {
    const int index = contexts->AddAbstractSyntax(AnsiString(abstract.key), 1, 0);
    for (const DcmSyntaxEntry& transfer : config.TransferSyntaxes) contexts->AddTransferSyntax(index, AnsiString(transfer.key));
  }
  auto* net = new LDcmNetConfig;
  net->TimeOut = kTimeOut;
  net->MaxPDULength = kMaxPDULength;
  net->IPAddress = ip;
  net->Port = static_cast<uint32_t>(port);
  net->AETitle = aeTitle;
  net->CheckCalledAETitle = config.CheckCalledAETitle;
  scp = std::make_unique<LDicomSCPAppThreads>();
  // Contexts, settings and the receiver of the callbacks are set before Start, so that the first
  // connection already finds them.
  scp->SetPresContexts(contexts);
  scp->SetConfig(net);
  scp->SetNotifyEvent(&list_);
  scp->Start();
  if (scp->IsRunning()) return Start::kListening;
  // The reason has to be read before the reset, which destroys the object that knows it.
  const Start failed = scp->PortTaken() ? Start::kPortTaken : Start::kFailed;
  scp.reset();
  return failed;
}

void LUploadListServices::StartStorageSCP(const AnsiString& ip, int32_t port, LJSON& reply) {
  const Start started = StartScp(storageScp, u"Dicom Store", "STORAGE_AE", ip, port);
  ReplyStart(started, u"DICOM Storage SCP (", ip, port, worklistScp.get(), reply);
}

void LUploadListServices::StartWorklistSCP(const AnsiString& ip, int32_t port, int32_t modality, LJSON& reply) {
  {
    // The filter is set before the service starts, so its first query already uses it. The lock is
    // released before StartScp, because that tears down a running service whose query callback
    // takes the same lock.
    std::lock_guard<std::mutex> guard(lock_);
    worklistModalities = ModalitiesOf(modality);
  }
  const Start started = StartScp(worklistScp, u"Dicom Worklist", "WORKLIST_AE", ip, port);
  ReplyStart(started, u"DICOM Worklist SCP (", ip, port, storageScp.get(), reply);
}

bool LUploadListServices::CheckStartStorageSCP(const LJSON& command, LJSON& reply) {
  WideString ip;
  int32_t port = 0;
  ReadAddress(command, kStoragePort, ip, port);
  const bool startup = const_cast<LJSON&>(command).Get("startup").GetBool();
  // The address list is in the reply whichever branch follows. Without "startup" a listed address
  // only gives state true, and a running service is left alone.
  if (!ListAddresses(ip, port, reply)) {
    AddressGone(ip, startup, reply);
  } else if (startup) {
    StartStorageSCP(AnsiString(ip), port, reply);
  } else {
    reply["state"].SetBool(true);
  }
  return true;
}

bool LUploadListServices::CheckStartWorklistSCP(const LJSON& command, LJSON& reply) {
  WideString ip;
  int32_t port = 0;
  ReadAddress(command, kWorklistPort, ip, port);
  LJSON& in = const_cast<LJSON&>(command);
  const bool startup = in.Get("startup").GetBool();
  if (!ListAddresses(ip, port, reply)) {
    AddressGone(ip, startup, reply);
  } else if (startup) {
    // The modality code is read only for a start, so a mere address check leaves the current
    // filter as it is.
    StartWorklistSCP(AnsiString(ip), port, in.Get("Modality").GetInt(), reply);
  } else {
    reply["state"].SetBool(true);
  }
  return true;
}

bool LUploadListServices::StartStorageService(const LJSON& command, LJSON& reply) {
  // An existing service is kept and the reply stays untouched, even if the command names another
  // address or port. Unlike the checked start, the values below are taken without defaults or a
  // look at the host's addresses.
  if (storageScp) return true;
  LJSON& in = const_cast<LJSON&>(command);
  StartStorageSCP(AnsiString(in.Get("ip").GetString()), in.Get("port").GetInt(), reply);
  return true;
}

bool LUploadListServices::StartWorklistService(const LJSON& command, LJSON& reply) {
  // Returning here also keeps the running service's modality filter, since only StartWorklistSCP
  // changes it.
  if (worklistScp) return true;
  LJSON& in = const_cast<LJSON&>(command);
  StartWorklistSCP(AnsiString(in.Get("ip").GetString()), in.Get("port").GetInt(), in.Get("Modality").GetInt(), reply);
  return true;
}

bool LUploadListServices::StopStorageSCP(const LJSON&, LJSON& reply) {
  // Stopping without a service is no error; the reply is the same. The reset leaves the pointer
  // null, so that StartStorageService can start again.
  if (storageScp) {
    storageScp->Stop();
    storageScp.reset();
  }
  reply["message"].SetString(u"Storge 服务已停止！");
  return true;
}

bool LUploadListServices::StopWorklistSCP(const LJSON&, LJSON& reply) {
  if (worklistScp) {
    worklistScp->Stop();
    worklistScp.reset();
  }
  reply["message"].SetString(u"Worklist 服务已停止！");
  return true;
}

// Drops both services without a reply; an exception is handled here.
void LUploadListServices::StopDicomServices() {
  try {
    storageScp.reset();
    worklistScp.reset();
  }
  LOG_CATCH_ALL(u"LUploadList::StopDicomServices")
}

void LUploadListServices::SetWorklistScu(std::shared_ptr<LDicomWorklistSCU> scu) {
  std::lock_guard<std::mutex> guard(lock_);
  worklistScu_ = std::move(scu);
}

// Returns a counted reference taken under the lock, so the caller's SCU stays alive when
// SetWorklistScu replaces or removes it meanwhile.
std::shared_ptr<LDicomWorklistSCU> LUploadListServices::WorklistScu() const {
  std::lock_guard<std::mutex> guard(lock_);
  return worklistScu_;
}

void LUploadListServices::OnDicomEchoSCP(const AnsiString& address, int port) {
  try {
    LJSON message;
    message["command"].SetInt(cmd::kEchoReceived);
    message["message"].SetString(u"收到Echo(" + WideString(address) + u" : " + WideString(port) + u")验证消息，成功应答！");
    list_.Notify(message);
  }
  LOG_CATCH_ALL(u"LUploadList::OnDicomEchoSCP")
}

uint16_t LUploadListServices::OnDicomFindSCP(dicom::DIMSESetHandle* query, std::vector<dicom::DIMSESetHandle*>& results,
                                             LSocketParams* peer, const AnsiString& callingAETitle) {
  // Holds until FindCase has an outcome: if anything throws before that, the device is told the
  // query could not be processed rather than that nothing matched.
  uint16_t status = LDicomSCPNotifyEvent::kFindUnableToProcess;
  try {
    AnsiString modalities;
    std::shared_ptr<LDicomWorklistSCU> scu;
    {
      // Both values are copied together and the lock is released before the query, so a slow
      // source does not block commands that change them. The local reference keeps the SCU alive
      // for the raw pointer passed to FindCase.
      std::lock_guard<std::mutex> guard(lock_);
      modalities = worklistModalities;
      scu = worklistScu_;
    }
    LServiceConfig& config = list_.ServerConfig();
    LWorklist worklist(config.ReadServerValue(u"worklist"), &config);
    const LWorklistOutcome outcome = worklist.FindCase(query, results, peer, callingAETitle, modalities, scu.get());
    // Taken before the user is notified, so that an exception while building or sending the
    // messages does not change the answer to the device.
    status = outcome.DeviceStatus();

    const WideString address = peer ? WideString(peer->address) : WideString();
    const WideString charset = WorklistCharacterSet();
    WideString text = u"收到设备查询请求(" + address + u")，处理中...";
    if (!charset.empty()) text += u" CharacterSet: " + charset;
    LJSON message;
    message["command"].SetInt(cmd::kWorklistQuery);
    message["type"].SetString(WideString(u"confirmation"));
    message["message"].SetString(text);
    list_.Notify(message);

    // A source that could not be asked is named where the user looks, not left to read as no patients.
    const WideString failure = outcome.FailureText();
    if (!failure.empty()) {
      Log(2, u"LUploadList::OnDicomFindSCP", failure + u" (" + address + u")");
      LJSON failed;
      failed["command"].SetInt(cmd::kWorklistFailed);
      failed["type"].SetString(WideString(u"error"));
      failed["message"].SetString(failure);
      list_.Notify(failed);
    }
  }
  LOG_CATCH_ALL(u"LUploadList::OnDicomFindSCP")
  return status;
}
