// LUploadRow: what one row of the upload list says about its job. The fields a row shows are
// copied under the job's lock (the queue thread writes them while the view paints), the progress
// of a running upload counting the bytes the store clients report sent; the texts are made from
// that copy alone.
#pragma once

#include <cstdint>

#include "SysUtils/DateTime.h"
#include "SysUtils/Strings.h"

class LUpQueueData;

struct LUploadRow {
  LUploadRow(const LUpQueueData& entry);  // NOLINT: every job converts where a row is painted
  WideString PatientName, PatientSex, PatientAge, Modality, ErrorInfo;
  int32_t state = 0;
  int32_t FileSize = 0;
  int32_t Position = 0;
  int32_t Speed = 0;
  uint64_t DataSize = 0;
  float Progress = 0;
  LDateTime FinishTime, LeftTime;
  // False while nothing of the running upload was counted or reported sent: no time left can be
  // told then, and the row says so instead of 00:00:00.
  bool LeftKnown = false;
  // Seconds (unscaled) for which no file in work moved, once that is the stall limit or more
  // (LUploadByteProgress::kStallMs, time-scaled); 0 otherwise. The worker may sit in one try for
  // minutes meanwhile: the row says so instead of showing the last rate as if bytes still went.
  int32_t StalledSeconds = 0;
  // No file in work moved for the stall limit, but one waits for the store's answer to a body the
  // buffers between us and the store took whole (LUpQueueData::AwaitsAnswer): the row says so
  // instead of a stall, until that request's wait ends.
  bool AwaitingAnswer = false;

  // The title (name, sex, age), the second line (modality, files, size, and the paused share or the
  // finish time), the uploading status (share, time left, rate).
  WideString TitleText() const;
  WideString DetailText() const;
  WideString ProgressText() const;
  // What an uploading row says: the stall and how long it lasts, the wait for the store's answer,
  // else the progress.
  WideString UploadingText() const;
  // The line's rate in bytes a second as the row shows it, 0 while it cannot be told: the paces
  // the workers with a file in work last measured, summed (the first fill of the buffers of each
  // request left out, so a line that fell or rose shows its new pace within seconds). Small files
  // each answered at once on a fast line time none: then the bytes of this run the store answered
  // for over the time from its first byte to the last answer, once that time is kLeastRunSpanMs.
  // Bytes merely sent never count there: the buffers take megabytes of them at once.
  static constexpr int64_t kLeastRunSpanMs = 5000;
  static double LineRateOf(const LUpQueueData& entry);
  // StalledSeconds of an uploading job at nowMs (LUploadByteProgress::SteadyNowMs), from its
  // atomics alone: the view's timer asks it without the job's lock.
  static int32_t StalledSecondsOf(const LUpQueueData& entry, int64_t nowMs);
  // AwaitingAnswer of an uploading job at nowMs, from its atomics alone.
  static bool AwaitingAnswerOf(const LUpQueueData& entry, int64_t nowMs);
  // What the row of a study that waits for the first login says, with why the last login failed
  // when one did.
  static WideString LoginWaitText(const WideString& lastFailure);
  // A failed row's text: the failure, and when the list tries the study again on its own (a zero
  // time: none named).
  static WideString RetryText(const WideString& failure, const LDateTime& nextTry);
  // A byte count as the row shows it: KB below 1 MB, else MB, one decimal ("12.5KB").
  static WideString SizeText(uint64_t bytes);
};
