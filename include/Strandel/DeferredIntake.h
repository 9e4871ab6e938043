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
  // Rounds of failed record lines after which a study may be queued with the objects that have
  // theirs: the others follow once their lines can be written (as uploads free space).
  static constexpr int32_t kRoundsBeforeStart = 3;

  // Some object of the study waits.
  bool Holds(const WideString& study) const;
  bool Empty() const { return waiting_.empty(); }
  void Add(const WideString& study, const LJSON& message);
  // An object whose record line was not written (failure: why): its study is tried again no
  // sooner than a second later (a full disk would otherwise be written to on every tick of the
  // view). Logged once a minute per study, not per object; true when the user is to be told now
  // (the first failure of the study, then once a minute).
  bool AddUnrecorded(const WideString& study, const LJSON& message, const WideString& file, double now,
                     const WideString& failure);
  // The object's record line is written; true when it was the study's last object without one
  // (logged), so that what the user was told can go.
  bool Recorded(const WideString& file);
  // The study's record lines failed kRoundsBeforeStart rounds in a row and none was written since:
  // it need not wait for them to be queued.
  bool MayStartWithout(const WideString& study) const;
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
  // Rounds of failed tries per study, since its last written line.
  std::map<WideString, int32_t> rounds_;
  // When the study's failure was last logged and told.
  std::map<WideString, double> reportedAt_;
};
