/*
 * Resolves a host name into a list of distinct addresses; a failed look-up is logged and gives an
 * empty list.
 */
#include "SysUtils/HostAddresses.h"

#include <string>
#include <vector>

#include "SysUtils/Log.h"
#include "SysUtils/SystemError.h"
#include "WinSockets.h"
#include "platform/PosixSocket.h"

AnsiString GetHostName() {
  LWinSockets::Startup();
  int err = 0;
  std::string name = netsys::HostName(err);
  if (name.empty() && err != 0)
    Log(2, u"SocketHandle", WideString(AnsiString("gethostname() ") + GetLastErrorText(err)));
  return AnsiString(name);
}

LStringList GetHostAddresses(const AnsiString& hostName) {
  LWinSockets::Startup();
  LStringList list;
  std::vector<std::string> found;
  std::string errText;
  if (netsys::HostAddresses(hostName, found, errText) != 0) {
    Log(2, u"SocketHandle", WideString(AnsiString("gethostbyname() ") + AnsiString(errText)));
    return list;
  }
  for (const auto& a : found) {
    WideString text{AnsiString(a)};
    // The resolver may report an address more than once; the first stays, so its order is kept.
    if (list.IndexOf(text) < 0) list.Add(text);
  }
  return list;
}

// The result is what the machine's own name resolves to, not a listing of its network interfaces.
LStringList GetLocalIPAddresses() { return GetHostAddresses(GetHostName()); }
