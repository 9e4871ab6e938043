/*
 * Checks the functions that derive new UIDs from existing ones by adding a suffix, adding a child
 * number, joining parts or hashing. A table-driven test runs families of awkward inputs through
 * one derivation each and requires results that are valid, repeatable and distinct within the
 * family. The remaining tests pin exact readable results and the grammar behind the validity
 * check. A separate regular expression judges validity here, so an error shared by the deriving
 * and the checking code would still show.
 */
#include "DicomSet/DerivedUid.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace {

using namespace derived_uid;

// pydicom's UID.is_valid, written out apart from the code under test.
bool PydicomValid(const std::string& uid) {
  static const std::regex valid(R"(^(0|[1-9][0-9]*)(\.(0|[1-9][0-9]*))*$)");
  return uid.size() <= 64 && std::regex_match(uid, valid);
}

// A UID of exactly length characters that starts with root and ends with tail.
std::string UidOfLength(const std::string& root, size_t length, const std::string& tail) {
  // The body grows one character at a time: a 1 after a dot, otherwise a dot when the size is a
  // multiple of 7, otherwise a 3, so no added component starts with 0. Nothing is trimmed: root
  // must not be empty, and root and tail together must fit in length.
  std::string uid = root;
  while (uid.size() + tail.size() < length) uid += uid.back() == '.' ? "1" : (uid.size() % 7 == 0 ? "." : "3");
  // The tails passed in begin with a dot, so a body ending in one would leave an empty component.
  if (uid.back() == '.') uid.back() = '4';
  return uid + tail;
}

struct Family {
  const char* name;
  std::vector<std::string> inputs;
  std::function<std::string(const std::string&)> derive;
};

std::vector<std::string> LongUids(const std::string& root, int count) {
  std::vector<std::string> uids;
  // With a three-character tail such as .10, these UIDs share their first 61 characters and are
  // already 64 long, so a derivation that cut them to make room for a suffix would make them
  // collide.
  for (int i = 10; i < 10 + count; ++i) uids.push_back(UidOfLength(root, 64, "." + std::to_string(i)));
  return uids;
}

TEST(DerivedUid, EveryFamilyStaysDistinctValidAndRepeatable) {
  const std::string guid = "6f1c2a7e-93b4-4d0a-8c55-0e2f9a41b7d3";
  std::vector<std::string> frames, volumes;
  const std::string series = UidOfLength("1.2.840.113619.2", 60, ".7");
  // The series UID has 60 characters: a dot and three digits just reach 64, while frame 1000 would
  // need 65. The 1010 frames therefore cross the length limit.
  for (int i = 0; i < 1010; ++i) frames.push_back(std::to_string(i));
  // Two volumes whose series UIDs share their first 58 characters, 200 slices each.
  for (const char* tail : {".81", ".82"})
    for (int i = 0; i < 200; ++i) volumes.push_back(UidOfLength("1.3.6.1.4.1", 64, tail) + "|" + std::to_string(i));
  const auto slice = [](const std::string& input) {
    const size_t bar = input.find('|');
    return ChildUid(input.substr(0, bar), input.substr(bar + 1));
  };
  const std::vector<Family> families = {
      {"64-character UIDs, numeric suffix", LongUids("1.2.392.200036", 20), [](auto& u) { return SuffixedUid(u, "123"); }},
      {"63-character UIDs, GUID suffix", [] {
         std::vector<std::string> uids;
         for (const char* tail : {".11", ".12", ".13", ".21"}) uids.push_back(UidOfLength("1.2.826.0.1", 63, tail));
         return uids;
       }(),
       [&](auto& u) { return SuffixedUid(u, guid); }},
      {"one UID the prefix of another, suffix 5", {"1.2.3.4", "1.2.3.4.5", "1.2.3.4.5.5", "1.2.3.45"},
       [](auto& u) { return SuffixedUid(u, "5"); }},
      {"suffix already present", {"1.2.3", "1.2.3.123", "1.2.3123", "1.2.3.123.123"},
       [](auto& u) { return SuffixedUid(u, "123"); }},
      {"letters, blanks and leading zeros", {"1.2.ab", "1.2.01", "1.2.b", "1.2.1", "1.2.1 ", "1.2..3", "1.2.3."},
       [](auto& u) { return SuffixedUid(u, "123"); }},
      {"GUID suffixes", {"1.2.3", "1.2.3.4"}, [&](auto& u) { return SuffixedUid(u, guid); }},
      {"1010-frame split", frames, [&](auto& n) { return ChildUid(series, n); }},
      {"two volumes sharing a prefix", volumes, slice},
      {"vendor root, date and patient key", {"P-7", "7", "07", "7 ", "", "..123", "70"},
       [](auto& key) { return JoinedUid({"1.2.410.200028.479", "20240101120000", key}); }},
  };
  for (const Family& family : families) {
    // Keyed by the derived UID, with the input as value, so a failed emplace yields the earlier
    // input for the message. It starts empty for each family: results need to differ only within
    // one family, whose inputs must themselves be distinct.
    std::map<std::string, std::string> seen;
    for (const std::string& input : family.inputs) {
      const std::string uid = family.derive(input);
      EXPECT_TRUE(PydicomValid(uid)) << family.name << ": " << input << " -> " << uid;
      EXPECT_EQ(IsValidUid(uid), PydicomValid(uid)) << uid;
      EXPECT_EQ(family.derive(input), uid) << family.name << ": not repeatable for " << input;
      const auto [where, fresh] = seen.emplace(uid, input);
      EXPECT_TRUE(fresh) << family.name << ": " << input << " and " << where->second << " -> " << uid;
    }
  }
}

TEST(DerivedUid, ReadableResultsAreKeptWhereTheyAreSafe) {
  const struct {
    std::string got, expected;
  } cases[] = {
      {SuffixedUid("1.2.3.4", "123"), "1.2.3.4.123"},
      {SuffixedUid("1.2.3123", "123"), "1.2.3123"},  // glued on earlier: left alone
      {SuffixedUid("1.2.3", ""), "1.2.3"},
      {SuffixedUid("", "123"), ""},  // never ".123"
      {ChildUid("1.2.3", "0"), "1.2.3.0"},
      {ChildUid("1.2.3", "1009"), "1.2.3.1009"},
      {JoinedUid({"7", "1.2.3"}, 1), "7.1.2.3"},
      {ComponentOf("123"), "123"},
      {ComponentOf(""), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
  EXPECT_EQ(HashedUid({"1.2.3", "4"}).rfind("2.25.", 0), 0u);
  // Both lists run together to the text 1.2.34, so the hash has to depend on where one part ends.
  EXPECT_NE(HashedUid({"1.2.3", "4"}), HashedUid({"1.2.34", ""}));  // the parts stay apart
  EXPECT_NE(ComponentOf("0123"), "0123");
  EXPECT_TRUE(IsUidComponent(ComponentOf("main-job-user")));
}

TEST(DerivedUid, ValidityFollowsTheUidGrammar) {
  for (const char* good : {"0", "1.2.3", "1.0.2", "2.25.340282366920938463463374607431768211455"})
    EXPECT_TRUE(IsValidUid(good)) << good;
  for (const char* bad : {"", ".1", "1.", "1..2", "1.02", "1.a", "1.2 ", "1.-2"}) EXPECT_FALSE(IsValidUid(bad)) << bad;
  // The limit of 64 characters is inclusive, and a single long component is valid.
  EXPECT_TRUE(IsValidUid(std::string(64, '1')));
  EXPECT_FALSE(IsValidUid(std::string(65, '1')));
}

}  // namespace
