// LUploadByteProgress: what a store client reports of one file a worker puts into the store. The
// share of the file's size that the store holds or that went out in the request under way goes
// into the worker's slot of the job's BytesInFlight, and the job's window is asked to repaint
// (3509) when it moved, at most every kRepaintMs, and at once, with "moved" true, at the first
// answered share of each try (the list then drops a failure shown), so the row of a study of one
// large object moves while it goes up.
//
// Every byte the client reports leaving on the line (OnBytesSent) counts as a move while the store
// does not hold the whole file yet (the bytes of a completion of parts all kept move nothing): it
// records in the job's BytesMovedMs when the file last moved, from which the list tells a stalled
// upload (kStallMs without a move) from a slow one without asking the worker, which may sit in one
// request for minutes on a slow line, and the worker ends the file's tries. What the buffers between
// us and the store still hold of the bytes sent drains at the line's rate after the last of them
// went out: the time that takes goes into the job's BytesDrainMs, and the list counts no stall
// before it (LLineDrain); one whose body went whole before any rate was known waits for the
// store's answer in BytesAwaitedMs. The line's pace that measure tells goes into the job's
// LineRate, from which the list tells the line's rate as it is now; every byte adds to the bytes
// this run sent (RunBytesSent), from which it tells the share of the sources they carry, and to
// the bytes the store answered for (RunBytesAnswered) once it did. The same callback ends the
// request once the worker is told to stop.
//
// The file's size is its source's (FileSizes, what the row's bar counts); the bytes sent are those
// of what goes up (a compressed copy may be smaller), wireSize in all.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "Strandel/LineDrain.h"
#include "WebService/ObjClient.h"

class LUpQueueData;

class LUploadByteProgress final : public LObjProgressNotifyEvent {
 public:
  static constexpr std::chrono::milliseconds kRepaintMs{250};
  // Unscaled; the list scales it with the system's time scale.
  static constexpr int64_t kStallMs = 20000;
  // The steady clock in milliseconds, as BytesMovedMs and BytesSinceMs hold it.
  static int64_t SteadyNowMs();

  // stopped is asked with every report of bytes sent: true ends the request under way. A wireSize
  // of 0 is the source's size.
  LUploadByteProgress(LUpQueueData& job, int32_t worker, uint64_t size, uint64_t wireSize = 0,
                      std::function<bool()> stopped = nullptr);
  // The slot goes back to 0: the file is stored (the queue counts it then) or given up.
  ~LUploadByteProgress() override;
  LUploadByteProgress(const LUploadByteProgress&) = delete;
  LUploadByteProgress& operator=(const LUploadByteProgress&) = delete;

  // The share of the file the store answered for: its parts taken, or the whole once a request
  // that carries the whole file is answered. Below 100, such a request's percentage is only the
  // client's count of what it handed to the socket (OnBytesSent counts those bytes): the store
  // may still refuse them, so they are no answer, no move of the file and no measure of the line.
  void OnProgress(int32_t percent) override;
  bool OnBytesSent(uint64_t sent) override;
  // The requests from now on carry bodies of body bytes each (a part, the whole file; 0: not
  // known): one whose body went whole into the buffers before the line's rate was known waits for
  // the store's answer (BytesAwaitedMs) instead of counting as a stall.
  void Expect(uint64_t body);
  // A client that sends what it was given in parts of its own (the OSS client, an object below the
  // queue's parts) tells each part answered: those are the store's shares, as the queue's parts are.
  void OnRequestBodies(uint64_t bytes) override { Expect(bytes); }
  // A try begins (or one failed): the store holds keptWire bytes of what goes up (the parts kept
  // from earlier tries, 0 when none), and nothing else of the file counts as sent.
  void Reset(uint64_t keptWire = 0);
  // When the file last moved (its tries began, a byte went out, a share was answered), as
  // SteadyNowMs: a try that moved bytes gives the file's tries more time.
  int64_t LastMovedMs() const;
  // When the store last answered for a share of the file (or the tries began), as SteadyNowMs: a
  // try the store answered with a failure sent its bytes for nothing, and only this counts.
  int64_t LastAnsweredMs() const { return answeredMs_; }

 private:
  void Moved(int64_t nowMs);
  // The line's pace the drain measured, once it measured one, into the worker's LineRate slot.
  void TellLineRate();
  // The worker's slot from what is known now; asks a repaint when it is time (firstMove at once).
  void Publish(bool firstMove);
  uint64_t SourceShare(uint64_t wireBytes) const;

  LUpQueueData& job_;
  const int32_t worker_;
  const uint64_t size_;
  const uint64_t wireSize_;
  const std::function<bool()> stopped_;
  uint64_t answered_ = 0;     // source bytes the store answered for in this try
  uint64_t requestBase_ = 0;  // answered_ when the request under way began
  uint64_t requestSent_ = 0;  // wire bytes of the request under way sent so far
  uint64_t shown_ = 0;
  int32_t moved_ = 0;  // the highest answered share of this try, in percent
  int64_t answeredMs_ = 0;
  uint64_t trySent_ = 0;      // wire bytes this try sent, requests sent again included
  uint64_t trySentTold_ = 0;  // of those, the ones counted answered (RunBytesAnswered)
  bool wholeRequests_ = false;  // the requests carry the whole file (Expect)
  LLineDrain drain_;
  std::chrono::steady_clock::time_point lastRepaint_{};
};
