// What the list shows of a store client's failure. The clients write "<operation> <object name>:
// <kind>: <details>" in UTF-8; a row has room for the kind only, and a refusal's lead text says
// what the clinic has to mend: the keys, the computer's clock or the store's certificate.
#pragma once

#include "SysUtils/Strings.h"

// The kind of the failure, at most maxChars characters (then "..."); the whole text when it has
// no "<kind>: " part.
WideString StoreFailureKind(const AnsiString& clientText, const WideString& objectName, size_t maxChars);

// The row's text for a store that refused the job's account, led by what to mend.
WideString StoreRefusalText(const WideString& kind);
