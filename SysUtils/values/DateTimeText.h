// Reading dates from text for LDateTime: the general date-time text and the system's own
// "y-m-d h:m:s" and "yyyymmdd" forms.
#pragma once

#include "SysUtils/DateTime.h"

namespace datetext {

// Which part of a general text the caller keeps.
enum class Keep { DateAndTime, DateOnly, TimeOnly };

// The general text: a date "yyyy-m-d" (also with "/" or "." between the numbers), a time
// "h:m" or "h:m:s", or a date followed by blanks and a time; blanks around it are allowed. False
// when the text is no such date or names no real one.
bool ParseGeneral(const WideString& text, Keep keep, double& value);

// The plain text constructor: the general text, then "yyyymmdd" when the text is a number.
LDateTime ParseGeneralWithFallback(const WideString& text);
// The text constructor with a kind (LDateTime::kDateOnly, kTimeOnly, kDateAndTime) and
// LDateTime::FromString (kind kDateAndTime).
LDateTime ParseByKind(const WideString& text, int32_t kind);

}  // namespace datetext
