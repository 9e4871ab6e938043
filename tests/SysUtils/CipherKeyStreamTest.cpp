/*
 * Exercises LCipherKey::StreamDecrypt, which deciphers text held in one memory stream into
 * another. Each test fills the input, deciphers it and compares the output's content, often its
 * position too: success leaves the output at 0, failure leaves content and position untouched. The
 * envelope is a 4-byte little-endian length followed by the plain bytes, filled up to 16-byte
 * blocks. Envelopes with a bad length are enciphered directly with OpenSSL and spelled with the
 * shared block alphabet.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>

#include "SysUtils/CipherKey.h"
#include "StreamContent.h"
#include "SysUtils/CipherSettings.h"
#include "SysUtils/MemoryStream.h"

namespace {

void Fill(LMemoryStream& s, const std::string& bytes) {
  s.Clear();
  s.WriteBuffer(bytes.data(), static_cast<uint32_t>(bytes.size()));
  s.SetPosition(0);
}

// Cipher text of an arbitrary envelope under AES-128 with key text "k", built outside LCipherKey.
std::string CraftedText(const std::vector<uint8_t>& envelope) {
  uint8_t key[16] = {'k'};
  std::vector<uint8_t> out(envelope.size());
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key, nullptr);
  // With padding off, EncryptUpdate alone delivers the whole result and no final call is needed,
  // but the envelope must be a multiple of 16 bytes.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  int n = 0;
  EVP_EncryptUpdate(ctx, out.data(), &n, envelope.data(), static_cast<int>(envelope.size()));
  EVP_CIPHER_CTX_free(ctx);
  return LCipherSettings::Instance().BlockAlphabet()->EncodeWords(out);
}

TEST(CipherKeyStream, ReturnsAllBytesIncludingNuls) {
  const std::string plain("line one\0line two\r\n", 19);
  const LCipherKey key("kvq", 0);
  const AnsiString text = key.Encrypt(AnsiString(plain.data(), plain.size()));
  LMemoryStream in, out;
  // A NUL after the cipher text (a terminated buffer) ends it.
  Fill(in, std::string(text) + std::string("\0trailing", 9));
  ASSERT_TRUE(key.StreamDecrypt(in, out));
  EXPECT_EQ(plain, Content(out));
  EXPECT_EQ(0u, out.GetPosition());
}

TEST(CipherKeyStream, WritesAtTheOutputsPosition) {
  const LCipherKey key("kvq", 1);
  LMemoryStream in, out;
  Fill(in, key.Encrypt("payload"));
  Fill(out, "0123456789");
  out.SetPosition(3);
  ASSERT_TRUE(key.StreamDecrypt(in, out));
  // The seven bytes of the plain text replace offsets 3 to 9 exactly, so the size stays 10.
  EXPECT_EQ("012payload", Content(out));
  EXPECT_EQ(0u, out.GetPosition());
}

TEST(CipherKeyStream, FailuresLeaveTheOutputAlone) {
  const LCipherKey key("k", 0);
  const std::string good = key.Encrypt("some settings");
  std::string badChar = good;
  badChar[4] = ' ';
  std::vector<uint8_t> zeroLength(16, 0);
  std::vector<uint8_t> tooLong(16, 0);
  tooLong[0] = 17;  // more than the 16 deciphered bytes
  std::vector<uint8_t> negative(16, 0xFF);
  // The good text is 40 characters: 13 plain bytes and the length make 17, filled up to 32.
  // Cutting one character breaks a group of five; cutting five leaves 28 bytes, which is no whole
  // number of blocks.
  const std::string cases[] = {"", badChar, good.substr(0, good.size() - 1), good.substr(0, good.size() - 5),
                               CraftedText(zeroLength), CraftedText(tooLong), CraftedText(negative)};
  for (const auto& c : cases) {
    SCOPED_TRACE(c);
    LMemoryStream in, out;
    Fill(in, c);
    Fill(out, "untouched");
    out.SetPosition(2);
    EXPECT_FALSE(key.StreamDecrypt(in, out));
    EXPECT_EQ("untouched", Content(out));
    EXPECT_EQ(2u, out.GetPosition());
  }
}

TEST(CipherKeyStream, LengthBeyondTheEnvelopeCopiesWhatIsThere) {
  // A length up to the deciphered size is accepted and the copy stops at the buffer's end.
  std::vector<uint8_t> envelope(16, 'x');
  envelope[0] = 16;
  envelope[1] = envelope[2] = envelope[3] = 0;
  LMemoryStream in, out;
  Fill(in, CraftedText(envelope));
  ASSERT_TRUE(LCipherKey("k", 0).StreamDecrypt(in, out));
  EXPECT_EQ(std::string(12, 'x'), Content(out));
}

TEST(CipherKeyStream, WrongKeyStaysWithinTheEnvelope) {
  const std::string plain(300, 'p');
  LMemoryStream in;
  Fill(in, LCipherKey("right", 0).Encrypt(AnsiString(plain)));
  // A wrong key garbles the length too, so a call may fail or happen to succeed; both outcomes are
  // accepted as long as the size stays bounded and the plain text does not appear.
  for (int i = 0; i < 200; ++i) {
    LMemoryStream out;
    const bool ok = LCipherKey(AnsiString("wrong") + AnsiString(i), 0).StreamDecrypt(in, out);
    if (ok) {
      EXPECT_LE(out.GetSize(), 300u);  // the 304-byte envelope holds 300 bytes after the length
    }
    EXPECT_NE(plain, Content(out));
  }
}

}  // namespace
