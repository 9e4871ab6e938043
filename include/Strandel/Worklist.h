// LWorklist: turns the JSON items of worklist answers (work server, mini PACS, remote worklist
// server) into worklist rows, field name to text, with the conversions devices expect. One object
// answers one worklist query of a device (FindCase): it asks the patient sources and appends one
// C-FIND response per row.
#pragma once

#include <chrono>
#include <map>
#include <vector>

#include "Strandel/WorklistOutcome.h"
#include "SysUtils/Strings.h"

class LDicomWorklistSCU;
class LJSON;
class LServiceConfig;
class LSocketParams;
class LSysConfig;
namespace dicom {
class DIMSESetHandle;
}

// Field names are upper case; a field added twice keeps its first value unless a rule says else.
using LWorklistRow = std::map<WideString, WideString>;

class LWorklist {
 public:
  // Selects the overload for answers of the triage list and the mini PACS.
  struct Triage {};
  using Responses = std::vector<dicom::DIMSESetHandle*>;

  // url: the mini PACS's address ([server] "worklist"; empty when there is none). config: the
  // server configuration whose work server the triage list is asked at (null: the process's).
  explicit LWorklist(WideString url = WideString(), LServiceConfig* config = nullptr);

  using Clock = std::chrono::steady_clock;
  // When a source's answer must have come; max: no bound.
  using Deadline = Clock::time_point;

  // Answers one query: the clinic's worklist, then the triage list of the work server (account
  // type 4) or of the mini PACS (when a url is set); or, when worklistScu is set, the clinic's own
  // worklist server alone, asked with the device's own keys. New responses are appended to
  // responses (the caller owns them), last row first. The whole answer comes within 20 s; a source
  // slower than its share counts as failed. modalityList is the SCP's setting; no search reads it.
  // Returns which sources were asked and which of them failed.
  LWorklistOutcome FindCase(dicom::DIMSESetHandle* identifier, Responses& responses, LSocketParams* peer,
                            const AnsiString& callingAeTitle, const AnsiString& modalityList, LDicomWorklistSCU* worklistScu);
  void SaasFindCase(dicom::DIMSESetHandle* identifier, Responses& responses, LSocketParams* peer, const AnsiString& callingAeTitle,
                    const AnsiString& modalityList, Deadline deadline, LWorklistOutcome& outcome);
  void ThridFindCase(dicom::DIMSESetHandle* identifier, Responses& responses, LSocketParams* peer, const AnsiString& callingAeTitle,
                     const AnsiString& modalityList, Deadline deadline, LWorklistOutcome& outcome);
  void FindCaseMiniPacs(dicom::DIMSESetHandle* identifier, Responses& responses, LSocketParams* peer,
                        const AnsiString& callingAeTitle, const AnsiString& modalityList, Deadline deadline,
                        LWorklistOutcome& outcome);
  void DicomServerFindCase(dicom::DIMSESetHandle* identifier, Responses& responses, LDicomWorklistSCU& scu, Deadline deadline,
                           LWorklistOutcome& outcome);

  // A plain JSON request to the work server with "command" = command: three attempts, 1000 ms
  // after each failure, none begun with less than a second left before deadline, each bounded by
  // what is left. False after the last failure.
  bool PostOVWork(LJSON& request, LJSON& response, const WideString& command, Deadline deadline = Deadline::max());
  // The same to the mini PACS (url + path, no "command" member); false at once without a url.
  bool PostUrl(LJSON& request, LJSON& response, const WideString& path, Deadline deadline = Deadline::max());
  // What is left before deadline, in milliseconds (INT32_MAX without a bound, 0 when past).
  static int32_t MillisecondsUntil(Deadline deadline);

  // Adds the fields of an answer of the work server's study part (and of the worklist SCU).
  static void GetInfoData(LJSON& item, LWorklistRow& row);
  // Adds the fields of a triage or mini-PACS answer.
  static void GetInfoData(LJSON& item, LWorklistRow& row, Triage);
  // Appends the item's "ModalityCode" and ";" to the row's MODALITYCODE.
  static void GetCodeData(LJSON& item, LWorklistRow& row);

 private:
  // The triage list at the work server (ThridFindCase) or at the mini PACS.
  void TriageSearch(const char16_t* tag, bool miniPacs, dicom::DIMSESetHandle* identifier, Responses& responses,
                    LSocketParams* peer, const AnsiString& callingAeTitle, Deadline deadline, LWorklistOutcome& outcome);
  // The attempts of PostOVWork and PostUrl; label starts their log lines.
  bool PostWithRetries(LJSON& request, LJSON& response, const WideString& url, const char16_t* tag, const WideString& label,
                       Deadline deadline);

  const WideString url_;
  LServiceConfig* config_;
};

// The process-wide settings of kind SYSTEM; section "Dicom Worklist" holds "isXXXPatAge" and
// "LimitAccessNoLenth" (only "1" turns a rule on), read afresh on every use.
LSysConfig& GetSystemSettings();
