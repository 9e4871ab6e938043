#include "Strandel/QueueFolder.h"

#include <mutex>

#include "OVGeneral/ServiceConfig.h"
#include "Strandel/UploadThread.h"
#include "SysUtils/CanonicalPath.h"

namespace {

struct Sources {
  std::mutex lock;
  std::function<WideString()> folder;
  std::function<std::shared_ptr<const LOSSParam>()> account;
};

Sources& QueueSources() {
  static Sources sources;
  return sources;
}

// The test's account source, empty for the process's configuration.
std::function<std::shared_ptr<const LOSSParam>()> AccountSource() {
  std::lock_guard<std::mutex> guard(QueueSources().lock);
  return QueueSources().account;
}

}  // namespace

WideString GetQueueFolder() {
  std::function<WideString()> folder;
  {
    std::lock_guard<std::mutex> guard(QueueSources().lock);
    folder = QueueSources().folder;
  }
  return folder ? folder() : GetUploadThread().GetTempDir();
}

bool IsQueuePath(const WideString& path) {
  return EntryLiesInside(GetQueueFolder(), path) || EntryLiesInside(GetUploadThread().GetTempRoot(), path);
}

std::shared_ptr<const LOSSParam> GetQueueAccount() {
  const auto account = AccountSource();
  return account ? account() : LServiceConfig::GetInstance().GetOSSParam();
}

std::shared_ptr<const LOSSParam> GetKnownQueueAccount() {
  const auto account = AccountSource();
  return account ? account() : LServiceConfig::GetInstance().KnownOSSParam();
}

void SetQueueSources(std::function<WideString()> folder, std::function<std::shared_ptr<const LOSSParam>()> account) {
  std::lock_guard<std::mutex> guard(QueueSources().lock);
  QueueSources().folder = std::move(folder);
  QueueSources().account = std::move(account);
}
