// An upload whose connections stay open while nothing moves: the worker sits in one try (its
// client's stall limit may be minutes) and posts nothing, so the view watches the byte progress's
// timestamps itself, on its own timer, without waiting on the worker or the queue.
#include "Strandel/UpQueueData.h"
#include "Strandel/UploadByteProgress.h"
#include "Strandel/UploadList.h"
#include "SysUtils/Log.h"

void LUploadList::WatchStall() {
  const LUpQueueData* uploading = nullptr;
  for (const LUpQueueData* entry : entries)
    if (entry->state.load() == LUpQueueData::kUploading) {
      uploading = entry;
      break;
    }
  const int64_t nowMs = LUploadByteProgress::SteadyNowMs();
  const int32_t seconds = uploading ? LUploadRow::StalledSecondsOf(*uploading, nowMs) : 0;
  const bool awaiting = uploading && LUploadRow::AwaitingAnswerOf(*uploading, nowMs);
  const WideString study = uploading ? uploading->StudyInstanceUID : WideString();
  if (seconds == stallShown_ && awaiting == awaitShown_ && study == stallStudy_) return;
  if (seconds > 0 && (stallShown_ == 0 || study != stallStudy_))
    Log(2, u"LUploadList::WatchStall",
        u"The upload is stalled: no data for " + WideString(seconds) + u" s (network or store not answering): " + study);
  stallStudy_ = study;
  stallShown_ = seconds;
  awaitShown_ = awaiting;
  Invalidate();
}
