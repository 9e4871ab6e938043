// LDicomSCUApp: the system as DICOM service class user towards one remote application entity.
// Constructing it checks the settings, connects and negotiates the association; Echo, Store and
// Find run their service on it; destroying it releases the association and closes the connection.
// The three settings records belong to the caller and must outlive the object.
#pragma once

#include <memory>

#include "SysUtils/Strings.h"

class LDcmAETitles;
class LDcmNetConfig;
class LDcmPresContexts;
class LDicomSCUNet;
class LDicomSCUNotifyEvent;
class LStream;

namespace dicom {
class DIMSESetHandle;
class FileMetaInfo;
}  // namespace dicom

class LDicomSCUApp {
 public:
  // The calling AE title this side uses when the caller leaves it empty.
  static constexpr const char* kDefaultCallingAETitle = "KORVALSCU";

  // Throws std::runtime_error for unusable settings (nothing is attempted), LDicomSCUError for a
  // failed connection or no association ("LDicomSCUApp DICOM Connect Rejected"), saying why.
  LDicomSCUApp(LDcmAETitles* aeTitles, LDcmNetConfig* config, LDcmPresContexts* presContexts);
  ~LDicomSCUApp();
  LDicomSCUApp(const LDicomSCUApp&) = delete;
  LDicomSCUApp& operator=(const LDicomSCUApp&) = delete;

  LDcmPresContexts* GetPresContexts() const { return presContexts_; }
  LDcmNetConfig* GetConfig() const { return config_; }
  LDcmAETitles* GetAETitles() const { return aeTitles_; }
  void SetNotifyEvent(LDicomSCUNotifyEvent* notify);

  // The transfer syntax the peer accepted for the class (of the context proposed first, when it
  // accepted several); "" when it accepted none.
  AnsiString AcceptedTransferSyntax(const AnsiString& sopClassUID) const;
  // True when the peer answered with success.
  bool Echo();
  // meta names the object's SOP class, instance and transfer syntax; data holds its data set in
  // that syntax, without the meta group. True when the peer stored it (success or a warning).
  // answerTimeOut (milliseconds, 0: the settings' time-out) bounds the wait for its answer.
  bool Store(dicom::FileMetaInfo* meta, LStream* data, uint32_t answerTimeOut = 0);
  // The last Store failed because the peer refused the object (see LDicomSCUNet::StoreRefused),
  // not for want of the connection.
  bool StoreRefused() const;
  // The failure status of that refusal; 0 when the peer gave none.
  uint16_t StoreStatus() const;
  // Why the last Store failed, for the log (see LDicomSCUNet::StoreFailure).
  AnsiString StoreFailure() const;
  // True when the query ran to a final response of success (or cancel); matches go to the notify
  // receiver before it returns.
  bool Find(dicom::DIMSESetHandle* identifier, const AnsiString& sopClassUID);

  LDicomSCUNet* Net() const { return net_.get(); }

 private:
  bool HasContexts() const;

  LDcmPresContexts* presContexts_;
  LDcmNetConfig* config_;
  LDcmAETitles* aeTitles_;
  std::unique_ptr<LDicomSCUNet> net_;
};
