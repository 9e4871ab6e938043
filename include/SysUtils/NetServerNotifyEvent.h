// LNetServerNotifyEvent: what a TCP server tells its user about each connection. One object serves
// every connection of a server at the same time, from several pool threads, so implementations
// must be safe for that. The server never deletes it.
#pragma once
#include "SysUtils/DateTime.h"
#include "SysUtils/SocketHandle.h"

class LNetServerNotifyEvent {
 public:
  virtual ~LNetServerNotifyEvent() = default;
  // Once, when the connection's work starts.
  virtual void OnConnect(LSocketHandle* socket) = 0;
  // Again and again while the connection is open and its listener runs; blocks while it reads what
  // it needs. Closing the handle ends the connection.
  virtual void OnReceive(LSocketHandle* socket) = 0;
  // Once, after the last OnReceive.
  virtual void OnDisconnect(LSocketHandle* socket) = 0;
  // Used only where one process serves one connection; does nothing here.
  virtual void SetActiveTime(LDateTime* time) {}
};
