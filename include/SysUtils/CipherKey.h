// The string and stream cipher: enciphers short texts and whole memory streams with a key text and
// writes the result as text over a private alphabet (LCipherSettings), so that enciphered values
// can stand in INI files, JSON members and request bodies.
//
// Two independent families share the class, chosen by the constructor:
//  - block family (built with a mode): AES-128 (mode 0) or AES-256 (any other mode), each 16-byte
//    block by itself (ECB), text over the 90-character alphabet: Encrypt, Decrypt, StreamDecrypt;
//  - chained family (built without a mode): Triple DES, three keys, CBC, with the first eight key
//    bytes as the initial chaining value, text over the 89-character alphabet: StringEncrypt,
//    StringDecrypt.
// An operation is used only on a key of its own family. What is enciphered is the envelope: the
// plaintext's length as a signed 32-bit little-endian number, the plaintext bytes, then zero bytes
// up to the next whole block (16 or 8 bytes). Nothing random goes in: the same plaintext and key
// always give the same text. Nothing detects a wrong key for certain: deciphering with one gives an
// empty result or bytes without meaning.
//
// Keys are short-lived values used by one thread each; any number of keys may work at once. The
// text operations never throw and report every failure as an empty result. Neither key texts nor
// plaintexts are ever logged.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "SysUtils/CipherAlphabet.h"
#include "SysUtils/Strings.h"
#include "SysUtils/TripleDes.h"

class LStream;
class LMemoryStream;

class LCipherKey {
 public:
  // The key is the key text in a 200-byte zero-filled buffer: its first 180 bytes when it is that
  // long, otherwise up to and including its first NUL. The cipher keys are the buffer's leading
  // bytes (16 for AES-128, 32 for AES-256, 24 for Triple DES), so short key texts are extended
  // with zeros and long ones cut.
  LCipherKey(const AnsiString& keyText, int32_t mode);  // block family
  explicit LCipherKey(const AnsiString& keyText);       // chained family

  // Block family. Encrypt of an empty text gives the 20-character text of an empty envelope.
  AnsiString Encrypt(const AnsiString& plainText) const;
  // Empty on any failure; the plaintext is cut at its first NUL.
  AnsiString Decrypt(const AnsiString& cipherText) const;
  // Deciphers the input's memory (up to its first NUL or its size) and writes the plaintext, all
  // of its bytes, at the output's position, then rewinds the output. False, with the output
  // untouched, on any failure.
  bool StreamDecrypt(LMemoryStream& input, LStream& output) const;

  // Chained family. Empty for an empty plaintext.
  AnsiString StringEncrypt(const AnsiString& plainText) const;
  // Empty on any failure; the plaintext is cut at its first NUL. A character outside the alphabet
  // is logged (with the text's length and the offset, never the text).
  AnsiString StringDecrypt(const AnsiString& cipherText) const;

  static constexpr size_t kKeySize = 200;

 private:
  void SetKey(const AnsiString& keyText);
  // The block family's deciphered envelope of text (a whole number of 16-byte blocks), or false.
  bool BlockDecipher(std::string_view text, std::vector<uint8_t>& envelope) const;
  // The envelope's length field (0 when the envelope is shorter than it).
  static int32_t EnvelopeLength(const std::vector<uint8_t>& envelope);
  // The plaintext of a deciphered envelope as the text operations return it: at most n bytes after
  // the length, cut at the first NUL, never past the envelope's end; empty when n is not positive.
  static AnsiString EnvelopeText(const std::vector<uint8_t>& envelope);

  std::array<uint8_t, kKeySize> key_{};
  int32_t mode_ = 0;
  // The chained family's Triple DES context at the start of a chain, made on first use (a key is
  // used by one thread).
  const TripleDesContext& ChainStart(bool encipher) const;
  mutable std::optional<TripleDesContext> encipherStart_, decipherStart_;
  std::shared_ptr<const LCipherAlphabet> alphabet_;
};
