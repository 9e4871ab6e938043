// UID generation and the implementation identity: the minute number N, the random part R built to
// fit within 64 characters, roots too long for a whole R refused, root validity, a million UIDs of one minute
// all distinct, and the root and version name read once from the settings.
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

#include "CapturingLogSink.h"
#include "DicomSet/ImplementationIdentity.h"
#include "DicomSet/UIDGenerator.h"
#include "DicomSet/UIDSettings.h"
#include "SysUtils/CipherKey.h"
#include "SysUtils/DateTime.h"
#include "SysUtils/Guid.h"

namespace {

constexpr const char* kDefaultRoot = "1.3.6.1.4.1.62418.7.1";

// A valid UID by PS3.5 9.1: 1 to 64 characters, components of digits without a leading zero.
bool IsValidUID(const std::string& uid) { return !uid.empty() && uid.size() <= 64 && [&] {
  size_t start = 0;
  for (size_t i = 0; i <= uid.size(); ++i) {
    if (i < uid.size() && uid[i] != '.') {
      if (uid[i] < '0' || uid[i] > '9') return false;
      continue;
    }
    if (i == start || (i - start > 1 && uid[start] == '0')) return false;
    start = i + 1;
  }
  return true;
}(); }

LGuid MakeGuid(uint32_t data1, uint16_t data2, uint16_t data3) {
  LGuid guid;
  guid.data1 = data1;
  guid.data2 = data2;
  guid.data3 = data3;
  return guid;
}

std::string Component(const std::string& uid, int fromEnd) {
  size_t end = uid.size();
  for (int i = 0; i < fromEnd; ++i) end = uid.rfind('.', end - 1);
  const size_t start = uid.rfind('.', end - 1) + 1;
  return uid.substr(start, end - start);
}

TEST(UIDGenerator, MinuteNumberCountsDaysSince2005And2048PerDay) {
  struct Case {
    LDateTime now;
    const char* n;
  };
  const Case cases[] = {
      {LDateTime(2005, 1, 1, 0, 0, 0), "0"},
      {LDateTime(2005, 1, 1, 23, 59, 59), "1439"},
      {LDateTime(2005, 1, 2, 10, 30, 0), "2678"},
      {LDateTime(2005, 1, 2, 10, 30, 59), "2678"},
      {LDateTime(2008, 3, 1, 0, 1, 0), "2365441"},    // 1155 days: across the leap day of 2008
      {LDateTime(2025, 1, 1, 0, 0, 0), "14960640"},  // 7305 days
  };
  for (const auto& c : cases) {
    const std::string uid = BuildUID(kDefaultRoot, c.now, MakeGuid(1, 0, 0));
    EXPECT_EQ(Component(uid, 1), c.n) << c.now.ToString().ToUtf8();
  }
}

TEST(UIDGenerator, HasTheFormRootMinuteRandom) {
  const std::string uid = BuildUID(kDefaultRoot, LDateTime(2005, 1, 2, 10, 30, 0), MakeGuid(0x12345678, 0x9abc, 0xdef0));
  // R is the GUID's first three fields read as one 64-bit number.
  EXPECT_EQ(std::string(uid), std::string(kDefaultRoot) + ".2678.1311768467463790320");
  EXPECT_EQ(std::string(BuildUID(kDefaultRoot, LDateTime(2005, 1, 2, 10, 30, 0), MakeGuid(0, 0, 0))), std::string(kDefaultRoot) + ".2678.0");
  EXPECT_EQ(BuildUID("2.25", LDateTime(2025, 6, 1, 12, 0, 0), MakeGuid(0xffffffff, 0xffff, 0xffff)),
            "2.25.15270608.18446744073709551615");
}

TEST(UIDGenerator, RootsTooLongForAWholeRandomPartAreRefused) {
  const LGuid guid = MakeGuid(0xffffffff, 0xffff, 0xffff);  // R = 18446744073709551615, 20 digits
  const std::string root32 = "1.2.840.10008.999999.11111.22222";
  ASSERT_EQ(root32.size(), kMaxUIDRootLength);
  // The longest root with the longest N still carries all 64 bits of R, in exactly 64 characters.
  const std::string uid = BuildUID(root32, LDateTime(9999, 12, 31, 23, 59, 0), guid);
  EXPECT_EQ(uid.size(), 64u);
  EXPECT_EQ(uid.substr(uid.rfind('.') + 1), "18446744073709551615");
  EXPECT_TRUE(IsValidUID(uid)) << uid;
  // A 51-character root would leave R three digits: refused, no UID at all.
  const std::string root51 = "1.2.840.10008.999999.11111.22222.33333.44444.555555";
  for (const std::string& root : {root32 + "3", root51}) {
    EXPECT_FALSE(IsValidUIDRoot(root)) << root;
    EXPECT_EQ(BuildUID(root, LDateTime(2025, 1, 1, 0, 0, 0), guid), "") << root;
  }
}

TEST(UIDGenerator, RootsThatAreNoUIDPrefixGiveNoUID) {
  const char* const invalid[] = {"", ".", "1.", ".1", "1..2", "1.02", "01", "1.2a", "1.2 ", "-1",
                                 "1.2.840.10008.999999.11111.22222.33333.44444.5555555"};
  for (const char* root : invalid) {
    EXPECT_FALSE(IsValidUIDRoot(root)) << root;
    EXPECT_EQ(BuildUID(root, LDateTime(2025, 1, 1, 0, 0, 0), MakeGuid(1, 2, 3)), "") << root;
  }
  for (const char* root : {"0", "1.0.3", "2.25", kDefaultRoot}) EXPECT_TRUE(IsValidUIDRoot(root)) << root;
}

TEST(UIDGenerator, AMillionUIDsOfOneMinuteAreAllDistinct) {
  const LDateTime minute(2025, 3, 14, 9, 26, 0);
  std::unordered_set<std::string> seen;
  seen.reserve(1000000);
  for (int i = 0; i < 1000000; ++i) seen.insert(BuildUID(kDefaultRoot, minute, CreateGuid()));
  EXPECT_EQ(seen.size(), 1000000u);
  for (const auto& uid : seen) {
    ASSERT_TRUE(IsValidUID(uid)) << uid;
    ASSERT_LE(uid.size(), 51u);  // 21 + 1 + 8 + 1 + at most 20
  }
}

TEST(UIDGenerator, GeneratedUIDsOfOneMinuteDifferOnlyAfterTheLastDot) {
  const std::string first = GenerateUID();
  const std::string second = GenerateUID();
  ASSERT_TRUE(IsValidUID(first)) << first;
  ASSERT_TRUE(IsValidUID(second)) << second;
  EXPECT_NE(first, second);
  EXPECT_EQ(first.rfind(std::string(kDefaultRoot) + ".", 0), 0u) << first;
  // Both made within one minute unless the clock turned between them.
  if (Component(first, 1) == Component(second, 1)) {
    EXPECT_EQ(first.substr(0, first.rfind('.')), second.substr(0, second.rfind('.')));
  }
}

TEST(ImplementationIdentity, DefaultsAndTheSamePointerOnEveryCall) {
  const char* root = GetImplementationClassUIDRoot();
  EXPECT_STREQ(root, kDefaultRoot);
  EXPECT_EQ(GetImplementationClassUIDRoot(), root);
  const char* name = GetImplementationVersionName();
  EXPECT_STREQ(name, "OFFIS_DCMTK_363");
  EXPECT_EQ(GetImplementationVersionName(), name);
  // The built-in root is held enciphered in 40 characters.
  EXPECT_EQ(LUIDSettings::kDefaultEncipheredRoot.size(), 40u);
}

TEST(UIDSettings, VersionNameMustFitAnAssociation) {
  LUIDSettings& settings = LUIDSettings::Instance();
  for (const char* bad : {"", "ABCDEFGHIJKLMNOPQ", "A\\B", "TAB\tNAME"}) EXPECT_FALSE(settings.SetVersionName(bad)) << bad;
  EXPECT_EQ(settings.VersionName(), "OFFIS_DCMTK_363");
  EXPECT_TRUE(settings.SetVersionName("ABCDEFGHIJKLMNOP"));
  EXPECT_EQ(settings.VersionName(), "ABCDEFGHIJKLMNOP");
  settings.Reset();
  EXPECT_EQ(settings.VersionName(), "OFFIS_DCMTK_363");
}

// The identity is read from the settings once per process: these checks run in a fresh one.
bool RootSettingChecks() {
  bool ok = true;
  auto check = [&ok](bool condition, const char* what) {
    if (!condition) {
      std::cerr << "FAILED: " << what << "\n";
      ok = false;
    }
  };
  CapturingLogSink sink;
  LUIDSettings& settings = LUIDSettings::Instance();
  const LCipherKey key(settings.RootKeyText());
  // Not a UID prefix: logged, no root and no UID, and tried again on the next call.
  settings.SetEncipheredRoot(key.StringEncrypt("1.02.3"));
  check(GetImplementationClassUIDRoot()[0] == '\0', "invalid root refused");
  check(GenerateUID().empty(), "no UID without a root");
  check(sink.Contains(u"The UID root setting is not a dotted-decimal UID prefix"), "invalid root logged");
  check(sink.Contains(u"No UID root is set: no UID made"), "missing root logged");
  // Nothing deciphers with another key's text.
  settings.SetEncipheredRoot(LCipherKey("another key").StringEncrypt("1.2.3"));
  check(GetImplementationClassUIDRoot()[0] == '\0', "root under a wrong key refused");
  // A root too long to leave the random part whole is refused like an invalid one.
  settings.SetEncipheredRoot(key.StringEncrypt("1.2.840.10008.999999.11111.22222.33333.44444.55555"));
  check(GetImplementationClassUIDRoot()[0] == '\0', "over-long root refused");
  // The longest root set by the configuration: taken once, by every thread at the same pointer.
  const std::string longRoot = "1.2.840.10008.999999.11111.22222";
  settings.SetEncipheredRoot(key.StringEncrypt(longRoot));
  std::vector<const char*> seen(8, nullptr);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&seen, i] { seen[i] = GetImplementationClassUIDRoot(); });
  for (auto& thread : threads) thread.join();
  for (const char* root : seen) check(root == seen[0], "one root pointer for all threads");
  check(longRoot == seen[0], "long root taken");
  settings.Reset();
  check(GetImplementationClassUIDRoot() == seen[0], "root kept once taken");
  const std::string uid = GenerateUID();
  check(IsValidUID(uid) && uid.rfind(longRoot + ".", 0) == 0, "valid UID under the long root");
  return ok;
}

TEST(ImplementationIdentity, RootComesFromTheSettingOnceAndOnlyWhenUsable) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(RootSettingChecks() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

}  // namespace
