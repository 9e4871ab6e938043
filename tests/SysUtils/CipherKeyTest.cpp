/*
 * Tests the text interface of LCipherKey and the alphabets kept in LCipherSettings. A key built
 * with a mode serves Encrypt and Decrypt, which use AES; a key built without one serves
 * StringEncrypt and StringDecrypt, which chain Triple DES blocks. Both put a 4-byte length before
 * the plain bytes, fill up to whole blocks and write every 4 bytes as five characters. Refused
 * input comes back as empty text. The alphabets and the file key text are shared by the whole
 * process, so a test that changes them must restore them.
 */
#include "SysUtils/CipherKey.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <thread>

#include "CapturingLogSink.h"
#include "SysUtils/CipherSettings.h"

namespace {

// Passing the size keeps NUL bytes, which a conversion from a plain C string would end at.
AnsiString Bytes(const std::string& s) { return AnsiString(s.data(), s.size()); }

AnsiString RandomBytes(std::mt19937& rng, size_t n, bool allowNul) {
  std::string s(n, '\0');
  for (auto& c : s) {
    c = static_cast<char>(rng() & 0xFF);
    // Decrypt and StringDecrypt end their result at the first NUL, so a round trip can only be
    // compared when the plain text has none.
    if (!allowNul && c == 0) c = 1;
  }
  return Bytes(s);
}

TEST(CipherKey, EnvelopeSizes) {
  struct Case {
    size_t plainLength;
    size_t blockChars;
    size_t chainedChars;
  };
  // The length adds 4 bytes, and the sum is filled up to 16-byte blocks in the block family and
  // 8-byte blocks in the chained one. For 13 plain bytes, 17 become 32 or 24, which is 8 or 6
  // words and so 40 or 30 characters. An empty text still takes one whole block in the block
  // family but gives an empty result in the chained one.
  const Case cases[] = {{0, 20, 0}, {4, 20, 10}, {5, 20, 20}, {12, 20, 20}, {13, 40, 30},
                        {28, 40, 40}, {29, 60, 50}, {1000, 1260, 1260}};
  const LCipherKey block("key", 0);
  const LCipherKey chained("key");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plainLength);
    const AnsiString plain(std::string(c.plainLength, 'x'));
    EXPECT_EQ(c.blockChars, block.Encrypt(plain).size());
    EXPECT_EQ(c.chainedChars, chained.StringEncrypt(plain).size());
  }
}

TEST(CipherKey, RoundTripsInBothFamilies) {
  std::mt19937 rng(42);
  std::vector<AnsiString> plains = {AnsiString("a"), AnsiString("hello world"), AnsiString(u"\u4E2D\u6587\u5BC6\u7801"),
                                    AnsiString(std::string(5000, 'z'))};
  // The short lengths lie around the 8- and 16-byte block sizes; 12 bytes plus the length fill a
  // 16-byte envelope with no room to spare.
  for (size_t n : {1, 7, 8, 11, 12, 15, 16, 17, 100, 4099}) plains.push_back(RandomBytes(rng, n, false));
  for (int32_t mode : {0, 1}) {
    const LCipherKey key("round trip key", mode);
    for (const auto& p : plains) EXPECT_EQ(p, key.Decrypt(key.Encrypt(p)));
  }
  const LCipherKey chained("round trip key");
  for (const auto& p : plains) EXPECT_EQ(p, chained.StringDecrypt(chained.StringEncrypt(p)));
}

TEST(CipherKey, EmptyTexts) {
  const LCipherKey block("k", 0);
  const AnsiString empty = block.Encrypt(AnsiString());
  EXPECT_EQ(20u, empty.size());
  EXPECT_EQ(AnsiString(), block.Decrypt(empty));
  // An empty result stands both for an enciphered empty text and for input that could not be
  // deciphered, so callers cannot tell the two apart from the result.
  EXPECT_EQ(AnsiString(), block.Decrypt(AnsiString()));
  const LCipherKey chained("k");
  EXPECT_EQ(AnsiString(), chained.StringEncrypt(AnsiString()));
  EXPECT_EQ(AnsiString(), chained.StringDecrypt(AnsiString()));
}

TEST(CipherKey, KeyTextRules) {
  const AnsiString plain("configuration value");
  const std::string abc = "abc";
  const std::string abcNuls = std::string("abc") + std::string(3, '\0');
  // This text is longer than any of the three key sizes, so it also shows that surplus NULs are
  // dropped without changing the key.
  const std::string abcManyNuls = std::string("abc") + std::string(300, '\0');
  const std::string abcNulTail = std::string("abc\0junk", 8);  // short text: copied only up to its NUL
  for (const auto& other : {abcNuls, abcManyNuls, abcNulTail}) {
    EXPECT_EQ(LCipherKey(Bytes(abc), 0).Encrypt(plain), LCipherKey(Bytes(other), 0).Encrypt(plain));
    EXPECT_EQ(LCipherKey(Bytes(abc), 1).Encrypt(plain), LCipherKey(Bytes(other), 1).Encrypt(plain));
    EXPECT_EQ(LCipherKey(Bytes(abc)).StringEncrypt(plain), LCipherKey(Bytes(other)).StringEncrypt(plain));
  }
  // Only the leading bytes count: 16 for AES-128, 24 for Triple DES, 32 for AES-256.
  const std::string base(40, 'k');
  // Each pair of checks below brackets a key size: changing the first byte past the end must not
  // matter, and changing the last byte within it must. For AES-128 these are offsets 16 and 15.
  auto differingAt = [&](size_t i) {
    std::string s = base;
    s[i] = 'q';
    return Bytes(s);
  };
  EXPECT_EQ(LCipherKey(Bytes(base), 0).Encrypt(plain), LCipherKey(differingAt(16), 0).Encrypt(plain));
  EXPECT_NE(LCipherKey(Bytes(base), 0).Encrypt(plain), LCipherKey(differingAt(15), 0).Encrypt(plain));
  EXPECT_EQ(LCipherKey(Bytes(base), 1).Encrypt(plain), LCipherKey(differingAt(32), 1).Encrypt(plain));
  EXPECT_NE(LCipherKey(Bytes(base), 1).Encrypt(plain), LCipherKey(differingAt(31), 1).Encrypt(plain));
  EXPECT_EQ(LCipherKey(Bytes(base)).StringEncrypt(plain), LCipherKey(differingAt(24)).StringEncrypt(plain));
  EXPECT_NE(LCipherKey(Bytes(base)).StringEncrypt(plain), LCipherKey(differingAt(23)).StringEncrypt(plain));
  // Any mode but 0 is AES-256; an empty key text is the all-zero key.
  EXPECT_EQ(LCipherKey("k", 1).Encrypt(plain), LCipherKey("k", -7).Encrypt(plain));
  EXPECT_NE(LCipherKey("k", 1).Encrypt(plain), LCipherKey("k", 0).Encrypt(plain));
  EXPECT_EQ(LCipherKey(AnsiString(), 0).Encrypt(plain), LCipherKey(Bytes(std::string(16, '\0')), 0).Encrypt(plain));
  EXPECT_EQ(plain, LCipherKey(AnsiString()).StringDecrypt(LCipherKey(AnsiString()).StringEncrypt(plain)));
}

// Known answers with the built-in alphabets (computed with openssl and an independent encoder):
// a change here breaks every text enciphered before.
TEST(CipherKey, KnownAnswersWithBuiltInAlphabets) {
  // Eleven plain bytes and the length make 15, so the envelope is 16 bytes with a single byte of
  // fill, and each expected text has 20 characters. The fill is thereby pinned down along with the
  // cipher, the byte order and the alphabet.
  const AnsiString plain("Hello, 1234");
  EXPECT_EQ(AnsiString("k)^gk+Vr<c.k7.GqD&#i"), LCipherKey("kvq", 0).Encrypt(plain));
  EXPECT_EQ(AnsiString("a:m{uX4jeYt+1}fCd4#s"), LCipherKey("kvq", 1).Encrypt(plain));
  EXPECT_EQ(AnsiString("Y{[JG$McMVqOexO-|2ym"), LCipherKey("kvq").StringEncrypt(plain));
}

// Nothing random enters the cipher text. The tests that compare texts made under different keys or
// alphabets rely on this, since otherwise two texts would differ anyway.
TEST(CipherKey, Deterministic) {
  const AnsiString plain("same every time");
  EXPECT_EQ(LCipherKey("k", 0).Encrypt(plain), LCipherKey("k", 0).Encrypt(plain));
  EXPECT_EQ(LCipherKey("k").StringEncrypt(plain), LCipherKey("k").StringEncrypt(plain));
}

TEST(CipherKey, NulInsidePlaintextCutsTextDecryption) {
  const AnsiString plain = Bytes(std::string("before\0after", 12));
  // The cut belongs to decryption into text: the block family enciphers the bytes after the NUL as
  // well, and StreamDecrypt gives them back.
  EXPECT_EQ(AnsiString("before"), LCipherKey("k", 0).Decrypt(LCipherKey("k", 0).Encrypt(plain)));
  EXPECT_EQ(AnsiString("before"), LCipherKey("k").StringDecrypt(LCipherKey("k").StringEncrypt(plain)));
}

TEST(CipherKey, CharacterOutsideAlphabet) {
  const AnsiString secret("PlainPassword");
  const LCipherKey chained("k");
  AnsiString text = chained.StringEncrypt(secret);
  const LCipherKey block("k", 0);
  AnsiString blockText = block.Encrypt(secret);
  // None of these characters occurs in either alphabet. The last two lie outside the printable
  // ASCII range from which the default alphabets are drawn.
  for (char bad : {' ', '"', '\\', ';', '\'', '\x80', '\x01'}) {
    SCOPED_TRACE(static_cast<int>(bad));
    AnsiString t = text;
    t[7] = bad;
    // A new sink for each character makes the expected count of one record apply to this text
    // alone.
    CapturingLogSink sink;
    EXPECT_EQ(AnsiString(), chained.StringDecrypt(t));
    const auto records = sink.Records();
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ(2, records[0].level);
    EXPECT_EQ(WideString(u"LCipherKey::StringDecrypt"), records[0].tag);
    EXPECT_TRUE(records[0].text.Contains(u"Decryption failure,input:"));
    EXPECT_TRUE(records[0].text.Contains(u"offset 7"));
    AnsiString b = blockText;
    b[3] = bad;
    EXPECT_EQ(AnsiString(), block.Decrypt(b));
    EXPECT_EQ(1u, sink.Records().size());  // the block family logs nothing
  }
  // A plaintext secret put where an enciphered one belongs is never copied into the log.
  CapturingLogSink sink;
  // The space and the semicolon are outside the alphabet, so this text is refused and logged. The
  // record may name the place of the failure but must not repeat the words around it.
  EXPECT_EQ(AnsiString(), chained.StringDecrypt(AnsiString("my secret;password")));
  ASSERT_EQ(1u, sink.Records().size());
  EXPECT_FALSE(sink.Contains(u"secret"));
  EXPECT_FALSE(sink.Contains(u"password"));
}

TEST(CipherKey, IncompleteGroupOrBlockIsRejected) {
  const AnsiString plain("twelve bytes");  // 16-byte envelope in both families
  const LCipherKey block("k", 0);
  const AnsiString blockText = block.Encrypt(plain + "12345678");  // 24-byte text, 32-byte envelope
  ASSERT_EQ(40u, blockText.size());
  EXPECT_EQ(AnsiString(), block.Decrypt(blockText.Left(39)));   // partial group
  EXPECT_EQ(AnsiString(), block.Decrypt(blockText.Left(35)));   // 28 bytes: partial block
  EXPECT_EQ(AnsiString(), block.Decrypt(blockText + "0"));      // trailing partial group
  EXPECT_EQ(AnsiString(), block.Decrypt(blockText + "00000"));  // trailing partial block
  // Cut at a block boundary: the envelope no longer holds the length it states.
  EXPECT_EQ(AnsiString(), block.Decrypt(blockText.Left(20)));
  const LCipherKey chained("k");
  const AnsiString chainedText = chained.StringEncrypt(plain);
  ASSERT_EQ(20u, chainedText.size());
  // The 20 characters hold two 8-byte blocks. Nineteen break a group, fifteen leave 12 bytes and
  // so half a block, and five more characters make 20 bytes, again ending in half a block.
  EXPECT_EQ(AnsiString(), chained.StringDecrypt(chainedText.Left(19)));
  EXPECT_EQ(AnsiString(), chained.StringDecrypt(chainedText.Left(15)));
  EXPECT_EQ(AnsiString(), chained.StringDecrypt(chainedText + "00000"));
  // The first whole blocks of a longer text still decipher: the chain does not look ahead.
  EXPECT_EQ(plain, chained.StringDecrypt(chainedText));
}

TEST(CipherKey, WrongKeyNeverGivesThePlaintext) {
  // The fixed seed gives the same wrong keys in every run, so the count checked at the end does
  // not vary between runs.
  std::mt19937 rng(7);
  const AnsiString plain("the patient list of today");
  const AnsiString blockText = LCipherKey("right key", 1).Encrypt(plain);
  const AnsiString chainedText = LCipherKey("right key").StringEncrypt(plain);
  int empties = 0;
  for (int i = 0; i < 300; ++i) {
    const AnsiString wrong = RandomBytes(rng, 1 + rng() % 40, true);
    const AnsiString a = LCipherKey(wrong, 1).Decrypt(blockText);
    const AnsiString b = LCipherKey(wrong).StringDecrypt(chainedText);
    EXPECT_NE(plain, a);
    EXPECT_NE(plain, b);
    EXPECT_LE(a.size(), 32u);  // never more than the envelope holds
    // The 25 plain bytes and the length make 29, filled up to a 32-byte envelope in both families;
    // 28 bytes remain after the length.
    EXPECT_LE(b.size(), 28u);
    empties += a.empty() + b.empty();
  }
  // Two decryptions in each of 300 rounds make 600 results, so the bound asks for just over a
  // third of them to be empty.
  EXPECT_GT(empties, 200);  // a length that is not positive is about half of all wrong keys
}

TEST(CipherKey, GarbageCipherTextStaysInBounds) {
  std::mt19937 rng(99);
  // This holds the chained alphabet, whose 89 characters give the modulo used for its digits
  // below; the block alphabet has 90.
  const auto settings = LCipherSettings::Instance().ChainedAlphabet();
  const auto blockAlphabet = LCipherSettings::Instance().BlockAlphabet();
  CapturingLogSink quiet;
  for (int i = 0; i < 500; ++i) {
    // Whole groups drawn from the right alphabet get past the character and group checks, so the
    // later steps see the garbage. Counts from 0 to 11 include incomplete blocks: an AES block
    // takes four groups, a Triple DES block two.
    const size_t groups = rng() % 12;
    std::string a, b;
    for (size_t j = 0; j < groups * 5; ++j) {
      a.push_back(blockAlphabet->Characters()[rng() % 90]);
      b.push_back(settings->Characters()[rng() % 89]);
    }
    // Five characters carry only four bytes, so a result longer than its text would mean reading
    // past the deciphered data.
    EXPECT_LE(LCipherKey("k", i % 2).Decrypt(Bytes(a)).size(), a.size());
    EXPECT_LE(LCipherKey("k").StringDecrypt(Bytes(b)).size(), b.size());
  }
}

TEST(CipherKey, TextFormDigits) {
  // Five digits per little-endian word, least significant first; decoding wraps modulo 2^32.
  const auto alphabet = LCipherSettings::Instance().BlockAlphabet();
  const uint8_t words[] = {0, 0, 0, 0, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
  const std::string text = alphabet->EncodeWords(words);
  // 0xFFFFFFFF = 4294967295 = 75 + 78*90 + 52*90^2 + 41*90^3 + 65*90^4
  const std::string chars(alphabet->Characters());
  const std::string last = {chars[75], chars[78], chars[52], chars[41], chars[65]};
  // The alphabet begins with the characters 0 and 1, so the word 1 is spelled 10000, with its
  // lowest digit in front.
  EXPECT_EQ(std::string("00000") + "10000" + last, text);
  std::vector<uint8_t> back;
  ASSERT_EQ(LCipherAlphabet::DecodeResult::Ok, alphabet->DecodeWords(text, back));
  EXPECT_EQ(std::vector<uint8_t>(std::begin(words), std::end(words)), back);
  // The largest group, 90^5 - 1, wraps: 5904899999 mod 2^32 = 0x5FF59F9F.
  back.clear();
  ASSERT_EQ(LCipherAlphabet::DecodeResult::Ok, alphabet->DecodeWords("~~~~~", back));
  EXPECT_EQ((std::vector<uint8_t>{0x9F, 0x9F, 0xF5, 0x5F}), back);
}

TEST(CipherSettings, DefaultAlphabets) {
  struct Case {
    std::string_view characters;
    uint32_t size;
  };
  for (const auto& c : {Case{LCipherSettings::kDefaultBlockAlphabet, 90}, Case{LCipherSettings::kDefaultChainedAlphabet, 89}}) {
    EXPECT_EQ(c.size, c.characters.size());
    // The set drops repeats, so equal sizes prove that every character is distinct. A repeated
    // character would stand for two digits and could not be decoded unambiguously.
    EXPECT_EQ(c.size, std::set<char>(c.characters.begin(), c.characters.end()).size());
    for (char ch : c.characters) EXPECT_TRUE(ch >= '!' && ch <= '~');
    EXPECT_NE(nullptr, LCipherAlphabet::Make(c.characters, c.size));
  }
  EXPECT_EQ(AnsiString("kvq"), LCipherSettings::Instance().FileKeyText());
}

TEST(CipherSettings, AlphabetsAreSettings) {
  auto& settings = LCipherSettings::Instance();
  const AnsiString plain("value");
  const AnsiString before = LCipherKey("k").StringEncrypt(plain);
  // The same 89 characters in reverse order form a valid alphabet that gives each character,
  // except the middle one, another digit value.
  std::string reversed(LCipherSettings::kDefaultChainedAlphabet.rbegin(), LCipherSettings::kDefaultChainedAlphabet.rend());
  // Refused: wrong size, a repeated character, a space, a byte above 0x7F.
  EXPECT_FALSE(settings.SetChainedAlphabet(reversed.substr(1)));
  // The default block alphabet has 90 characters, one more than the chained family accepts.
  EXPECT_FALSE(settings.SetChainedAlphabet(std::string(LCipherSettings::kDefaultBlockAlphabet)));
  std::string repeated = reversed;
  repeated[0] = repeated[1];
  EXPECT_FALSE(settings.SetChainedAlphabet(repeated));
  std::string spaced = reversed;
  spaced[0] = ' ';
  EXPECT_FALSE(settings.SetChainedAlphabet(spaced));
  spaced[0] = '\xA1';
  EXPECT_FALSE(settings.SetChainedAlphabet(spaced));
  // A refused alphabet must leave the current one in force, so the text comes out as it did before
  // the five attempts.
  EXPECT_EQ(before, LCipherKey("k").StringEncrypt(plain));

  ASSERT_TRUE(settings.SetChainedAlphabet(reversed));
  const AnsiString after = LCipherKey("k").StringEncrypt(plain);
  EXPECT_NE(before, after);
  // The alphabet changes only how the digits are spelled, not the envelope or the number of
  // groups.
  EXPECT_EQ(before.size(), after.size());
  EXPECT_EQ(plain, LCipherKey("k").StringDecrypt(after));
  // The old text still uses only known characters, so it is not refused at that step; its digits
  // now have other values and decode to other cipher bytes.
  EXPECT_NE(plain, LCipherKey("k").StringDecrypt(before));
  settings.SetFileKeyText("other");
  EXPECT_EQ(AnsiString("other"), settings.FileKeyText());
  // Reset restores the alphabet and the file key text together. The checks after the swap use
  // EXPECT, which carries on after a failure, so this line is still reached and the tests that
  // follow find the defaults.
  settings.Reset();
  EXPECT_EQ(before, LCipherKey("k").StringEncrypt(plain));
  EXPECT_EQ(AnsiString("kvq"), settings.FileKeyText());
}

TEST(CipherKey, ManyThreadsAtOnce) {
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t) {
    // Each thread builds its own keys, so what the threads share is the settings instance and the
    // failure count. The thread number is captured by value because the loop goes on changing its
    // variable. Even threads use AES-128 and odd ones AES-256, and the plain lengths run through 1
    // to 50.
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < 200; ++i) {
        const AnsiString plain(std::string(1 + (t * 31 + i) % 50, static_cast<char>('a' + t)));
        const LCipherKey block("thread key", t % 2);
        const LCipherKey chained("thread key");
        if (block.Decrypt(block.Encrypt(plain)) != plain) ++failures;
        if (chained.StringDecrypt(chained.StringEncrypt(plain)) != plain) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(0, failures.load());
}

}  // namespace
