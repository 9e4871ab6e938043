/*
 * Decides where the upload queue keeps its files and which account it sends with: the sources set
 * through SetQueueSources when there are any, else the upload thread's folder and the service
 * configuration. Rereads of the account run on a detached thread; a caller takes a ticket from
 * RereadQueueAccount and polls QueueAccountReread with it.
 */
#include "Strandel/QueueFolder.h"

#include <atomic>
#include <mutex>
#include <thread>

#include "OVGeneral/ServiceConfig.h"
#include "Strandel/UploadThread.h"
#include "SysUtils/CanonicalPath.h"
#include "SysUtils/Log.h"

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

// The reads of the account asked and finished (tickets), and whether a reader thread runs.
struct Rereads {
  std::mutex lock;
  uint64_t asked = 0;
  std::atomic<uint64_t> done{0};
  bool running = false;
};

Rereads& AccountRereads() {
  static Rereads* const rereads = new Rereads;  // never destroyed: a reader may outlive static destruction
  return *rereads;
}

void ReadAccountsAsked() {
  Rereads& rereads = AccountRereads();
  for (;;) {
    uint64_t target = 0;
    {
      std::lock_guard<std::mutex> guard(rereads.lock);
      // Checked and cleared under the lock that asks take: an ask either finds running true and
      // its ticket is seen here, or finds it false and starts a new reader.
      if (rereads.done.load() >= rereads.asked) {
        rereads.running = false;
        return;
      }
      // One read serves every ticket given out so far: if 2 and 3 are asked while 1 is read, the
      // next round takes target 3 and finishes both.
      target = rereads.asked;
    }
    try {
      if (!AccountSource()) LServiceConfig::GetInstance().RereadOSS();
    }
    // A read that throws still finishes its tickets, so done says the attempt ended, not that the
    // account is fresh.
    LOG_CATCH_ALL(u"RereadQueueAccount")
    rereads.done.store(target);
  }
}

}  // namespace

uint64_t RereadQueueAccount() {
  Rereads& rereads = AccountRereads();
  std::lock_guard<std::mutex> guard(rereads.lock);
  const uint64_t ticket = ++rereads.asked;
  if (!rereads.running) {
    rereads.running = true;
    try {
      std::thread(ReadAccountsAsked).detach();
    } catch (...) {
      // The ticket stays unfinished until a later ask gets a reader started.
      rereads.running = false;
      Log(2, u"RereadQueueAccount", u"No thread for the read of the account; it is read on the next ask");
    }
  }
  return ticket;
}

bool QueueAccountReread(uint64_t ticket) { return AccountRereads().done.load() >= ticket; }

bool QueueAccountFileChanged() { return !AccountSource() && LServiceConfig::GetInstance().AccountFileChanged(); }

WideString GetQueueFolder() {
  // Copied under the lock but called outside it, so the source may itself use QueueSources without
  // deadlock.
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
