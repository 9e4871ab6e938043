// LDicomWorklistSCU: answers the devices' worklist queries from a remote worklist server. Execute
// runs one C-FIND there, turns each new study into one JSON item of the response's "list" and
// tells the owner's window (command 330) how many patients arrived or that the query failed.
#pragma once

#include <map>
#include <mutex>

#include "DicomService/DcmWorklistItem.h"
#include "DicomService/DicomClientRecords.h"
#include "Strandel/FrameObject.h"
#include "SysUtils/Strings.h"

class LJSON;

class LDicomWorklistSCU : public LDicomSCUEvent {
 public:
  static constexpr int32_t kTimeOut = 60000;

  // window receives the 330 messages (may be null); empty AE titles become "Orvanta" (calling)
  // and "OV" (called).
  LDicomWorklistSCU(LFrameObject* window, WideString callingAE, WideString calledAE, WideString ip, int32_t port);
  virtual ~LDicomWorklistSCU() = default;
  LDicomWorklistSCU(const LDicomWorklistSCU&) = delete;
  LDicomWorklistSCU& operator=(const LDicomWorklistSCU&) = delete;

  // One query with the request's filter members; items of studies this object returned before are
  // left out. Queries of one object run one at a time. True when the remote query completed.
  bool Execute(LJSON& request, LJSON& response);
  // One worklist item of the running query (called by the DICOM client).
  void OnDicomWorklistSCU(LDcmWorklistItem* item) override;

  const LDicomNodeSetting& ClientSettings() const { return settings_; }
  const LDicomAEPair& AETitles() const { return aeTitles_; }

 protected:
  // Hands a 330 message to the owner's window.
  virtual void PostToOwner(const LJSON& message);

 private:
  LDicomNodeSetting settings_;
  LDicomAEPair aeTitles_;
  LFrameTarget window_;
  // Held for a whole query: the count and the response belong to that query alone.
  std::mutex queryLock_;
  int32_t count_ = 0;
  std::map<WideString, int32_t> seenStudies_;
  LJSON* response_ = nullptr;
};

// A new accession number: the foundation's unique 64-bit number as 16 hexadecimal digits.
WideString CreateAccessionNumber();
