// LDicomSCPNotifyEvent: how an SCP hands its events to the application that runs it. The engine
// and its service handlers call it from the connection threads, several associations at a time,
// so an implementation must be safe for that; within one association calls come one after the
// other. Every operation has a base behaviour; an application overrides what it serves. The
// address and port the calls name are shared by every association from one address: which
// association a call is about, and the refusal of a release, are in DicomNet/NotifiedConnection.h.
//
// Ownership: the stream returned by OnDicomStorageBeginSCP (or OnDicomImageBoxSetSCP) is held by
// the association until the message completes and is handed back, with the data set appended, to
// OnDicomStorageEndSCP (OnDicomImageBoxSetDataSCP), from which point it belongs to the
// application; a message that never completes has its stream deleted by the association. Result
// handles appended by the find operations are the application's allocations, which the SCP
// releases and deletes after use. Sets passed by pointer live only during the call.
#pragma once

#include <cstdint>
#include <vector>

#include "SysUtils/SocketParams.h"
#include "SysUtils/StringTriple.h"
#include "SysUtils/Strings.h"
#include "SysUtils/Vector.h"

class LStream;
namespace dicom {
class DIMSESetHandle;
}

class LDicomSCPNotifyEvent {
 public:
  virtual void OnDicomConnectSCP(AnsiString address, int port) {}
  virtual void OnDicomDisconnectSCP(AnsiString address, int port, AnsiString callingAETitle, int commandCount, int itemCount) {}
  virtual void OnDicomEchoSCP(AnsiString address, int port) {}
  // A C-STORE command arrived: set *stream to where the Part 10 file is to be written (the SCP
  // writes the meta header, then appends the data set as it arrives); leave it null to refuse.
  virtual void OnDicomStorageBeginSCP(AnsiString sopInstanceUID, LStream** stream, LSocketParams* peer, const AnsiString& callingAETitle) {}
  // The C-STORE completed; stream (null when none was given) now belongs to the application.
  // Returns whether the object was stored: the SCP answers success only then. The base stores
  // nothing: it frees the stream.
  virtual bool OnDicomStorageEndSCP(AnsiString sopInstanceUID, LStream* stream, LSocketParams* peer, const AnsiString& callingAETitle);
  // What the SCP calls when a C-STORE completed: the status to answer. The base answers Success
  // (0x0000) when OnDicomStorageEndSCP stored the object and Out of Resources (0xA700, which a
  // device retries) otherwise; an application that knows an object will never be taken answers
  // a Cannot Understand (0xC000) refusal, which the device does not retry.
  virtual uint16_t OnDicomStorageEndStatusSCP(AnsiString sopInstanceUID, LStream* stream, LSocketParams* peer,
                                              const AnsiString& callingAETitle);
  static constexpr uint16_t kStoreSuccess = 0x0000;
  static constexpr uint16_t kStoreOutOfResources = 0xA700;
  static constexpr uint16_t kStoreCannotUnderstand = 0xC000;
  virtual void OnDicomGetIndexSCP(dicom::DIMSESetHandle* identifier, LVector<LStringTriple>* index, LSocketParams* peer,
                                  const AnsiString& callingAETitle) {}
  virtual bool OnDicomGetImageSCP(LStringTriple* record, LStream* file, LSocketParams* peer, const AnsiString& callingAETitle) {
    return false;
  }
  // A C-FIND: append the result identifiers and return the status of the final response. Results
  // go as pending responses whatever the status; a failure status (Unable to Process, 0xC000) says
  // that what the query was answered from could not be asked, so no results do not read as none.
  virtual uint16_t OnDicomFindSCP(dicom::DIMSESetHandle* query, std::vector<dicom::DIMSESetHandle*>& results, LSocketParams* peer,
                                  const AnsiString& callingAETitle) {
    return kFindSuccess;
  }
  virtual uint16_t OnDicomGPWorklistFindSCP(dicom::DIMSESetHandle* query, std::vector<dicom::DIMSESetHandle*>& results,
                                            LSocketParams* peer, const AnsiString& callingAETitle) {
    return kFindSuccess;
  }
  static constexpr uint16_t kFindSuccess = 0x0000;
  static constexpr uint16_t kFindUnableToProcess = 0xC000;
  virtual void OnDicomMoveIndexSCP(dicom::DIMSESetHandle* identifier, LVector<LStringTriple>* index, LSocketParams* peer,
                                   const AnsiString& moveDestination) {}
  virtual bool OnDicomMoveImageSCP(LStringTriple* record, LSocketParams* peer, const AnsiString& moveDestination) { return false; }
  virtual bool OnDicomStorageCommitSCP(dicom::DIMSESetHandle* request, dicom::DIMSESetHandle* result, LSocketParams* peer,
                                       const AnsiString& callingAETitle) {
    return false;
  }
  virtual bool OnPrinterGetSCP(dicom::DIMSESetHandle* attributes, LSocketParams* peer, const AnsiString& callingAETitle) { return false; }
  virtual bool OnDicomFilmSessionCreateSCP(dicom::DIMSESetHandle* attributes, LSocketParams* peer, const AnsiString& callingAETitle) {
    return false;
  }
  virtual bool OnDicomFilmBoxCreateSCP(dicom::DIMSESetHandle* request, dicom::DIMSESetHandle* result, LSocketParams* peer,
                                       const AnsiString& callingAETitle) {
    return false;
  }
  virtual bool OnDicomImageBoxSetSCP(AnsiString sopInstanceUID, LStream** stream, LSocketParams* peer, const AnsiString& callingAETitle) {
    return false;
  }
  virtual bool OnDicomImageBoxSetDataSCP(AnsiString sopInstanceUID, LStream* stream, LSocketParams* peer,
                                         const AnsiString& callingAETitle) {
    return false;
  }
  virtual bool OnDicomMPPSCreateSCP(AnsiString sopInstanceUID, dicom::DIMSESetHandle* attributes, LSocketParams* peer,
                                    const AnsiString& callingAETitle) {
    return false;
  }
  virtual bool OnDicomMPPSSetSCP(AnsiString sopInstanceUID, dicom::DIMSESetHandle* attributes, LSocketParams* peer,
                                 const AnsiString& callingAETitle) {
    return false;
  }
  virtual bool OnDicomInstanceAvailabilitySCP(AnsiString sopInstanceUID, dicom::DIMSESetHandle* attributes, LSocketParams* peer,
                                              const AnsiString& callingAETitle) {
    return false;
  }
  virtual bool OnDicomGPPPSCreateSCP(AnsiString sopInstanceUID, dicom::DIMSESetHandle* attributes, LSocketParams* peer,
                                     const AnsiString& callingAETitle) {
    return false;
  }
  virtual bool OnDicomGPPPSSetSCP(AnsiString sopInstanceUID, dicom::DIMSESetHandle* attributes, LSocketParams* peer,
                                  const AnsiString& callingAETitle) {
    return false;
  }
  virtual bool OnDicomGPSPSActionSCP(AnsiString sopInstanceUID, dicom::DIMSESetHandle* attributes, LSocketParams* peer,
                                     const AnsiString& callingAETitle) {
    return false;
  }

 protected:
  ~LDicomSCPNotifyEvent() = default;
};
