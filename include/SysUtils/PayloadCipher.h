// The request payload cipher of the web service: a request text becomes one printable text, and
// the service's enciphered answers are turned back. Each encipherment picks one of the 50 keys of
// LPayloadCipherSettings at random and names it by the payload's first character (its index
// character); the rest is the Base64 text of the block-family cipher text (LCipherKey, AES-256) of
// the plaintext. Two encipherments of one text therefore usually differ.
//
// Nothing authenticates a payload: a wrong key or a changed payload gives an empty text or, rarely,
// bytes without meaning; callers treat an empty result as a failed exchange. Neither keys nor
// texts are ever logged. Both functions keep no state; any number of threads may call them.
#pragma once

#include "SysUtils/Strings.h"

// The payload: index character, then Base64. Empty only when the cipher itself fails.
AnsiString EncryptPayload(const AnsiString& plainText);
// The plaintext, cut at its first NUL; empty for an empty payload and on any failure. A first
// character that names no key selects key 0.
AnsiString DecryptPayload(const AnsiString& payload);
