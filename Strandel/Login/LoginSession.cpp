/*
 * Holds the state that the logins leave behind and hands it out as copies made under lock_, so no
 * caller keeps a reference into it. SetLastAccount changes the current account and the map of this
 * run's logins together, then releases the lock before it works on the record of received studies.
 */
#include "Login/LoginSession.h"

#include "Strandel/UploadThread.h"
#include "SysUtils/Log.h"
#include "Upload/StudiesTaken.h"

LLoginSession::LLoginSession(LUploadThread& thread, const WideString& moduleFolder, LServiceConfig& config)
    : thread_(thread), moduleFolder_(moduleFolder), config_(config), deviceID_(LUploadThread::kDefaultDeviceID) {}

LAccountInfo LLoginSession::LastAccount() const {
  std::lock_guard<std::mutex> guard(lock_);
  return lastAccount_;
}

void LLoginSession::SetLastAccount(const LAccountInfo& account) {
  bool first = false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Must be worked out before lastAccount_ is overwritten. It is true only on the step from an
    // empty folder key to a filled one, so a change from one account to another leaves the
    // received studies alone.
    first = lastAccount_.FolderKey().empty() && !account.FolderKey().empty();
    lastAccount_ = account;
    if (account.FolderKey().empty())
      logins_.clear();
    else
      logins_[account.FolderKey()] = account;
  }
  // The studies received before it are the first account's, whoever logs in later. A record of
  // them that cannot be read or written never holds up the login: the list notes them again.
  if (!first) return;
  try {
    LStudiesTaken(thread_.GetTempRoot()).TakeAll(account.FolderKey());
  }
  LOG_CATCH_ALL(u"LUploadThread::SetLastAccount")
}

std::optional<LAccountInfo> LLoginSession::LoginOf(const WideString& key) const {
  std::lock_guard<std::mutex> guard(lock_);
  const auto found = logins_.find(key);
  if (key.empty() || found == logins_.end()) return std::nullopt;
  return found->second;
}

WideString LLoginSession::WorkUrl() const {
  std::lock_guard<std::mutex> guard(lock_);
  return workUrl_;
}

void LLoginSession::SetWorkUrl(const WideString& url) {
  std::lock_guard<std::mutex> guard(lock_);
  workUrl_ = url;
}

WideString LLoginSession::DeviceID() const {
  std::lock_guard<std::mutex> guard(lock_);
  return deviceID_;
}

WideString LLoginSession::UIDSuffix() const {
  std::lock_guard<std::mutex> guard(lock_);
  return lastAccount_.UidSuffix();
}

bool LLoginSession::Pause(int64_t milliseconds) { return thread_.Pause(milliseconds); }
