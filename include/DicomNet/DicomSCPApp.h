// LDicomSCPApp: an SCP of the system: its settings (network settings, accepted presentation
// contexts, access list) and its engine. LDicomSCPAppThreads serves associations on the worker
// threads of an embedded TCP server. Configured, started and stopped by one thread; while it runs
// new presentation contexts and settings are refused, while the notification object and the
// access list may be replaced at any time (the engine reads a snapshot of each).
#pragma once

#include <memory>
#include <mutex>

#include "DicomNet/DcmAccessList.h"
#include "DicomNet/DcmNetConfig.h"
#include "DicomNet/DcmPresContexts.h"
#include "SysUtils/NetTCPServer.h"

class LDicomSCPNet;
class LDicomSCPNotifyEvent;

class LDicomSCPApp {
 public:
  LDicomSCPApp();
  virtual ~LDicomSCPApp();
  LDicomSCPApp(const LDicomSCPApp&) = delete;
  LDicomSCPApp& operator=(const LDicomSCPApp&) = delete;

  virtual bool IsRunning() = 0;
  // Takes ownership unless null or running (the object then stays with the caller).
  virtual void SetPresContexts(LDcmPresContexts* contexts);
  // Takes ownership unless null; allowed while running: connections already checked keep the
  // list they were checked with.
  virtual void SetAccessList(LDcmAccessList* list);
  // As SetPresContexts.
  virtual void SetConfig(LDcmNetConfig* config);
  // Not owned; may be replaced or cleared at any time.
  virtual void SetNotifyEvent(LDicomSCPNotifyEvent* notify);

  LDcmNetConfig* GetConfig() { return config_.get(); }
  LDcmPresContexts* GetPresContexts() { return presContexts_.get(); }
  // Created on first request: the entries of "Config/DcmConfig.ini" under the module folder, and
  // enforced when that gives entries; empty and disabled otherwise. Change it only before Start.
  LDcmAccessList* GetAccessList();
  // The list the engine checks new connections against (never null).
  std::shared_ptr<const LDcmAccessList> AccessListSnapshot();
  LDicomSCPNet* Engine() { return engine_.get(); }

 protected:
  std::unique_ptr<LDcmNetConfig> config_;
  std::unique_ptr<LDcmPresContexts> presContexts_;
  std::shared_ptr<LDcmAccessList> accessList_;
  std::unique_ptr<LDicomSCPNet> engine_;
};

class LDicomSCPAppThreads : public LDicomSCPApp {
 public:
  LDicomSCPAppThreads();
  // Stops the server, ends every open connection and waits for their threads to leave the engine.
  ~LDicomSCPAppThreads() override;

  bool IsRunning() override { return server_.Active(); }
  // Starts listening as configured; the outcome shows in IsRunning (failures are logged).
  void Start();
  // The last Start failed because another program holds the port.
  bool PortTaken() const { return server_.PortTaken(); }
  // Stops listening; connections already open run on until they end.
  void Stop();

 private:
  LNetTCPServer server_;
};
