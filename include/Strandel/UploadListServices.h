// LUploadListServices: the upload list's own DICOM services, the Storage SCP that devices send their
// images to and the Worklist SCP that answers their worklist queries: their start and stop by the
// host's commands (129-131, 140-142), the syntaxes each one reads from "Config/DcmConfig.ini", and
// the worklist side of the queries (the modalities and the worklist SCU they go through). The SCP
// events go to the list (its LDicomSCPNotifyEvent); the list owns one of these and its service
// members hand on to it. The list's outside world (messages, folders, server configuration) is
// reached through the list, so that tests replacing it there reach the services too.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "DicomNet/DicomSCPApp.h"
#include "SysUtils/Strings.h"

namespace dicom {
class DIMSESetHandle;
}
class LDicomWorklistSCU;
class LJSON;
class LSocketParams;
class LUploadList;

class LUploadListServices {
 public:
  // How a service's start went: it listens, another program holds its port, or it failed otherwise.
  enum class Start { kListening, kPortTaken, kFailed };
  explicit LUploadListServices(LUploadList& list) : list_(list) {}
  LUploadListServices(const LUploadListServices&) = delete;
  LUploadListServices& operator=(const LUploadListServices&) = delete;

  // See the list's members of the same names.
  bool CheckStartStorageSCP(const LJSON& command, LJSON& reply);
  bool CheckStartWorklistSCP(const LJSON& command, LJSON& reply);
  void StartStorageSCP(const AnsiString& ip, int32_t port, LJSON& reply);
  void StartWorklistSCP(const AnsiString& ip, int32_t port, int32_t modality, LJSON& reply);
  bool StartStorageService(const LJSON& command, LJSON& reply);
  bool StartWorklistService(const LJSON& command, LJSON& reply);
  bool StopStorageSCP(const LJSON& command, LJSON& reply);
  bool StopWorklistSCP(const LJSON& command, LJSON& reply);
  void StopDicomServices();
  void SetWorklistScu(std::shared_ptr<LDicomWorklistSCU> scu);
  std::shared_ptr<LDicomWorklistSCU> WorklistScu() const;
  void OnDicomEchoSCP(const AnsiString& address, int port);
  // The device's final status: a failure when every source asked failed.
  uint16_t OnDicomFindSCP(dicom::DIMSESetHandle* query, std::vector<dicom::DIMSESetHandle*>& results, LSocketParams* peer,
                          const AnsiString& callingAETitle);

  // Each service is stopped (none) or running; written on the view's thread.
  std::unique_ptr<LDicomSCPAppThreads> storageScp;
  std::unique_ptr<LDicomSCPAppThreads> worklistScp;
  // Written under lock_ (the worklist queries read it on the SCP's threads).
  AnsiString worklistModalities;

 private:
  // One service (re)started with the syntaxes of its section.
  Start StartScp(std::unique_ptr<LDicomSCPAppThreads>& scp, const char16_t* service, const char* aeTitle, const AnsiString& ip,
                 int32_t port);

  LUploadList& list_;
  mutable std::mutex lock_;
  std::shared_ptr<LDicomWorklistSCU> worklistScu_;
};
