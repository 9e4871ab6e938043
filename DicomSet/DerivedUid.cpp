/*
 * Checks UIDs and derives new ones deterministically, so the same input parts give the same result
 * each time. Parts are joined with dots when that yields a valid UID; otherwise they are hashed
 * with SHA-256 and written as a decimal number under 2.25. Nothing is stored between calls, so
 * changing how parts are hashed or joined changes the UIDs derived for existing data.
 */
#include "DicomSet/DerivedUid.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>

namespace derived_uid {

namespace {

constexpr std::string_view kHashRoot = "2.25.";

unsigned __int128 Hash128(std::initializer_list<std::string_view> parts) {
  std::string input;
  for (const std::string_view part : parts) {
    const uint64_t length = part.size();
    // Each part is preceded by its length as 8 bytes, lowest first, so that {"1", "23"} and {"12",
    // "3"} hash differently although their text runs together the same.
    for (int i = 0; i < 8; ++i) input += static_cast<char>(length >> (8 * i));
    input += part;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // SHA-256 over memory only fails when the library cannot allocate; nothing sensible is left then.
  if (EVP_Digest(input.data(), input.size(), digest, &size, EVP_sha256(), nullptr) != 1 || size < 16)
    throw std::runtime_error("SHA-256 unavailable");
  unsigned __int128 value = 0;
  // The first 16 digest bytes form the number, most significant first. It has at most 39 digits,
  // so a hashed UID has at most 44 characters.
  for (int i = 0; i < 16; ++i) value = (value << 8) | digest[i];
  return value;
}

std::string Decimal(unsigned __int128 value) {
  std::string digits;
  // The body runs at least once so that zero becomes "0" rather than an empty component.
  do {
    digits += static_cast<char>('0' + static_cast<int>(value % 10));
    value /= 10;
  } while (value != 0);
  std::reverse(digits.begin(), digits.end());
  return digits;
}

}  // namespace

bool IsUidComponent(std::string_view text) {
  // A lone "0" is allowed, but "01" is not.
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool IsValidUid(std::string_view text) {
  if (text.empty() || text.size() > kMaxUidLength) return false;
  size_t start = 0;
  for (;;) {
    const size_t dot = text.find('.', start);
    // An empty piece fails the component check, which also rejects "1..2", ".1" and "1.".
    if (!IsUidComponent(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start)))
      return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

std::string HashedUid(std::initializer_list<std::string_view> parts) {
  return std::string(kHashRoot) + Decimal(Hash128(parts));
}

std::string JoinedUid(std::initializer_list<std::string_view> parts, size_t multiPart) {
  std::string joint;
  size_t index = 0;
  for (const std::string_view part : parts) {
    // Only the part at index multiPart may contain dots itself; each other part must be a single
    // component.
    const bool fits = index == multiPart ? IsValidUid(part) : IsUidComponent(part);
    if (!fits) return HashedUid(parts);
    if (index++ != 0) joint += '.';
    joint += part;
  }
  // Valid parts can still join into something too long. The hash takes the original parts, not the
  // joined text.
  return IsValidUid(joint) ? joint : HashedUid(parts);
}

std::string ComponentOf(std::string_view suffix) {
  if (suffix.empty() || IsUidComponent(suffix)) return std::string(suffix);
  return Decimal(Hash128({suffix}));
}

std::string SuffixedUid(std::string_view uid, std::string_view suffix) {
  if (uid.empty()) return std::string();
  const std::string component = ComponentOf(suffix);
  // Tested before the empty suffix, so a malformed uid is replaced even when there is nothing to
  // append.
  if (!IsValidUid(uid)) return HashedUid({uid, component});
  if (component.empty()) return std::string(uid);
  if (uid.ends_with(component)) {
    const bool dotted = uid.size() > component.size() && uid[uid.size() - component.size() - 1] == '.';
    if (!dotted) return std::string(uid);
    return HashedUid({uid, component});
  }
  return JoinedUid({uid, component});
}

}  // namespace derived_uid
