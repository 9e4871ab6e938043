// Why a request failed, in words an operator can act on: the kind of failure (TLS, time-out,
// connection, access refused, missing bucket or object, the store unavailable) and the detail the
// network layer or the store gave. Never a URL, a header or a secret.
#pragma once

#include <string>

#include "HttpSession.h"

namespace tarnwell {

std::string FailureReason(const Response& response);
// True when the store turned the account down (401, 403, any 4xx but 404, 408, 429 and the
// failures of one object or upload, or by its error code whatever the status: expired token, wrong
// region, skewed clock, no such bucket, ...) or its certificate was refused: the same request with
// the same account cannot succeed later.
bool PermanentRefusal(const Response& response);

}  // namespace tarnwell
