// New UIDs under the system's root, in the form root "." N "." R:
//  - N: whole days since 2005-01-01 00:00 local time times 2048, plus the minutes of the local time
//    of day, written in decimal. It grows by one each minute and by 2048 each day, so it never
//    repeats;
//  - R: a random number telling apart the UIDs made within the same minute: the first 64 bits of a
//    new GUID (its first field, then its second and third), written in decimal, always whole.
// A UID is therefore valid: never longer than 64 characters, digits and dots only, no empty
// component and no leading zero. Roots too long to leave R its 20 digits beside the longest N are
// refused rather than letting R lose digits: a shortened R repeats within a minute.
#pragma once

#include <cstddef>
#include <string_view>

#include "SysUtils/Guid.h"
#include "SysUtils/Strings.h"

class LDateTime;

// The digits of the largest 64-bit R.
inline constexpr size_t kRandomDigits = 20;
// The longest UID root that still leaves room for N (at most 10 digits), two dots and all 64 bits
// of R.
inline constexpr size_t kMaxUIDRootLength = 64 - 1 - 10 - 1 - kRandomDigits;

// True when text is a dotted-decimal UID prefix: components of digits, none empty, none with a
// leading zero (a lone "0" is allowed), and at most kMaxUIDRootLength characters.
bool IsValidUIDRoot(std::string_view text);

// A new UID under GetImplementationClassUIDRoot; the empty text (and a log record) when there is no
// usable root or the random source fails. Keeps no state: any thread may call it.
AnsiString GenerateUID();

// The UID that GenerateUID makes from its three ingredients; empty when root is not a valid UID root
// or too long to leave room for N and the whole of R.
AnsiString BuildUID(std::string_view root, const LDateTime& now, const LGuid& guid);
