// The local host's name and the IPv4 addresses of a host, as dotted texts. Failures are logged
// (tag "SocketHandle") and give empty results.
#pragma once
#include "SysUtils/StringList.h"
#include "SysUtils/Strings.h"

AnsiString GetHostName();
// Each address once, in the order the resolver gives them.
LStringList GetHostAddresses(const AnsiString& hostName);
LStringList GetLocalIPAddresses();
