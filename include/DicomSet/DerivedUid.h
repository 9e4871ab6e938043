// UIDs derived from other UIDs and from vendor texts (a source UID with an account suffix, a
// slice number, a vendor root with a date and a patient key...). A rule keeps its readable result
// only when that result is a valid UID that no other input of the rule can give; any other input
// is mapped to "2.25." + the decimal of 128 bits of the SHA-256 of the whole input. So one input
// always gives the same UID (a resent object finds its study again), two inputs never share one
// (but for a 128-bit hash collision), and nothing is ever cut.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

namespace derived_uid {

constexpr size_t kMaxUidLength = 64;

// At most 64 characters of digits and dots, no empty component, no component of several digits
// starting with "0".
bool IsValidUid(std::string_view text);
// One component of a valid UID: digits without a leading zero ("0" itself is one).
bool IsUidComponent(std::string_view text);

// "2.25." + the decimal of the first 128 bits of the SHA-256 of the parts, each preceded by its
// length, so that no two lists of parts hash the same bytes.
std::string HashedUid(std::initializer_list<std::string_view> parts);

// The parts joined with "." when parts[multiPart] is a valid UID, every other part a single
// component, and the joint valid: then the joint reads back into its parts one way only.
// Otherwise HashedUid(parts).
std::string JoinedUid(std::initializer_list<std::string_view> parts, size_t multiPart = 0);

// uid + "." + component, or the hash of both when that is no valid UID (JoinedUid).
inline std::string ChildUid(std::string_view uid, std::string_view component) { return JoinedUid({uid, component}); }

// A suffix usable as one UID component: kept when it is one, else the decimal of 128 bits of its
// hash (letters, "-", leading zeros, dots). Empty stays empty.
std::string ComponentOf(std::string_view suffix);

// uid made distinct per account by suffix (ComponentOf): uid + "." + suffix; uid as it is when it
// already ends with the suffix without a dot before it (the suffix glued on earlier, a form no
// other uid takes) or when there is no suffix. A uid ending with "." + suffix (which the plain rule
// gives for its parent too), an invalid uid or a result longer than 64 characters: HashedUid of
// uid and suffix. An empty uid stays empty: no object gets a made-up UID.
std::string SuffixedUid(std::string_view uid, std::string_view suffix);

}  // namespace derived_uid
