// What the list shows of a store client's failure. The S3 client writes "<operation> <object
// name>: <kind>: HTTP <status> <code> (<message>)" (or "<kind>: <details>" for a failure of the
// line) in UTF-8; the OSS client "<message>,code:<code>". A failed try's row has room for the kind
// only; a refusal's row names the cause with the store's code, led by what the clinic has to mend:
// the keys, the computer's clock, the region, the bucket or the store's certificate.
#pragma once

#include "SysUtils/Strings.h"

// The kind of the failure, at most maxChars characters (then "..."); the whole text when it has
// no "<kind>: " part.
WideString StoreFailureKind(const AnsiString& clientText, const WideString& objectName, size_t maxChars);

// Whether the failure says that the store is busy or out of reach (a 5xx or a 429, a time-out, a
// connection refused, broken or never made, a name not resolved): such a cause is over once the
// store answers again, unlike a refusal of the request or of the account.
bool StoreOutage(const AnsiString& clientText, const WideString& objectName);

// The cause of a refusal: its kind and the store's status and code ("keys refused: HTTP 403
// InvalidAccessKeyId"); for an OSS text the kind its code stands for and the code ("clock wrong
// (...): RequestTimeTooSkewed"). At most maxChars characters before the code, which is never cut.
WideString StoreRefusalCause(const AnsiString& clientText, const WideString& objectName, size_t maxChars);

// The row's text for a store that refused the job's account, led by what to mend.
WideString StoreRefusalText(const WideString& cause);
