// LForwardingThread: what the storage forwarder and the fetch of objects not yet forwarded share:
// the login they act for, the transfer folder they hand objects over in, one request to the work
// server with its retries, waits that give way to a stop request, and their end when the library
// unloads. The outside world is reached through protected virtual functions that tests replace.
#pragma once

#include <cstdint>

#include "Strandel/AccountInfo.h"
#include "SysUtils/JSON.h"
#include "SysUtils/Strings.h"
#include "SysUtils/Thread.h"

class LServiceConfig;

class LForwardingThread : public LThread {
 public:
  // Lets the thread run and enters it in the list of threads stopped when the library unloads.
  void StartTracked();
  // Asks the thread to stop and waits until it has ended; the object is gone afterwards. Only for
  // a thread started with StartTracked; a second call does nothing.
  void Stop();
  // Stops every tracked thread (what the library's unloading does).
  static void StopAll();

  // The members of the login that requests about pushed objects carry: "source" "2" with
  // "clinicguid" (and "mobile" when withMobile) for a clinic login, else "source" "1" with
  // "userguid".
  static void AddAccountMembers(LJSON& request, const LAccountInfo& account, bool withMobile);

 protected:
  // The operator's last login.
  virtual LAccountInfo Account() const;
  // The transfer folder of that login (created; ends with "/").
  virtual WideString TransferFolder() const;
  // The server configuration that gives the work server and the cloud account.
  virtual LServiceConfig& WorkConfig() const;

  // Waits the (time-scaled) time; false, at once, when the thread is asked to stop.
  bool Pause(int64_t milliseconds);
  // One plain JSON request to the work server with "command" set to the path (its last member
  // when new): three attempts 1000 ms apart, "<command>, Retry <n>" logged before the second and
  // third, a failure line with the address, request and response after the last. Gives up early
  // when the thread is asked to stop.
  bool PostWork(const char16_t* tag, const WideString& command, LJSON& request, LJSON& response);
};
