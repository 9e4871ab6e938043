// The check a work-server address from a login answer passes before the next logins go to it.
#pragma once

#include "SysUtils/Strings.h"

// An absolute http or https URL with a host: anything else would send the next logins' passwords
// to an address the server never gave as one.
bool IsWorkServerUrl(const AnsiString& url);
