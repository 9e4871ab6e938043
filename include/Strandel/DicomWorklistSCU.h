// LDicomWorklistSCU: answers the devices' worklist queries from a remote worklist server. Query
// runs one C-FIND there, turns each study of its answer into one JSON item of the response's
// "list" (or each scheduled step, for the case search, which joins a study's steps) and tells the
// owner's window (command 330) how many patients arrived; Execute does the same for a JSON request
// and tells the window too when the query failed.
#pragma once

#include <map>
#include <mutex>
#include <vector>

#include "DicomService/DcmWorklistItem.h"
#include "DicomService/DicomClientRecords.h"
#include "DicomNet/SCUFailure.h"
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

  // One query with the request's filter members. Queries of one object run one at a time. True
  // when the remote query completed.
  bool Execute(LJSON& request, LJSON& response);
  // One query with the filter as it stands (a device's own keys): one item per study of this
  // query's answer, or with everyStep one per scheduled step, the steps of a study one after the
  // other, each with its "ModalityCode". Each wait on the server lasts at most timeOut ms (the
  // node's time-out when that is shorter). A failure is the caller's to tell; failure, when given,
  // says why in words the clinic can act on (empty when of no known kind).
  bool Query(const LDcmWorklistFilter& filter, LJSON& response, int32_t timeOut, bool everyStep = false,
             WideString* failure = nullptr);
  // The server as the host is shown it: "AE@address:port".
  WideString Name() const;
  // One worklist item of the running query (called by the DICOM client).
  void OnDicomWorklistSCU(LDcmWorklistItem* item) override;

  const LDicomNodeSetting& ClientSettings() const { return settings_; }
  const LDicomAEPair& AETitles() const { return aeTitles_; }

 protected:
  // Hands a 330 message to the owner's window.
  virtual void PostToOwner(const LJSON& message);

 private:
  // The items of the query's studies into the response.
  void AppendItems(bool everyStep);
  void AppendItem(const LDcmWorklistItem& item, bool everyStep);
  WideString FailureText(const LSCUFailure& failure, int32_t timeOut) const;

  LDicomNodeSetting settings_;
  LDicomAEPair aeTitles_;
  LFrameTarget window_;
  // Held for a whole query: the count, the studies seen and the response belong to that query
  // alone, so a refresh or a second device is offered the same patients again.
  std::mutex queryLock_;
  int32_t count_ = 0;
  // The query's scheduled steps by study, in the order the studies came; seenStudies_ indexes them.
  std::vector<std::vector<LDcmWorklistItem>> studies_;
  std::map<WideString, size_t> seenStudies_;
  LJSON* response_ = nullptr;
};

// A new accession number: the foundation's unique 64-bit number as 16 hexadecimal digits.
WideString CreateAccessionNumber();
