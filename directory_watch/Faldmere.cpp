#include "Faldmere.h"

#include <algorithm>

#include "DirThread.h"
#include "SysUtils/EventObject.h"
#include "SysUtils/FolderWatch.h"
#include "SysUtils/JSON.h"
#include "SysUtils/Log.h"
#include "SysUtils/StringList.h"

namespace {

constexpr char16_t kMutexName[] = u"Global\\OVFaldmere";

LDirThread* WatcherThread(const WideString& programFolder) {
  // One watcher per process, started once; as every thread object it owns itself.
  static LDirThread* thread = [&programFolder] {
    auto* created = new LDirThread(programFolder);
    created->Start();
    return created;
  }();
  return thread;
}

}  // namespace

CBremwickDlg::CBremwickDlg(WideString programFolder, WideString commandLine)
    : programFolder_(std::move(programFolder)), commandLine_(std::move(commandLine)) {}

bool CBremwickDlg::OnInitDialog() {
  const char16_t* tag = u"CBremwickDlg::OnInitDialog";
  if (!mutex_.Create(kMutexName)) {
    Log(2, tag, u"Mutex Create failed!");
    return false;
  }
  started_ = 0;
  LStringList words;
  commandLine_.Split(words, u' ');
  Log(0, tag, u"cmd:" + commandLine_);
  if (words.Count() < 2 || words[0] != u"build") {
    Log(2, tag, u"parameter error!");
    return false;
  }
  commandWord_ = words[0];
  for (uint32_t i = 2; i < words.Count(); ++i) {
    if (!words[i].starts_with(kMissedSinceOption)) continue;
    const int64_t ms = WideString(words[i].substr(std::char_traits<char16_t>::length(kMissedSinceOption))).ToInt64();
    // A time after this start (or beyond what the clock holds) means this start: the watch looks
    // back from it by its slack for coarse file times, as from any time it is given.
    const auto now = std::chrono::system_clock::now();
    if (ms > 0) missedSince_ = std::min(TimeFromEpochMs(ms).value_or(now), now);
  }

  LJSON settings;
  if (settings.LoadFromFile(programFolder_ + u"/Settings/Orvanta_Carvelin.json")) {
    listenPath_ = settings.Get("ListenDevice_Path").GetString();
    listenMode_ = settings.Get("ListenDevice_Mode").GetString();
  }
  Log(0, u"", u"Service started....1.0.7");
  return true;
}

void CBremwickDlg::OnTimer() {
  if (started_ != 0) return;
  started_ = 1;
  if (commandWord_ != u"build") return;
  watcher_ = WatcherThread(programFolder_);
  watcher_->SetDirectory(listenPath_, listenMode_, missedSince_);
}

bool CBremwickDlg::OnEnd(int64_t waitMs) {
  if (watcher_ == nullptr) return true;
  // Taken before Terminate: the thread deletes itself once its body has returned.
  LEventObject ended = watcher_->FinishedEvent();
  const std::shared_ptr<LUnwrittenTasks> tasks = watcher_->Tasks();
  watcher_->Terminate();
  watcher_ = nullptr;
  if (ended.Wait(static_cast<uint32_t>(waitMs))) {
    // Tasks the disk refused (it is full) are kept for the next start, if it takes that file.
    if (tasks->Queue().AnyUnwritten()) tasks->KeepForNextStart(std::chrono::milliseconds(0));
    return true;
  }
  Log(2, u"CBremwickDlg::OnEnd", u"the watcher did not end in time");
  // The watch reads what the system queued for at most a second after the request, long past by
  // now unless its thread is held.
  tasks->KeepForNextStart(std::chrono::milliseconds(kWatcherReadWaitMs));
  return false;
}
