// LNetTCPServer: serves TCP connections on a list of endpoints. Each endpoint has a listener thread
// that accepts; each accepted connection runs on a pool thread and drives the notify object
// through OnConnect, repeated OnReceive and OnDisconnect. Parallel connections are limited
// process-wide per peer address (500) and by a global cap. Each listener serves at most
// MaxConnections at once and shares them as LConnectionPlaces says: one address holds at most its
// share, and the last eighth is kept for addresses holding none. A connection beyond any of these
// caps is closed at once, so the listener goes on accepting, and a flood of connections never
// takes more threads than MaxConnections; the refusals are logged at most once a minute.
#pragma once
#include <cstdint>
#include <memory>
#include "SysUtils/NetServerNotifyEvent.h"
#include "SysUtils/SocketParams.h"
#include "SysUtils/Vector.h"

class LNetTCPServer {
 public:
  // Parallel connections from one peer address.
  static constexpr int32_t kMaxLinksPerAddress = 500;
  // Default of the process-wide cap on parallel connections over all servers and addresses.
  static constexpr int32_t kDefaultMaxLinks = 5000;

  LNetTCPServer();
  ~LNetTCPServer();
  LNetTCPServer(const LNetTCPServer&) = delete;
  LNetTCPServer& operator=(const LNetTCPServer&) = delete;

  // Default of the connections one listener serves at once: as many as the global cap allows.
  static constexpr int32_t kDefaultMaxConnections = kDefaultMaxLinks;

  // Used by listeners started afterwards; not owned.
  void SetNotify(LNetServerNotifyEvent* notify) { notify_ = notify; }
  // The connections each listener started afterwards serves at once (values below 1: the default).
  void SetMaxConnections(int32_t maxConnections) { maxConnections_ = maxConnections < 1 ? kDefaultMaxConnections : maxConnections; }
  // The connections one address may hold on each listener started afterwards (values below 1: no
  // share of its own, only the places and the reserve bound it).
  void SetMostPerAddress(int32_t mostPerAddress) { mostPerAddress_ = mostPerAddress; }
  // Both do nothing while active.
  void ClearPorts();
  void AddPort(const LSocketParams& params);
  bool Active() const { return active_; }
  // Starts one listener per endpoint; false when already active or a port cannot be listened on
  // within about 6 seconds (the server then stays inactive). True for an empty list, inactive.
  bool Start();
  // The last Start failed because another socket held a port all that time.
  bool PortTaken() const { return portTaken_; }
  // Stops accepting: each listener is woken and ended, and Stop waits for the listener threads.
  // Connections are not waited for: each finishes its current OnReceive, gets OnDisconnect and is
  // closed on its pool thread. False when not active.
  bool Stop();
  // After Stop: waits up to waitMs until no connection the stopped listeners accepted is served
  // any more, those still waiting for their pool thread included. Afterwards the notify is not
  // called again for them, so its owner may delete it. True when none is left.
  bool WaitForConnections(int32_t waitMs);

  // The process-wide cap on parallel connections (a setting; values below 1 mean the default).
  static void SetMaxLinks(int32_t maxLinks);
  static int32_t MaxLinks();
  // Open connections counted for an address, and in all (for diagnostics and tests).
  static int32_t LinkCount(const AnsiString& address);
  static int32_t TotalLinks();

  struct ListenerState;

 private:
  LVector<std::shared_ptr<ListenerState>> listeners_;
  // Listeners stopped whose connections may still be served, until WaitForConnections saw them end.
  LVector<std::shared_ptr<ListenerState>> stopped_;
  LVector<LSocketParams> endpoints_;
  LNetServerNotifyEvent* notify_ = nullptr;
  int32_t maxConnections_ = kDefaultMaxConnections;
  int32_t mostPerAddress_ = 0;
  bool active_ = false;
  bool portTaken_ = false;
};
