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
  // Some object of the study waits.
  bool Holds(const WideString& study) const;
  bool Empty() const { return waiting_.empty(); }
  void Add(const WideString& study, const LJSON& message);
  // An object whose record line was not written: logged once until it is, and its study tried
  // again no sooner than a second later (a full disk would otherwise be written to, and logged
  // about, on every tick of the view).
  void AddUnrecorded(const WideString& study, const LJSON& message, const WideString& file, double now);
  // The object's record line is written (logged when it had failed before).
  void Recorded(const WideString& file);
  // Takes, in arrival order, the messages of every study that may go on (now: the list's clock, in
  // days, as LDateTime holds it).
  std::vector<std::string> TakeReady(const std::function<bool(const WideString& study)>& mayGoOn, double now);

 private:
  std::vector<std::pair<WideString, std::string>> waiting_;
  std::set<WideString> unrecorded_;
  // Studies with an unrecorded object, and when they may be tried again.
  std::map<WideString, double> retryAt_;
};
