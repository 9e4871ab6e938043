// The UID helpers, the image filter of the device-folder import and the device-import settings.
#include <cstdlib>
#include <fstream>
#include <vector>

#include "DicomSet/DerivedUid.h"
#include "SysUtils/IniFileConfig.h"
#include "UploadThreadFixture.h"

namespace {

// The vendor names in this file are spelled as UTF-8 byte escapes in narrow strings, so an
// expected value has to pass through here before it can be compared with a WideString read back
// from the settings.
WideString Utf16(const std::string& utf8) {
  WideString w;
  w.AssignUtf8(utf8.c_str(), -1);
  return w;
}

}  // namespace

// Every result of the table, checked by pydicom's own UID rules.
std::vector<WideString> SuffixedUIDs(bool check) {
  // DICOM allows a UID 64 characters. A dot and a five-digit suffix add six, so 60 gives 66 and 59
  // gives 65. Without its leading zero "05312" would add five and bring uid59 to exactly 64, yet
  // that row still expects the derived form.
  const WideString uid60 = u"1.2.840.10008.5.1.4.1.1.2.1234567890123456789012345678901234";
  const WideString uid61 = uid60 + u"6";
  const WideString uid59 = uid60.substr(0, 59);
  EXPECT_EQ(uid60.size(), 60u);
  // What no plain suffixing can make valid and unique is derived from the UID and the suffix.
  const auto derived = [](const WideString& uid, const char* suffix) {
    // The expected value comes from the derived_uid helpers and not from a literal, so the table
    // pins down which inputs take the hashed form, not the digits of the hash.
    return WideString(AnsiString(derived_uid::HashedUid({AnsiString(uid), derived_uid::ComponentOf(suffix)})));
  };
  struct Case {
    WideString uid, suffix, expected;
  } cases[] = {
      {u"1.2.3", u"40312", u"1.2.3.40312"},                               // dental id
      {u"1.2.3", u"98765432101234", u"1.2.3.98765432101234"},             // GUID-like digits
      {u"1.2.3.40312", u"40312", derived(u"1.2.3.40312", "40312")},       // "1.2.3" gives 1.2.3.40312
      {u"1.2.340312", u"40312", u"1.2.340312"},                           // suffix without a dot counts
      {u"1.2.3", u"", u"1.2.3"},                                          // no suffix
      {uid60, u"40312", derived(uid60, "40312")},                         // 60 + 6: too long, never cut
      {uid61, u"40312", derived(uid61, "40312")},                         //
      {uid60, u"05312", derived(uid60, "05312")},                         // "05312" is no component
      {uid59, u"05312", derived(uid59, "05312")},                         //
  };
  std::vector<WideString> results;
  for (const Case& c : cases) {
    // Results are collected in row order whether or not they are checked, so the pydicom test can
    // reuse the same inputs without repeating the comparisons.
    results.push_back(LUploadThread::AppendUIDSuffix(c.uid, c.suffix));
    if (check) {
      EXPECT_EQ(results.back(), c.expected) << c.uid.ToUtf8().c_str() << " + " << c.suffix.ToUtf8().c_str();
    }
  }
  return results;
}

TEST(AppendUIDSuffix, Table) { SuffixedUIDs(true); }

TEST(AppendUIDSuffix, ResultsAreValidForPydicom) {
  // A failed import and an absent interpreter both give a non-zero status, and both skip the test.
  if (std::system("/usr/bin/python3 -c 'import pydicom' 2>/dev/null") != 0) GTEST_SKIP() << "pydicom missing";
  std::string script = "import sys\nfrom pydicom.uid import UID\nbad=[u for u in sys.argv[1:] if not UID(u).is_valid]\nprint(bad)\nsys.exit(1 if bad else 0)\n";
  // The shell's printf rebuilds the script inside double quotes, which keeps its line breaks
  // within the single -c argument. The script text must therefore hold no single quote, percent
  // sign or backslash: the first would end the quoting, the others would be read as printf
  // formatting.
  std::string command = "/usr/bin/python3 -c \"$(printf '" + script + "')\"";
  // Each UID becomes one quoted argument, which the script reads from sys.argv[1:]. One invalid
  // UID makes it exit with 1.
  for (const WideString& uid : SuffixedUIDs(false)) command += " '" + std::string(uid.ToUtf8().c_str()) + "'";
  EXPECT_EQ(std::system(command.c_str()), 0);
}

// A letter becomes its zero-based place in the alphabet, whatever its case: B gives 1, k gives 10,
// Z gives 25. Digits and dots stay, and a result may be longer than its input.
TEST(ReplaceLetterToNumber, Table) {
  EXPECT_EQ(LUploadThread::ReplaceLetterToNumber(u"1.2.B.k"), u"1.2.1.10");
  EXPECT_EQ(LUploadThread::ReplaceLetterToNumber(u"a.j.Z"), u"0.9.25");
  EXPECT_EQ(LUploadThread::ReplaceLetterToNumber(u"1.2.3"), u"1.2.3");
}

// The axial flag decides for CT alone, where a missing flag counts as false. PX passes with the
// flag false, and a description without a modality is accepted.
TEST(IsAcceptedImage, Table) {
  struct Case {
    const char* json;
    bool accepted;
  } cases[] = {
      {R"({"Modality":"CT","isAXIAL":true})", true},
      {R"({"Modality":"CT","isAXIAL":false})", false},
      {R"({"Modality":"CT"})", false},
      {R"({"Modality":"DX"})", true},
      {R"({"Modality":"PX","isAXIAL":false})", true},
      {R"({})", true},
  };
  for (const Case& c : cases) {
    LJSON description;
    description.LoadUtf8(c.json);
    EXPECT_EQ(LUploadThread::IsAcceptedImage(description), c.accepted) << c.json;
  }
}

class FactoryNameTest : public UploadThreadTest {
 protected:
  void SetUp() override {
    UploadThreadTest::SetUp();
    std::filesystem::create_directories(ModulePath("Settings"));
  }
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // thread reads it. Earlier content is replaced.
  void WriteSettings(const std::string& utf8) { std::ofstream(ModulePath("Settings/Orvanta_Carvelin.json")) << utf8; }
  void WriteThirdDirs(bool withKeys) {
    LIniFileConfig list;
    // This unrelated section gives the file content even without keys, which keeps "file without a
    // dir entry" distinct from "no file".
    list.WriteString(u"other", u"x", u"1");
    if (withKeys) list.WriteString(u"dir", u"0", u"/srv/share");
    list.SaveToFile(folder_.Wide("module/Settings/thirdDir.ini"));
  }
  // Reads the file from disk again, so it shows what was really stored. A missing entry and a null
  // one get different marker texts, so a failed comparison tells them apart.
  WideString StoredVendor() {
    LJSON settings;
    settings.LoadFromFile(folder_.Wide("module/Settings/Orvanta_Carvelin.json"));
    LJSON& vendor = settings.Get("factoryname");
    return vendor.IsEnd() ? u"<missing>" : vendor.IsNULL() ? u"<null>" : vendor.GetString();
  }
};

// With no settings file the earlier mode is kept. The special vendor switches it on and "Other"
// switches it off. Readiness depends on a key in the dir section only while the mode is on:
// "Other" is ready even without thirdDir.ini.
TEST_F(FactoryNameTest, ReadSetsTheThirdModeFlags) {
  struct Case {
    const char* settings;  // nullptr: no file
    int thirdDirs;         // -1 none, 0 without keys, 1 with keys
    bool modeBefore, mode, ready;
  } cases[] = {
      {nullptr, 1, false, false, true},
      {nullptr, 1, true, true, true},
      {"{\"factoryname\":\"\xE4\xB8\x89\xE6\x98\x9F\"}", 1, false, true, true},
      {"{\"factoryname\":\"\xE4\xB8\x89\xE6\x98\x9F\"}", 0, false, true, false},
      {"{\"factoryname\":\"\xE4\xB8\x89\xE6\x98\x9F\"}", -1, false, true, false},
      {R"({"factoryname":"Other"})", -1, true, false, true},
      {R"({"factoryname":null})", -1, false, false, true},
  };
  for (const Case& c : cases) {
    // The rows share one module folder, so files left by the previous row would otherwise stand in
    // for the ones this row wants absent.
    std::filesystem::remove(ModulePath("Settings/Orvanta_Carvelin.json"));
    std::filesystem::remove(ModulePath("Settings/thirdDir.ini"));
    if (c.settings) WriteSettings(c.settings);
    if (c.thirdDirs >= 0) WriteThirdDirs(c.thirdDirs == 1);
    auto thread = MakeThread();
    LAccountInfo account;
    // Seeding the mode shows whether the read keeps or overwrites it: the second row starts and
    // ends true, the "Other" row starts true and ends false.
    account.ThirdMode = c.modeBefore;
    thread->SetLastAccount(account);
    EXPECT_TRUE(thread->ReadFactoryName());
    const LAccountInfo after = thread->LastAccount();
    EXPECT_EQ(after.ThirdMode, c.mode) << (c.settings ? c.settings : "no file") << " dirs " << c.thirdDirs;
    EXPECT_EQ(after.ThirdDirsReady, c.ready) << (c.settings ? c.settings : "no file") << " dirs " << c.thirdDirs;
  }
}

// WriteFactoryName returns false in all these calls, even when it changes the vendor, so the
// stored file is what proves the outcome.
TEST_F(FactoryNameTest, WriteChoosesTheThirdModeVendor) {
  auto thread = MakeThread();
  EXPECT_EQ(thread->GetThirdDirIniPath(), Module() + u"/Settings/thirdDir.ini");
  WriteSettings(R"({"factoryname":"Other"})");
  EXPECT_FALSE(thread->WriteFactoryName());
  EXPECT_EQ(StoredVendor(), u"Other");  // no thirdDir.ini: untouched
  // This file stays in place for all the rows below, which vary the settings alone.
  WriteThirdDirs(true);
  struct Case {
    const char* settings;
    // The vendor is expected for a missing, null or different entry. In the third row the stored
    // value itself contains quotation marks, and these must survive: a quoted vendor name is left
    // as it is.
    std::string expected;
  } cases[] = {
      {R"({"other":1})", "\xE4\xB8\x89\xE6\x98\x9F"},
      {R"({"factoryname":null})", "\xE4\xB8\x89\xE6\x98\x9F"},
      {"{\"factoryname\":\"\\\"\xE4\xB8\x89\xE6\x98\x9F\\\"\"}", "\"\xE4\xB8\x89\xE6\x98\x9F\""},
      {"{\"factoryname\":\"\xE4\xB8\x89\xE6\x98\x9F\"}", "\xE4\xB8\x89\xE6\x98\x9F"},
      {R"({"factoryname":"Other"})", "\xE4\xB8\x89\xE6\x98\x9F"},
  };
  for (const Case& c : cases) {
    // Rewriting the whole file keeps the vendor stored by one row from reaching the next.
    WriteSettings(c.settings);
    EXPECT_FALSE(thread->WriteFactoryName());
    EXPECT_EQ(StoredVendor(), Utf16(c.expected)) << c.settings;
  }
}
