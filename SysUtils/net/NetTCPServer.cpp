#include "SysUtils/NetTCPServer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "SysUtils/ConnectionPlaces.h"
#include "SysUtils/EventObject.h"
#include "SysUtils/ExecuteObject.h"
#include "SysUtils/Log.h"
#include "SysUtils/RateLimitedLog.h"
#include "SysUtils/SocketHandle.h"
#include "SysUtils/Thread.h"
#include "SysUtils/ThreadObject.h"
#include "SysUtils/ThreadsManager.h"

// What a listener shares with its server and its connections. It outlives the listener thread: the
// connections watch the listening flag for as long as they run, and the server learns through done
// that the thread has let go of its listen handle.
struct LNetTCPServer::ListenerState {
  std::atomic<bool> listening{false};
  std::mutex mutex;                 // orders the thread's close against Stop's wake-up
  LSocketHandle* listen = nullptr;  // owned; guarded by mutex once the thread runs
  LThread* thread = nullptr;        // valid until done is set
  LEventObject done{true, false};
  // The connections of this listener being served, in all and per peer address, and how they may
  // share the places.
  std::mutex servingMutex;
  std::condition_variable served;
  int32_t serving = 0;
  std::map<AnsiString, int32_t> servingPerAddress;
  LConnectionPlaces places{LNetTCPServer::kDefaultMaxConnections, 0};
  // A flood is refused connection by connection: the log says so once a minute, not each time,
  // with the refusals left out counted per address.
  LRateLimitedLog refusals{2, u"LNetTCPServer2Thread", 60000};

  // Takes a place for a connection from address; an empty text when taken, else the refusal.
  AnsiString TakePlace(const AnsiString& address) {
    std::lock_guard<std::mutex> lock(servingMutex);
    auto it = servingPerAddress.find(address);
    const int32_t held = it == servingPerAddress.end() ? 0 : it->second;
    switch (places.Judge(held, serving)) {
      case LConnectionPlaces::Verdict::kNoPlaceLeft:
        return AnsiString("The server can only support a maximum of ") + AnsiString(places.places) + " parallel links:" + address;
      case LConnectionPlaces::Verdict::kAddressHasItsShare:
        return AnsiString("An IP can only support a maximum of ") + AnsiString(places.perAddress) + " parallel links:" + address;
      case LConnectionPlaces::Verdict::kKeptForNewAddresses:
        return AnsiString("The last ") + AnsiString(places.Reserve()) + " of " + AnsiString(places.places) +
               " parallel links are kept for addresses holding none:" + address;
      case LConnectionPlaces::Verdict::kAdmitted:
        break;
    }
    ++servingPerAddress[address];
    ++serving;
    return AnsiString();
  }
  void GivePlace(const AnsiString& address) {
    {
      std::lock_guard<std::mutex> lock(servingMutex);
      --serving;
      auto it = servingPerAddress.find(address);
      if (it != servingPerAddress.end() && --it->second <= 0) servingPerAddress.erase(it);
    }
    // A server waiting for its connections to end may be waiting.
    served.notify_all();
  }
  // Waits until no connection is served, or the deadline passes; true when none is.
  bool WaitForNone(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(servingMutex);
    return served.wait_until(lock, deadline, [this] { return serving == 0; });
  }
};

namespace {

using ListenerState = LNetTCPServer::ListenerState;

// Open connections per peer address, and in all, for every server of the process.
struct LinkTable {
  std::mutex mutex;
  std::map<AnsiString, int32_t> perAddress;
  int32_t total = 0;
  std::atomic<int32_t> maxLinks{LNetTCPServer::kDefaultMaxLinks};
};

LinkTable& Links() {
  static LinkTable table;
  return table;
}

// Counts the connection in; an empty text when admitted, else the refusal text.
AnsiString Admit(const AnsiString& address) {
  LinkTable& t = Links();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.perAddress.find(address);
  if (it != t.perAddress.end() && it->second >= LNetTCPServer::kMaxLinksPerAddress)
    return AnsiString("An IP can only support a maximum of 500 parallel links:") + address;
  int32_t cap = t.maxLinks.load(std::memory_order_relaxed);
  if (t.total >= cap)
    return AnsiString("The server can only support a maximum of ") + AnsiString(cap) + " parallel links:" + address;
  if (it == t.perAddress.end())
    t.perAddress.emplace(address, 1);
  else
    ++it->second;
  ++t.total;
  return AnsiString();
}

void Release(const AnsiString& address) {
  LinkTable& t = Links();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.perAddress.find(address);
  if (it == t.perAddress.end()) return;
  if (--it->second <= 0) t.perAddress.erase(it);
  --t.total;
}

// One accepted connection, run on a pool thread. It owns the accepted handle, its place in the
// link table and its place on the listener, and gives all back even when the pool could not run it.
class LNetTCPPeerThread final : public LExecuteObject {
 public:
  LNetTCPPeerThread(LSocketHandle* socket, LNetServerNotifyEvent* notify, std::shared_ptr<ListenerState> state)
      : socket_(socket), notify_(notify), state_(std::move(state)), address_(socket->Params().address) {}
  ~LNetTCPPeerThread() override {
    delete socket_;
    Release(address_);
    state_->GivePlace(address_);
  }
  const char* ClassName() const override { return "LNetTCPPeerThread"; }
  void SetThread(LThreadObject* thread) override { owner_ = thread; }

  void Execute() override {
    if (notify_) {
      try {
        notify_->OnConnect(socket_);
      } LOG_CATCH_ALL(u"LNetTCPPeerThread::OnConnect")
    }
    // Without a notify nobody reads or closes the connection: waiting would only spin.
    while (notify_ && !socket_->Closed()) {
      try {
        notify_->OnReceive(socket_);
      } catch (const std::exception& e) {
        LogException(e, __FILE__, __LINE__);
      } catch (...) {
        break;
      }
      if (owner_ && !owner_->IsRunning()) {
        delete socket_;
        socket_ = nullptr;
        notify_ = nullptr;
        break;
      }
      if (!state_->listening.load(std::memory_order_relaxed)) break;
    }
    if (notify_ && socket_) {
      try {
        notify_->OnDisconnect(socket_);
      } LOG_CATCH_ALL(u"LNetTCPPeerThread::OnDisconnect")
    }
    delete socket_;
    socket_ = nullptr;
  }

 private:
  LSocketHandle* socket_;
  LNetServerNotifyEvent* notify_;
  LThreadObject* owner_ = nullptr;
  std::shared_ptr<ListenerState> state_;
  AnsiString address_;
};

// The accepting thread of one endpoint. Its logs name it LNetTCPServerThread, as the listener of the
// one-connection-per-process mode does; the class has a name of its own, so the two can share a unit.
class LNetTCPAcceptThread final : public LThread, public LThreadNotifyEvent {
 public:
  LNetTCPAcceptThread(const LSocketParams& params, LNetServerNotifyEvent* notify,
                      std::shared_ptr<ListenerState> state)
      : notify_(notify), state_(std::move(state)) {
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
      auto* handle = new LSocketHandle(4321);
      try {
        handle->Listen(params);
        state_->listen = handle;
        break;
      } catch (const std::exception&) {
        delete handle;
        // The last failure as it came, so that the server can tell a port another socket holds.
        if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(5999)) throw;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
      } catch (...) {
        delete handle;
        throw std::runtime_error("An unknown exception error!");
      }
    }
    if (LogLevelEnabled(1)) Log(0, u"NetTCPServer", u"Enabled and listens ...");
    state_->thread = this;
    state_->listening.store(true);
  }
  const char* ClassName() const override { return "LNetTCPServerThread"; }

  void Execute() override {
    Log(0, u"NetTCPServer", u"Waiting for a connection ....");
    while (!IsTerminated()) {
      LSocketHandle* accepted = nullptr;
      try {
        accepted = state_->listen->Accept();
      } LOG_CATCH_ALL(u"LNetTCPServerThread::Execute1")
      if (!accepted) {
        // A failing accept (descriptors run out, say) must not turn into a busy loop.
        if (!IsTerminated()) StopEvent().Wait(10);
        continue;
      }
      if (IsTerminated()) {
        delete accepted;
        break;
      }
      // Connections beyond the caps are closed at once: the loop never waits for room, so one
      // peer's flood cannot leave the next peer waiting unanswered in the system's queue.
      AnsiString refusal;
      const AnsiString address = accepted->Params().address;
      try {
        refusal = Admit(address);
        if (refusal.empty()) {
          refusal = state_->TakePlace(address);
          if (!refusal.empty()) Release(address);
        }
      } catch (const std::exception& e) {
        LogException(e, __FILE__, __LINE__);
        refusal = "refused";
      } catch (...) {
        Log(2, u"LNetTCPServerThread::Execute2", u"An unknown exception error!");
        refusal = "refused";
      }
      if (!refusal.empty()) {
        state_->refusals.Write(WideString(refusal), WideString(address));
        delete accepted;
        continue;
      }
      LNetTCPPeerThread* item = nullptr;
      try {
        item = new LNetTCPPeerThread(accepted, notify_, state_);
      } catch (...) {
        Release(address);
        state_->GivePlace(address);
        delete accepted;
        Log(2, u"LNetTCPServerThread::Execute3", u"An unknown exception error!");
        continue;
      }
      try {
        LThreadsManager::Instance().Execute(item);  // the pool owns the item, even when this throws
      } LOG_CATCH_ALL(u"LNetTCPServerThread::Execute3")
    }
    std::shared_ptr<ListenerState> state = state_;
    {
      std::lock_guard<std::mutex> lock(state->mutex);
      delete state->listen;
      state->listen = nullptr;
    }
    state->done.Set();
  }

 private:
  LNetServerNotifyEvent* notify_;
  std::shared_ptr<ListenerState> state_;
};

// Ends one listener: connections leave their loops, the thread is asked to end, a pending accept is
// woken, and the thread's release of the listen handle is awaited.
void StopListener(ListenerState& state) {
  state.listening.store(false);
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (state.thread) {
    state.thread->Terminate();
    {
      std::lock_guard<std::mutex> lock(state.mutex);
      if (state.listen) state.listen->Shutdown();
    }
    state.done.Wait(0xFFFFFFFF);
  } else {
    delete state.listen;  // never started
    state.listen = nullptr;
  }
}

}  // namespace

LNetTCPServer::LNetTCPServer() = default;

LNetTCPServer::~LNetTCPServer() { Stop(); }

void LNetTCPServer::ClearPorts() {
  if (!active_) endpoints_.clear();
}

void LNetTCPServer::AddPort(const LSocketParams& params) {
  if (!active_) endpoints_.push_back(params);
}

bool LNetTCPServer::Start() {
  if (active_) return false;
  portTaken_ = false;
  try {
    for (const auto& endpoint : endpoints_) {
      auto state = std::make_shared<ListenerState>();
      state->places = LConnectionPlaces{maxConnections_, mostPerAddress_};
      auto* thread = new LNetTCPAcceptThread(endpoint, notify_, state);
      listeners_.push_back(state);
      thread->Start();
    }
    active_ = !endpoints_.empty();
    return true;
  } catch (const LSocketListenError& e) {
    LogException(e, __FILE__, __LINE__);
    portTaken_ = e.PortTaken();
  } LOG_CATCH_ALL(u"LNetTCPServer::Start")
  // Listeners already running would hold their ports with nobody able to stop them.
  for (auto& state : listeners_) StopListener(*state);
  listeners_.clear();
  return false;
}

bool LNetTCPServer::Stop() {
  if (!active_) return false;
  bool ok = true;
  try {
    for (auto& state : listeners_) StopListener(*state);
  } catch (const std::exception& e) {
    LogException(e, __FILE__, __LINE__);
    ok = false;
  }
  for (auto& state : listeners_) stopped_.push_back(state);
  listeners_.clear();
  active_ = false;
  return ok;
}

bool LNetTCPServer::WaitForConnections(int32_t waitMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(waitMs, 0));
  for (auto& state : stopped_)
    if (!state->WaitForNone(deadline)) return false;
  stopped_.clear();
  return true;
}

void LNetTCPServer::SetMaxLinks(int32_t maxLinks) {
  Links().maxLinks.store(maxLinks < 1 ? kDefaultMaxLinks : maxLinks);
}

int32_t LNetTCPServer::MaxLinks() { return Links().maxLinks.load(); }

int32_t LNetTCPServer::LinkCount(const AnsiString& address) {
  LinkTable& t = Links();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.perAddress.find(address);
  return it == t.perAddress.end() ? 0 : it->second;
}

int32_t LNetTCPServer::TotalLinks() {
  LinkTable& t = Links();
  std::lock_guard<std::mutex> lock(t.mutex);
  return t.total;
}
