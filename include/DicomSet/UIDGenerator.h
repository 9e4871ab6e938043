// New UIDs under the system's root, in the form root "." N "." R:
//  - N: whole days since 2005-01-01 00:00 local time times 2048, plus the minutes of the local time
//    of day, written in decimal. It grows by one each minute and by 2048 each day, so it never
//    repeats;
//  - R: a random number telling apart the UIDs made within the same minute: the first 64 bits of a
//    new GUID (its first field, then its second and third), written in decimal. When the whole UID
//    would be longer than 64 characters, R keeps only as many (low) decimal digits as fit.
// A UID is therefore valid whatever the root: never longer than 64 characters, digits and dots only,
// no empty component and no leading zero. Under a root of 21 characters a UID of this century has
// at most 51 characters and R carries all 64 bits; a root of more than 34 characters leaves R
// fewer digits, and so fewer UIDs that stay distinct within one minute.
#pragma once

#include <cstddef>
#include <string_view>

#include "SysUtils/Guid.h"
#include "SysUtils/Strings.h"

class LDateTime;

// The longest UID root that still leaves room for N (at most 10 digits), two dots and one digit of R.
inline constexpr size_t kMaxUIDRootLength = 64 - 1 - 10 - 1 - 1;

// True when text is a dotted-decimal UID prefix: components of digits, none empty, none with a
// leading zero (a lone "0" is allowed), and at most kMaxUIDRootLength characters.
bool IsValidUIDRoot(std::string_view text);

// A new UID under GetImplementationClassUIDRoot; the empty text (and a log record) when there is no
// usable root or the random source fails. Keeps no state: any thread may call it.
AnsiString GenerateUID();

// The UID that GenerateUID makes from its three ingredients; empty when root is not a valid UID root
// or too long to leave room for N and one digit of R.
AnsiString BuildUID(std::string_view root, const LDateTime& now, const LGuid& guid);
