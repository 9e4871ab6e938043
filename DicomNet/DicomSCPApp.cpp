#include "DicomNet/DicomSCPApp.h"

#include "DicomNet/DicomSCPNet.h"
#include "SysUtils/Log.h"
#include "SysUtils/Paths.h"

namespace {

std::mutex accessListMutex;

}  // namespace

LDicomSCPApp::LDicomSCPApp() : engine_(std::make_unique<LDicomSCPNet>(this)) {}

LDicomSCPApp::~LDicomSCPApp() = default;

void LDicomSCPApp::SetPresContexts(LDcmPresContexts* contexts) {
  if (!contexts || IsRunning()) return;
  presContexts_.reset(contexts);
}

void LDicomSCPApp::SetConfig(LDcmNetConfig* config) {
  if (!config || IsRunning()) return;
  config_.reset(config);
}

void LDicomSCPApp::SetAccessList(LDcmAccessList* list) {
  if (!list) return;
  std::shared_ptr<LDcmAccessList> replacement(list);
  std::lock_guard<std::mutex> lock(accessListMutex);
  accessList_ = std::move(replacement);
}

void LDicomSCPApp::SetNotifyEvent(LDicomSCPNotifyEvent* notify) { engine_->SetNotifyEvent(notify); }

LDcmAccessList* LDicomSCPApp::GetAccessList() { return const_cast<LDcmAccessList*>(AccessListSnapshot().get()); }

std::shared_ptr<const LDcmAccessList> LDicomSCPApp::AccessListSnapshot() {
  std::lock_guard<std::mutex> lock(accessListMutex);
  if (!accessList_) {
    accessList_ = std::make_shared<LDcmAccessList>();
    accessList_->LoadFromIni(ExtractFileDir(GetModulePath()) + u"/Config/DcmConfig.ini");
  }
  return accessList_;
}

LDicomSCPAppThreads::LDicomSCPAppThreads() { server_.SetNotify(engine_.get()); }

LDicomSCPAppThreads::~LDicomSCPAppThreads() {
  server_.Stop();
  // A connection accepted just before the stop may still wait for its pool thread and reach the
  // engine only after CloseAll (which then closes it at once): the server's own count covers it,
  // so that nothing of this service runs on when the engine goes.
  if (!engine_->CloseAll(15000) || !server_.WaitForConnections(5000))
    Log(2, u"SCPNet", u"Connections still open when the service was destroyed.");
}

void LDicomSCPAppThreads::Start() {
  try {
    if (!presContexts_ || !config_) {
      Log(2, u"SCPNet", u"Network configuration information is incomplete. ");
      return;
    }
    LSocketParams params;
    config_->ToSocketParams(params);
    // The maximum PDU length bounds what the association accepts (the engine reads it from the
    // settings); the socket keeps the system's buffers, whose automatic sizing a fixed small
    // buffer would switch off, at a high cost in throughput.
    params.recvBufferSize = params.sendBufferSize = 0;
    if (params.address.empty() || config_->Port > 65535) {
      Log(2, u"SCPNet", u"Network configuration error can not start communications services.");
      return;
    }
    AccessListSnapshot();  // the list is loaded before the first peer arrives
    server_.ClearPorts();
    server_.AddPort(params);
    server_.SetMaxConnections(static_cast<int32_t>(config_->MaxConnections));
    server_.SetMostPerAddress(static_cast<int32_t>(config_->MaxConnectionsPerAddress));
    if (server_.Start() && server_.Active()) Log(0, u"SCPNet", u"Service was started");
  } catch (const std::exception& e) {
    LogException(e, __FILE__, __LINE__);
  }
}

void LDicomSCPAppThreads::Stop() {
  if (server_.Stop()) Log(0, u"SCPNet", u"Service has been shut down.");
}
