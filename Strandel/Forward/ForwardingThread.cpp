#include "Strandel/ForwardingThread.h"

#include <cstdlib>
#include <mutex>
#include <set>
#include <vector>

#include "OVGeneral/OVHttpClient.h"
#include "OVGeneral/ServiceConfig.h"
#include "Strandel/UploadThread.h"
#include "SysUtils/Log.h"

namespace {

// The started threads, stopped before the library's statics go away: a request or a send still
// running then would use the transport and the logger after their clean-up.
struct TrackedThreads {
  std::mutex lock;
  std::set<LForwardingThread*> live;
};

TrackedThreads& Tracked() {
  static TrackedThreads* const tracked = [] {
    auto* made = new TrackedThreads;
    std::atexit(&LForwardingThread::StopAll);
    return made;
  }();
  return *tracked;
}

}  // namespace

void LForwardingThread::StartTracked() {
  {
    std::lock_guard<std::mutex> guard(Tracked().lock);
    Tracked().live.insert(this);
  }
  Start();
}

void LForwardingThread::Stop() {
  {
    std::lock_guard<std::mutex> guard(Tracked().lock);
    if (Tracked().live.erase(this) == 0) return;
  }
  // Taken before the stop request: once the body returns, the object is deleted.
  LEventObject finished = FinishedEvent();
  Terminate();
  finished.Wait(LEventObject::INFINITE);
}

void LForwardingThread::StopAll() {
  std::vector<LEventObject> finished;
  {
    // Taken out of the list under the lock, so that no other Stop waits for the same thread.
    std::lock_guard<std::mutex> guard(Tracked().lock);
    // All are asked first, so that they wind down together. Each one's end is waited on through
    // its event taken before its stop request: a thread that was asked may already be gone.
    for (LForwardingThread* thread : Tracked().live) {
      finished.push_back(thread->FinishedEvent());
      thread->Terminate();
    }
    Tracked().live.clear();
  }
  for (LEventObject& event : finished) event.Wait(LEventObject::INFINITE);
}

void LForwardingThread::AddAccountMembers(LJSON& request, const LAccountInfo& account, bool withMobile) {
  if (account.isSaas) {
    request["source"].SetString(u"2");
    request["clinicguid"].SetString(account.clinicid);
    if (withMobile) request["mobile"].SetString(account.doctormobile);
  } else {
    request["source"].SetString(u"1");
    request["userguid"].SetString(account.GUID);
  }
}

LAccountInfo LForwardingThread::Account() const { return GetUploadThread().LastAccount(); }

WideString LForwardingThread::TransferFolder() const { return GetUploadThread().GetTransferDir(); }

LServiceConfig& LForwardingThread::WorkConfig() const { return LServiceConfig::GetInstance(); }

bool LForwardingThread::PostWork(const char16_t* tag, const WideString& command, LJSON& request, LJSON& response) {
  LOVHttpClient client(0, WorkConfig());
  request["command"].SetString(command);
  for (int32_t attempt = 0; attempt < 3; ++attempt) {
    if (attempt > 0) Log(1, tag, command + u", Retry " + WideString(attempt));
    if (client.Post(request, response)) return true;
    if (!Pause(1000)) break;
  }
  Log(2, tag, command + u" Failed, " + client.GetUrlText() + u", request: " + request.ToString() + u", response: " +
                  response.ToString());
  return false;
}
