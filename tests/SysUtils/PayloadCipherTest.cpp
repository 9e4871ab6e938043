#include "SysUtils/PayloadCipher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "CapturingLogSink.h"
#include "SysUtils/CipherKey.h"
#include "SysUtils/CipherSettings.h"
#include "SysUtils/CipherAlphabet.h"
#include "SysUtils/PayloadCipherSettings.h"

namespace {

using Settings = LPayloadCipherSettings;

class PayloadCipher : public ::testing::Test {
 protected:
  void TearDown() override { Settings::Instance().Reset(); }
};

const AnsiString kJson(R"({"command":110,"user":"dr.li","password":"x"})");

TEST_F(PayloadCipher, RoundTrips) {
  std::mt19937 rng(19);
  std::vector<AnsiString> plains = {AnsiString("a"), kJson, AnsiString(u"{\"name\":\"\u5F20\u4E09\"}"),
                                    AnsiString(std::string(70000, 'j'))};
  for (size_t n : {1, 11, 12, 13, 27, 28, 29, 1000}) {
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(1 + rng() % 255);
    plains.emplace_back(s.data(), s.size());
  }
  for (const auto& p : plains)
    for (int i = 0; i < 5; ++i) EXPECT_EQ(p, DecryptPayload(EncryptPayload(p)));
}

TEST_F(PayloadCipher, Sizes) {
  struct Case {
    size_t plainLength;
    size_t payloadLength;  // index character + Base64 of 20 cipher characters per 16-byte block
  };
  const Case cases[] = {{0, 1 + 28}, {1, 1 + 28}, {12, 1 + 28}, {13, 1 + 56}, {28, 1 + 56}, {29, 1 + 80}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plainLength);
    const AnsiString payload = EncryptPayload(AnsiString(std::string(c.plainLength, 'p')));
    EXPECT_EQ(c.payloadLength, payload.size());
    EXPECT_NE(-1, Settings::Instance().KeyIndexOf(payload[0]));
  }
}

// Each encipherment draws its key: over many, several keys turn up, payloads under different keys
// differ in the rest too, and each one deciphers. The same key gives the same rest (nothing else
// is random), so the first character alone tells the keys apart.
TEST_F(PayloadCipher, EncipheringsDrawTheirKey) {
  std::set<char> indexes;
  std::set<AnsiString> rests;
  std::map<char, AnsiString> restByIndex;
  for (int i = 0; i < 200; ++i) {
    const AnsiString payload = EncryptPayload(kJson);
    ASSERT_EQ(kJson, DecryptPayload(payload));
    indexes.insert(payload[0]);
    const AnsiString rest(payload.substr(1));
    rests.insert(rest);
    auto [it, inserted] = restByIndex.emplace(payload[0], rest);
    if (!inserted) {
      EXPECT_EQ(it->second, rest);
    }
  }
  EXPECT_GT(indexes.size(), 20u);  // 200 draws from 50 keys
  EXPECT_EQ(indexes.size(), rests.size());
}

// The payload format taken apart with the cipher directly: index character i, then Base64 of
// LCipherKey(key text i, AES-256).Encrypt.
TEST_F(PayloadCipher, FormatIsIndexThenBase64OfBlockCipherText) {
  auto& settings = Settings::Instance();
  const AnsiString payload = EncryptPayload(kJson);
  const int32_t index = settings.KeyIndexOf(payload[0]);
  ASSERT_GE(index, 0);
  const LCipherKey key(AnsiString(std::string(Settings::kDefaultKeyTexts[index])), 1);
  EXPECT_EQ(key.Encrypt(kJson).Base64Encode(), AnsiString(payload.substr(1)));
  // And a payload built the same way by the other side deciphers.
  const LCipherKey key7(AnsiString(std::string(Settings::kDefaultKeyTexts[7])), 1);
  EXPECT_EQ(kJson, DecryptPayload(AnsiString(settings.IndexCharacter(7)) + key7.Encrypt(kJson).Base64Encode()));
}

TEST_F(PayloadCipher, EmptyAndTruncatedPayloads) {
  EXPECT_EQ(AnsiString(), DecryptPayload(AnsiString()));
  for (uint32_t i = 0; i < Settings::kKeyCount; ++i)
    EXPECT_EQ(AnsiString(), DecryptPayload(AnsiString(Settings::Instance().IndexCharacter(i))));
  const AnsiString payload = EncryptPayload(kJson);
  // Cut inside a five-character group or a block: refused.
  for (size_t cut : {2u, 3u, 5u, 29u})
    EXPECT_EQ(AnsiString(), DecryptPayload(AnsiString(payload.substr(0, payload.size() - cut))));
  // Cut at a block boundary: the envelope no longer holds its stated length, so nothing is given
  // back (a cut payload must not pass for a shorter one).
  EXPECT_EQ(AnsiString(), DecryptPayload(AnsiString(payload.substr(0, payload.size() - 28))));
  EXPECT_EQ(AnsiString(), DecryptPayload(AnsiString("not a payload at all")));
}

// A character that names no key (beyond the first 50 of the index alphabet, or outside it)
// selects key 0.
TEST_F(PayloadCipher, UnknownIndexCharacterSelectsKeyZero) {
  const LCipherKey key0(AnsiString(std::string(Settings::kDefaultKeyTexts[0])), 1);
  const AnsiString rest = key0.Encrypt(kJson).Base64Encode();
  for (char c : {'z', '9', '-', '{'}) {
    SCOPED_TRACE(c);
    EXPECT_EQ(-1, Settings::Instance().KeyIndexOf(c));
    EXPECT_EQ(kJson, DecryptPayload(AnsiString(c) + rest));
  }
}

// Tampering never gives the plaintext back: the index character swapped for each other key's, or
// any one Base64 character of the rest changed in its high bit (so the decoded bytes change).
// True when two payloads carry the same cipher bytes under the block alphabet.
bool SameCipherBytes(const AnsiString& a, const AnsiString& b) {
  const auto alphabet = LCipherSettings::Instance().BlockAlphabet();
  std::vector<uint8_t> x, y;
  const auto ra = alphabet->DecodeWords(AnsiString(a.substr(1)).Base64Decode(), x);
  const auto rb = alphabet->DecodeWords(AnsiString(b.substr(1)).Base64Decode(), y);
  return ra == LCipherAlphabet::DecodeResult::Ok && rb == ra && x == y;
}

TEST_F(PayloadCipher, TamperedPayloadNeverDeciphers) {
  auto& settings = Settings::Instance();
  static constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (const AnsiString& plain : {kJson, AnsiString("short")}) {
    // A fixed key keeps the test repeatable (EncryptPayload picks one at random).
    const int32_t index = 7;
    const LCipherKey key(AnsiString(std::string(Settings::kDefaultKeyTexts[index])), 1);
    const AnsiString payload = AnsiString(settings.IndexCharacter(index)) + key.Encrypt(plain).Base64Encode();
    ASSERT_EQ(plain, DecryptPayload(payload));
    for (uint32_t other = 0; other < Settings::kKeyCount; ++other) {
      if (static_cast<int32_t>(other) == index) continue;
      AnsiString changed = payload;
      changed[0] = settings.IndexCharacter(other);
      EXPECT_NE(plain, DecryptPayload(changed)) << "key " << other;
    }
    for (size_t pos = 1; pos < payload.size() && payload[pos] != '='; ++pos) {
      const char* where = std::strchr(kBase64, payload[pos]);
      ASSERT_NE(nullptr, where);
      AnsiString changed = payload;
      changed[pos] = kBase64[(where - kBase64) ^ 32];
      // The cipher's text form is not unique (several character groups spell the same word), so
      // a change that spells the same cipher bytes is no tampering at all; every other change
      // must fail.
      if (SameCipherBytes(payload, changed)) continue;
      EXPECT_NE(plain, DecryptPayload(changed)) << "position " << pos;
    }
  }
}

TEST_F(PayloadCipher, KeyTableIsASetting) {
  auto& settings = Settings::Instance();
  std::vector<AnsiString> keys;
  for (int i = 0; i < 50; ++i) keys.push_back(AnsiString().Format("deployment key %02d !#", i));
  ASSERT_TRUE(settings.SetKeyTable(keys));
  const AnsiString payload = EncryptPayload(kJson);
  const int32_t index = settings.KeyIndexOf(payload[0]);
  const LCipherKey key(keys[index], 1);
  EXPECT_EQ(key.Encrypt(kJson).Base64Encode(), AnsiString(payload.substr(1)));
  EXPECT_EQ(kJson, DecryptPayload(payload));
  settings.Reset();
  EXPECT_NE(kJson, DecryptPayload(payload));

  // Rejected tables change nothing.
  const AnsiString builtIn = EncryptPayload(kJson);
  std::vector<AnsiString> bad = keys;
  bad.pop_back();
  EXPECT_FALSE(settings.SetKeyTable(bad));
  bad = keys;
  bad[3] = AnsiString();
  EXPECT_FALSE(settings.SetKeyTable(bad));
  bad[3] = AnsiString(std::string("a\0b", 3).data(), 3);
  EXPECT_FALSE(settings.SetKeyTable(bad));
  EXPECT_EQ(kJson, DecryptPayload(builtIn));
}

TEST_F(PayloadCipher, IndexAlphabetIsASetting) {
  auto& settings = Settings::Instance();
  const std::string custom = "9876543210zyxwvutsrqponmlkjihgfedcbaZYXWVUTSRQPONMLKJIHGFEDCBA";
  ASSERT_TRUE(settings.SetIndexAlphabet(custom));
  for (int i = 0; i < 20; ++i) {
    const AnsiString payload = EncryptPayload(kJson);
    EXPECT_LT(custom.find(payload[0]), 50u);
    EXPECT_EQ(kJson, DecryptPayload(payload));
  }
  EXPECT_EQ('9', settings.IndexCharacter(0));
  EXPECT_EQ(49, settings.KeyIndexOf('M'));
  EXPECT_EQ(-1, settings.KeyIndexOf('L'));  // position 50: not used
  for (const std::string& bad : {custom.substr(1), custom.substr(1) + "8", custom.substr(1) + "-", std::string()})
    EXPECT_FALSE(settings.SetIndexAlphabet(bad));
  EXPECT_EQ('9', settings.IndexCharacter(0));
  EXPECT_EQ('\0', settings.IndexCharacter(50));
  EXPECT_EQ(AnsiString(), settings.KeyText(50));
}

TEST_F(PayloadCipher, NothingIsLogged) {
  CapturingLogSink sink;
  const AnsiString payload = EncryptPayload(kJson);
  DecryptPayload(payload);
  DecryptPayload(AnsiString("A") + AnsiString("!!!!").Base64Encode());
  DecryptPayload(AnsiString("Qgarbage"));
  EXPECT_TRUE(sink.Records().empty());
}

TEST_F(PayloadCipher, ManyThreadsAtOnce) {
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&failures, t] {
      const AnsiString plain = AnsiString().Format("{\"thread\":%d}", t);
      for (int i = 0; i < 200; ++i)
        if (DecryptPayload(EncryptPayload(plain)) != plain) ++failures;
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(0, failures.load());
}

}  // namespace
