// LWorklist: turns the JSON items of worklist answers (work server, mini PACS, remote worklist
// server) into worklist rows, field name to text, with the conversions devices expect.
#pragma once

#include <map>

#include "SysUtils/Strings.h"

class LJSON;
class LSysConfig;

// Field names are upper case; a field added twice keeps its first value unless a rule says else.
using LWorklistRow = std::map<WideString, WideString>;

class LWorklist {
 public:
  // Selects the overload for answers of the triage list and the mini PACS.
  struct Triage {};

  // Adds the fields of an answer of the work server's study part (and of the worklist SCU).
  static void GetInfoData(LJSON& item, LWorklistRow& row);
  // Adds the fields of a triage or mini-PACS answer.
  static void GetInfoData(LJSON& item, LWorklistRow& row, Triage);
  // Appends the item's "ModalityCode" and ";" to the row's MODALITYCODE.
  static void GetCodeData(LJSON& item, LWorklistRow& row);
};

// The process-wide settings of kind SYSTEM; section "Dicom Worklist" holds "isXXXPatAge" and
// "LimitAccessNoLenth" (only "1" turns a rule on), read afresh on every use.
LSysConfig& GetSystemSettings();
