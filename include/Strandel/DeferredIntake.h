// Received objects (3510 messages) that the view's thread cannot take now: their study's job is
// still held by the upload queue (a reopened study waits until the queue lets go), or their record
// line could not be written (a full disk, an I/O error). The view's thread never waits for either:
// the messages wait here in arrival order and are tried again on its timer. Each object's journal
// line keeps it should the process end first.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "SysUtils/JSON.h"
#include "SysUtils/Strings.h"

class LDeferredIntake {
 public:
  // How long (before the time scale) the record lines of a study fail, none written meanwhile,
  // before the study may be queued with the objects that have theirs: the others follow once their
  // lines can be written (as the upload of the first frees space).
  static constexpr int64_t kUnrecordedWaitMs = 15000;
  // The pause (before the time scale) between two tries of a study's missing record lines.
  static constexpr int64_t kRecordRetryMs = 1000;

  // Some object of the study waits.
  bool Holds(const WideString& study) const;
  bool Empty() const { return waiting_.empty(); }
  void Add(const WideString& study, const LJSON& message);
  // An object whose record line was not written (failure: why; now: the list's clock, in days, as
  // LDateTime holds it): its study is tried again no sooner than kRecordRetryMs later (a full disk
  // would otherwise be written to on every tick of the view). Logged once a minute per study, not
  // per object; true when the user is to be told now (the first failure of the study, then once a
  // minute).
  bool AddUnrecorded(const WideString& study, const LJSON& message, const WideString& file, double now,
                     const WideString& failure);
  // The object's record line is written; true when it was the study's last object without one
  // (logged), so that what the user was told can go.
  bool Recorded(const WideString& file);
  // An object whose record line failed and is tried again: its message coming back is no new
  // arrival of its study.
  bool IsUnrecorded(const WideString& file) const { return unrecorded_.count(file) != 0; }
  // The study's record lines have failed for kUnrecordedWaitMs (scaled) at now, none written
  // meanwhile: it need not wait for them to be queued.
  bool MayStartWithout(const WideString& study, double now) const;
  // Objects of the study whose record line is missing.
  size_t Unrecorded(const WideString& study) const;
  // Takes, in arrival order, the messages of every study that may go on (now: the list's clock, in
  // days, as LDateTime holds it).
  std::vector<std::string> TakeReady(const std::function<bool(const WideString& study)>& mayGoOn, double now);

 private:
  std::vector<std::pair<WideString, std::string>> waiting_;
  // Objects without their record line, by file, with their study.
  std::map<WideString, WideString> unrecorded_;
  // Studies with an unrecorded object, and when they may be tried again.
  std::map<WideString, double> retryAt_;
  // Since when the study's record lines fail: its first failure after its last written line.
  std::map<WideString, double> failingSince_;
  // When the study's failure was last logged and told.
  std::map<WideString, double> reportedAt_;
};
