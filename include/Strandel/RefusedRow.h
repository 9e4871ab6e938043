// The row of a study whose received object the intake refused: no job, no record files, no
// received files (the object's bytes stay in the error folder), never queued nor tried again. The
// list file keeps its texts beside the jobs it names, so the row is there again after a restart.
#pragma once

#include "SysUtils/DateTime.h"
#include "SysUtils/JSON.h"
#include "SysUtils/Strings.h"

class LIniFileConfig;
class LUpQueueData;

struct LRefusedRowFields {
  WideString study;
  WideString patientName;
  WideString patientSex;  // as every row shows it (男, 女 or empty)
  WideString patientAge;  // in years, as every row shows it (empty when unknown)
  WideString modality;
  uint64_t size = 0;      // of the refused object, its one file
  WideString why;
  LDateTime refusedAt;
  // The shared folder's file the object was read from; empty for one received over the network.
  WideString source;
};

// What the row says of an object left out of the upload on purpose, its bytes kept in the error
// folder.
extern const char16_t kLeftOutRowText[];

// Sets into message the members of the message (3513) that asks the list for the row of a refused
// object's study (refusedAt is the list's to set).
void SetRefusedRowMessage(const LRefusedRowFields& fields, LJSON& message);
// A failed, finished row without retries; the caller owns it. An empty name shows as 未命名.
LUpQueueData* NewRefusedRow(const LRefusedRowFields& fields);
// The row's texts under the list file's index: a list entry without a study UID, which a list
// reader that knows no refused rows skips.
void WriteRefusedRow(LIniFileConfig& list, int32_t index, const LUpQueueData& row);
// The refused row the list file keeps under index, or null when none is there.
LUpQueueData* ReadRefusedRow(LIniFileConfig& list, int32_t index);
