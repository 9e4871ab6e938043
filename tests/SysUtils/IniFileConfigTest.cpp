/*
 * Exercises LIniFileConfig, a store of sections, keys and text values loaded from a file or
 * stream. Most tests write INI text to a TempFolder, load it, then check the values read or the
 * exact bytes saved. A configuration loaded from a plain file stays bound to its path: SaveToFile
 * with an empty name writes there, and a changed one also saves itself when destroyed. That is why
 * several tests close a scope before looking at the file. Files starting with FF FE are read as
 * UTF-16, the others here as GB18030.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "CapturingLogSink.h"
#include "SysUtils/CipherKey.h"
#include "SysUtils/CipherSettings.h"
#include "SysUtils/CodePage.h"
#include "SysUtils/IniFileConfig.h"
#include "SysUtils/MemoryStream.h"
#include "TempFolder.h"

namespace {

// FF FE marks little-endian UTF-16. The units are copied as they lie in memory, so this matches
// the mark on a little-endian machine. "[s]" becomes 2 + 3 * 2 = 8 bytes.
std::string Utf16File(const std::u16string& text) {
  std::string bytes = "\xFF\xFE";
  bytes.append(reinterpret_cast<const char*>(text.data()), text.size() * 2);
  return bytes;
}

// Keeps the order of the list, so comparing the result checks the order of the names as well.
std::vector<WideString> Entries(const LStringList& list) {
  std::vector<WideString> out;
  for (uint32_t i = 0; i < list.Count(); ++i) out.push_back(list.Strings(i));
  return out;
}

// A configuration loaded from INI text (UTF-16 file, bound to it).
struct IniFile {
  // Must stay above path, which is built from it. A configuration bound to the file should be
  // declared after this object, so that it is destroyed, and perhaps saved, while the folder still
  // exists.
  TempFolder folder;
  WideString path;
  explicit IniFile(const std::u16string& text, const std::string& name = "a.ini") : path(folder.Wide(name)) {
    TempFolder::WriteBytes(folder.Path(name), Utf16File(text));
  }
  // Reads the disk anew at each call and so shows what was saved, not what a configuration holds
  // in memory.
  std::string Bytes() const { return TempFolder::ReadBytes(std::filesystem::path(AnsiString(path.ToUtf8()))); }
};

struct CountingObserver : LConfigNotifyEvent {
  int calls = 0;
  LConfig* last = nullptr;
  void OnConfigChanged(LConfig* config) override {
    ++calls;
    last = config;
  }
};

TEST(IniFileConfig, NamesMatchWithoutRegardToCase) {
  IniFile file(u"[server]\r\nPort=104\r\n");
  LIniFileConfig ini(file.path);
  EXPECT_EQ(ini.ReadString(u"Server", u"port", u"x"), u"104");
  EXPECT_EQ(ini.ReadInteger(u"SERVER", u"PORT", 0), 104);
}

// A header needs both brackets, so "[notheader" and "nothead]" become keys with empty values. A
// line is split at its first "=", so "k=v=w" is key "k" with value "v=w". Spaces are kept on both
// sides: "a = b " is key "a " with value " b ". Lines before the first header count for nothing.
TEST(IniFileConfig, LineRules) {
  IniFile file(
      u"before=ignored\r\n"
      u"[s]\r\n"
      u"a = b \r\n"
      u";comment=1\r\n"
      u"#hash=2\r\n"
      u"[notheader\r\n"
      u"nothead]\r\n"
      u"bare\r\n"
      u"k=v=w\r\n"
      u"=empty key\r\n"
      u"\r\n");
  LIniFileConfig ini(file.path);
  LStringList keys;
  ini.ReadSection(u"s", keys);
  // Keys come in the order of their upper-cased units: "[" (0x5B) follows "N" (0x4E), and the
  // empty key comes first.
  EXPECT_EQ(Entries(keys), (std::vector<WideString>{u"", u"a ", u"bare", u"k", u"nothead]", u"[notheader"}));
  EXPECT_EQ(ini.ReadString(u"s", u"a ", u"?"), u" b ");
  // Without its space the name is a different key, so the default comes back.
  EXPECT_EQ(ini.ReadString(u"s", u"a", u"?"), u"?");
  EXPECT_EQ(ini.ReadString(u"s", u"k", u"?"), u"v=w");
  EXPECT_EQ(ini.ReadString(u"s", u"bare", u"?"), u"");
  EXPECT_EQ(ini.ReadString(u"s", u"", u"?"), u"empty key");
  EXPECT_EQ(ini.ReadString(u"s", u";comment", u"?"), u"?");
  LStringList sections;
  ini.ReadSections(u"", sections);
  EXPECT_EQ(Entries(sections), (std::vector<WideString>{u"s"}));
}

TEST(IniFileConfig, FirstDuplicateWins) {
  IniFile file(u"[S]\r\nKey=1\r\nkey=2\r\n[s]\r\nother=3\r\n");
  LIniFileConfig ini(file.path);
  EXPECT_EQ(ini.ReadString(u"s", u"KEY", u""), u"1");
  // A repeated section is dropped whole and not merged: "other" from the second one is not found.
  // Of a repeated key the first spelling and the first value stay.
  EXPECT_EQ(ini.ReadString(u"s", u"other", u"none"), u"none");
  LStringList keys;
  ini.ReadSection(u"s", keys);
  EXPECT_EQ(Entries(keys), (std::vector<WideString>{u"Key"}));
}

// A load of some sections (the others passed over unmade, the rest of the file once they were all
// read) reads of them what a whole load reads; the lines of the first section named to be visited
// go to the visit as they stand; nothing is written back.
TEST(IniFileConfig, LoadSectionsReadsOfThemWhatAWholeLoadReads) {
  struct Case {
    const char* name;
    std::u16string text;
    // The lines expected at the callback, comment lines included and empty lines left out.
    std::vector<WideString> visited;
  } cases[] = {
      {"sections in name order, lists around",
       u"[Files]\r\n0=a\r\n[notheader\r\nnothead]\r\n[marks]\r\n0=TRUE\r\n;c=1\r\n0=FALSE\r\n\r\n1=true\r\n"
       u"[info]\r\nsize=2\r\na = b \r\nk=v=w\r\nbare\r\n[oss]\r\nBucket=x\r\n[SopUID]\r\n0=1.2\r\n",
       {u"0=TRUE", u";c=1", u"0=FALSE", u"1=true"}},
      {"repeated sections, the first stays", u"[INFO]\nKey=1\n[marks]\n0=1\n[info]\nKey=2\nother=3\n[MARKS]\n9=TRUE\n",
       {u"0=1"}},
      {"the last line without its end", u"[x]\r\nq=1\r\n[info]\r\nlast=v  \t", {}},
      {"a header as the last line, nothing after", u"[marks]\r\n3=TRUE\r\n[oss]", {u"3=TRUE"}},
      {"no named section", u"[a]\r\nb=c\r\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each text is loaded once from GB18030 and once from UTF-16.
    for (const bool narrow : {false, true}) {
      TempFolder folder;
      const WideString path = folder.Wide("r.ini");
      const std::string bytes =
          narrow ? codepage::Encode(codepage::kGB18030, WideString(c.text)) : Utf16File(c.text);
      TempFolder::WriteBytes(folder.Path("r.ini"), bytes);
      LIniFileConfig whole(path);
      std::vector<WideString> visited;
      {
        // This scope ends before the bytes are compared, so a write on destruction would be
        // caught. The WriteString at its end makes the configuration a changed one, without which
        // there would be nothing to write back.
        LIniFileConfig some;
        // The names differ in case from those in the files on purpose. The callback copies each
        // line, because a string_view does not own its text.
        some.LoadSections(path, {u"info", u"oss"}, u"Marks", [&](std::u16string_view line) {
          visited.emplace_back(std::u16string(line));
        });
        // The flag tells whether the section was asked for. "marks" is false: its lines go to the
        // callback but are not stored as keys.
        const std::pair<const char16_t*, bool> sections[] = {
            {u"info", true}, {u"oss", true}, {u"files", false}, {u"marks", false}, {u"sopuid", false}};
        for (const auto& [section, named] : sections) {
          LStringList wholeKeys, someKeys;
          whole.ReadSection(section, wholeKeys);
          some.ReadSection(section, someKeys);
          EXPECT_EQ(Entries(someKeys), named ? Entries(wholeKeys) : std::vector<WideString>{}) << WideString(section).ToUtf8();
          // The two defaults differ, so a key that neither side could find would not count as
          // equal.
          for (const WideString& key : Entries(someKeys))
            EXPECT_EQ(some.ReadString(section, key, u"?"), whole.ReadString(section, key, u"!")) << key.ToUtf8();
        }
        some.WriteString(u"info", u"added", u"1");
      }
      EXPECT_EQ(visited, c.visited);
      EXPECT_EQ(TempFolder::ReadBytes(folder.Path("r.ini")), bytes) << "nothing written back";
    }
  }
}

TEST(IniFileConfig, SavesInCaseInsensitiveNameOrderAsUtf16) {
  IniFile file(u"[zeta]\r\nb=2\r\nA=1\r\n[Alpha]\r\n_x=3\r\nY=4\r\n");
  LIniFileConfig ini(file.path);
  // The new key makes this a changed configuration; it is saved in its sorted place after "b", not
  // simply at the end of the file.
  ini.WriteString(u"zeta", u"c", u"5");
  ini.SaveToFile(u"");
  // Upper-cased code-unit order: "_" (0x5F) sorts after "Y" (0x59).
  EXPECT_EQ(file.Bytes(), Utf16File(u"[Alpha]\r\nY=4\r\n_x=3\r\n[zeta]\r\nA=1\r\nb=2\r\nc=5\r\n"));
  // A save to the bound file that succeeds clears the flag.
  EXPECT_FALSE(ini.IsModified());
}

TEST(IniFileConfig, NarrowFilesAreGb18030) {
  TempFolder folder;
  // U+20000 lies outside the basic plane: two units in UTF-16 and four bytes in GB18030. It would
  // be damaged if units were converted one at a time.
  const std::u16string text = u"[\u670d\u52a1]\r\n\u540d\u79f0=\u6d4b\u8bd5\U00020000\r\n";
  TempFolder::WriteBytes(folder.Path("n.ini"), codepage::Encode(codepage::kGB18030, text));
  LIniFileConfig ini(folder.Wide("n.ini"));
  EXPECT_EQ(ini.ReadString(u"\u670d\u52a1", u"\u540d\u79f0", u""), u"\u6d4b\u8bd5\U00020000");
  // With false the text is written as GB18030, without a mark in front.
  ini.SaveToFile(folder.Wide("copy.ini"), false);
  EXPECT_EQ(TempFolder::ReadBytes(folder.Path("copy.ini")), codepage::Encode(codepage::kGB18030, text));
  // Saving elsewhere leaves the binding alone.
  EXPECT_EQ(ini.FileName(), folder.Wide("n.ini"));
}

TEST(IniFileConfig, TypedValuesRoundTrip) {
  LIniFileConfig ini;
  // Written as a subtraction because 2147483648 does not fit an int, so -2147483648 would not be
  // an int literal.
  ini.WriteInteger(u"t", u"int", -2147483647 - 1);
  // The read below expects exactly the same double, so the stored text has to carry enough digits
  // to restore it.
  ini.WriteFloat(u"t", u"float", 0.1);
  ini.WriteFloat(u"t", u"big", -1.5e300);
  ini.WriteBool(u"t", u"yes", true);
  ini.WriteBool(u"t", u"no", false);
  const LDateTime when(2023, 7, 4, 13, 5, 9);
  ini.WriteDateTime(u"t", u"when", when);
  // An empty date is stored as empty text. Reading it gives an empty date again and not the
  // default, because the key exists.
  ini.WriteDateTime(u"t", u"never", LDateTime());

  EXPECT_EQ(ini.ReadString(u"t", u"int", u""), u"-2147483648");
  EXPECT_EQ(ini.ReadInteger(u"t", u"int", 0), -2147483647 - 1);
  EXPECT_EQ(ini.ReadFloat(u"t", u"float", 0), 0.1);
  EXPECT_EQ(ini.ReadFloat(u"t", u"big", 0), -1.5e300);
  EXPECT_EQ(ini.ReadString(u"t", u"yes", u""), u"TRUE");
  EXPECT_TRUE(ini.ReadBool(u"t", u"yes", false));
  EXPECT_FALSE(ini.ReadBool(u"t", u"no", true));
  EXPECT_EQ(ini.ReadString(u"t", u"when", u""), u"2023-07-04 13:05:09");
  EXPECT_EQ(ini.ReadDateTime(u"t", u"when", LDateTime()).ToString(), u"2023-07-04 13:05:09");
  EXPECT_EQ(ini.ReadString(u"t", u"never", u"?"), u"");
  EXPECT_TRUE(ini.ReadDateTime(u"t", u"never", when).IsEmpty());

  // Defaults pass through their text form.
  EXPECT_EQ(ini.ReadInteger(u"t", u"missing", 77), 77);
  EXPECT_EQ(ini.ReadFloat(u"t", u"missing", 2.5), 2.5);
  EXPECT_TRUE(ini.ReadBool(u"t", u"missing", true));
  EXPECT_EQ(ini.ReadDateTime(u"t", u"missing", when).ToString(), u"2023-07-04 13:05:09");
  // An empty section name finds nothing, even though "int" exists in section "t".
  EXPECT_EQ(ini.ReadString(u"", u"int", u"dflt"), u"dflt");
}

TEST(IniFileConfig, ReadBoolAcceptsOnlyTrueInAnyCase) {
  struct Case {
    const char16_t* stored;
    bool expected;
  };
  const Case cases[] = {{u"TRUE", true}, {u"true", true}, {u"tRuE", true}, {u"1", false},
                        {u"yes", false}, {u"", false},    {u" TRUE", false}, {u"FALSE", false}};
  LIniFileConfig ini;
  for (const Case& c : cases) {
    ini.WriteString(u"b", u"v", c.stored);
    // The default is the opposite of what is expected, so a pass shows that the stored text
    // decided. " TRUE" is false because the space is not trimmed.
    EXPECT_EQ(ini.ReadBool(u"b", u"v", !c.expected), c.expected) << AnsiString(WideString(c.stored).ToUtf8());
  }
}

TEST(IniFileConfig, NumbersThatAreNotNumbers) {
  LIniFileConfig ini;
  ini.WriteString(u"n", u"v", u"12abc");
  // The expected value is WideString's own conversion of the same text: the test ties the two
  // together without fixing what "12abc" turns into.
  EXPECT_EQ(ini.ReadInteger(u"n", u"v", 5), WideString(u"12abc").ToInt());
  EXPECT_EQ(ini.ReadFloat(u"n", u"v", 5), WideString(u"12abc").ToDouble());
}

TEST(IniFileConfig, ChangesSetTheFlagAndTellTheObserver) {
  struct Step {
    const char* name;
    std::function<void(LIniFileConfig&)> run;
    bool changes;
  };
  // The order matters, as each step starts from what the earlier ones left. "k" must hold "v"
  // before the second step can be a write without effect, "n" must hold the text "7" before the
  // integer 7 is written, and clearing the section a second time changes nothing because the first
  // time emptied it. An emptied section still exists, so the last step has something to erase.
  const std::vector<Step> steps = {
      {"new key", [](LIniFileConfig& c) { c.WriteString(u"s", u"k", u"v"); }, true},
      {"same value", [](LIniFileConfig& c) { c.WriteString(u"S", u"K", u"v"); }, false},
      {"value differs in case", [](LIniFileConfig& c) { c.WriteString(u"s", u"k", u"V"); }, true},
      {"same integer text", [](LIniFileConfig& c) { c.WriteString(u"s", u"n", u"7"); }, true},
      {"write integer 7", [](LIniFileConfig& c) { c.WriteInteger(u"s", u"n", 7); }, false},
      {"empty section write", [](LIniFileConfig& c) { c.WriteString(u"", u"k", u"v"); }, false},
      {"delete missing key", [](LIniFileConfig& c) { c.DeleteValue(u"s", u"zz"); }, false},
      {"delete key", [](LIniFileConfig& c) { c.DeleteValue(u"s", u"N"); }, true},
      {"clear values", [](LIniFileConfig& c) { c.ClearSectionValues(u"s"); }, true},
      {"clear empty section", [](LIniFileConfig& c) { c.ClearSectionValues(u"s"); }, false},
      {"erase missing", [](LIniFileConfig& c) { c.EraseSection(u"missing"); }, false},
      {"erase empty name", [](LIniFileConfig& c) { c.EraseSection(u""); }, false},
      {"erase", [](LIniFileConfig& c) { c.EraseSection(u"S"); }, true},
  };
  IniFile file(u"[keep]\r\nx=1\r\n");
  LIniFileConfig ini(file.path);
  CountingObserver observer;
  ini.SetNotify(&observer);
  for (const Step& step : steps) {
    ini.Save();  // keeps the flag as it is; clear it through a save to the bound file instead
    ini.SaveToFile(u"");
    // Each step has to start with a clear flag, or a change made by an earlier one would be taken
    // for its own.
    ASSERT_FALSE(ini.IsModified()) << step.name;
    const int before = observer.calls;
    step.run(ini);
    EXPECT_EQ(ini.IsModified(), step.changes) << step.name;
    // A change is told exactly once, and a call without effect is not told at all.
    EXPECT_EQ(observer.calls - before, step.changes ? 1 : 0) << step.name;
  }
  EXPECT_EQ(observer.last, &ini);
  LStringList sections;
  ini.ReadSections(u"", sections);
  EXPECT_EQ(Entries(sections), (std::vector<WideString>{u"keep"}));
  const int before = observer.calls;
  // Clear empties the whole configuration without telling the observer.
  ini.Clear();
  EXPECT_EQ(observer.calls, before);
}

TEST(IniFileConfig, UnchangedWritesLeaveTheFileAlone) {
  // The file is not in saving order, so any rewrite would show.
  IniFile file(u"[b]\r\nz=1\r\n[a]\r\ny=TRUE\r\n");
  const std::string before = file.Bytes();
  {
    LIniFileConfig ini(file.path);
    // Name and section differ only in case and the text "1" is the same, so nothing counts as
    // changed and the destructor leaves the file as it is.
    ini.WriteInteger(u"B", u"Z", 1);
    ini.WriteBool(u"a", u"y", true);
    EXPECT_FALSE(ini.IsModified());
  }
  EXPECT_EQ(file.Bytes(), before);
  {
    // No save is called here: the destructor writes the changed value, and the sections come out
    // sorted.
    LIniFileConfig ini(file.path);
    ini.WriteInteger(u"b", u"z", 2);
  }
  EXPECT_EQ(file.Bytes(), Utf16File(u"[a]\r\ny=TRUE\r\n[b]\r\nz=2\r\n"));
}

TEST(IniFileConfig, MissingFileIsEmptyAndCreatedBySave) {
  TempFolder folder;
  {
    // A missing file is no error: the configuration starts empty but is bound to the name, so the
    // write below creates the file when the scope ends.
    LIniFileConfig ini(folder.Wide("new.ini"));
    LStringList list;
    ini.ReadSections(u"", list);
    EXPECT_EQ(list.Count(), 0u);
    EXPECT_EQ(ini.FileName(), folder.Wide("new.ini"));
    ini.WriteString(u"s", u"k", u"v");
  }
  EXPECT_EQ(TempFolder::ReadBytes(folder.Path("new.ini")), Utf16File(u"[s]\r\nk=v\r\n"));
  LIniFileConfig again(folder.Wide("new.ini"));
  EXPECT_EQ(again.ReadString(u"s", u"k", u""), u"v");
  again.Reload();
  EXPECT_EQ(again.ReadString(u"s", u"k", u""), u"v");
}

TEST(IniFileConfig, SectionListings) {
  IniFile file(u"[One]\r\na=1\r\nb=2\r\n[two]\r\n");
  LIniFileConfig ini(file.path);
  LStringList list;
  // The listings add to the list and do not empty it, hence the Clear calls between the checks.
  list.Add(u"kept");
  ini.ReadSections(u"", list);
  EXPECT_EQ(Entries(list), (std::vector<WideString>{u"kept", u"One", u"two"}));
  list.Clear();
  // With an empty name ReadSection lists the sections, and below ReadSections with a name lists
  // that section's keys: in these cases the two calls do the same.
  ini.ReadSection(u"", list);
  EXPECT_EQ(Entries(list), (std::vector<WideString>{u"One", u"two"}));
  list.Clear();
  ini.ReadSections(u"one", list);
  EXPECT_EQ(Entries(list), (std::vector<WideString>{u"a", u"b"}));
  list.Clear();
  ini.ReadSection(u"missing", list);
  EXPECT_EQ(list.Count(), 0u);
}

TEST(IniFileConfig, LoadFromStreamReadsFromThePosition) {
  LMemoryStream stream;
  stream.Write(AnsiString("junk[s]\r\nk=v\r\n"));
  // Skips the 4 bytes of "junk", which would otherwise stand before the header and hide it.
  stream.SetPosition(4);
  IniFile file(u"[x]\r\n");
  LIniFileConfig ini(file.path);
  // Loading from a stream replaces the earlier content and drops the binding to the file, so later
  // changes have no file to go to.
  ini.LoadFromStream(&stream);
  EXPECT_EQ(ini.ReadString(u"s", u"k", u""), u"v");
  EXPECT_TRUE(ini.FileName().empty());
  EXPECT_EQ(ini.ReadString(u"x", u"", u"gone"), u"gone");
}

TEST(IniFileConfig, SaveToStreamWritesTheMarkOnlyAtTheStart) {
  LIniFileConfig ini;
  ini.WriteString(u"s", u"k", u"v");
  LMemoryStream stream;
  ini.SaveToStream(&stream, true);
  ini.SaveToStream(&stream, true);
  const std::string bytes(reinterpret_cast<const char*>(stream.Memory()), stream.GetSize());
  const std::string one = Utf16File(u"[s]\r\nk=v\r\n");
  // The second save starts at a position other than 0 and leaves out the mark, so the stream holds
  // one complete text followed by the same text without its first 2 bytes.
  EXPECT_EQ(bytes, one + one.substr(2));
}

TEST(IniFileConfig, SavedTextKeepsEveryUnitOfKeysAndValues) {
  // Keys and values are written unit for unit, NUL units included, so a save reloads the same.
  const std::u16string text(u"[s]\r\nk\0\0=v\0\r\n", 13);
  LMemoryStream in;
  const std::string bytes = Utf16File(text);
  // The length is passed along, so the NUL units in the key and the value reach the stream.
  stream_util::WriteAll(in, bytes.data(), bytes.size());
  in.SetPosition(0);
  LIniFileConfig ini;
  ini.LoadFromStream(&in);
  LMemoryStream out;
  ini.SaveToStream(&out, true);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.Memory()), out.GetSize()), bytes);
}

TEST(IniFileConfig, EncipheredFilesLoadAndAreNeverWrittenBack) {
  TempFolder folder;
  const std::string plain = "[db]\r\nuser=admin\r\n";
  const AnsiString cipher = LCipherKey(LCipherSettings::Instance().FileKeyText(), 0).Encrypt(AnsiString(plain));
  // Without cipher text the load below would prove nothing, so the test stops here.
  ASSERT_FALSE(cipher.empty());
  TempFolder::WriteBytes(folder.Path("c.inx"), cipher);
  // A wide plaintext too: the deciphered bytes are read like any INI text.
  AnsiString widePlain;  // holds NUL bytes, which the converting constructors would cut
  widePlain.std::string::operator=(Utf16File(u"[w]\r\nk=\u4e2d\r\n"));
  const AnsiString wideCipher = LCipherKey(LCipherSettings::Instance().FileKeyText(), 0).Encrypt(widePlain);
  // The ending in capitals shows that ".inx" is recognised without regard to case.
  TempFolder::WriteBytes(folder.Path("w.INX"), wideCipher);
  {
    LIniFileConfig ini(folder.Wide("c.inx"));
    EXPECT_EQ(ini.ReadString(u"DB", u"User", u""), u"admin");
    // An enciphered file is read without being bound to its path. The changed value below
    // therefore has nowhere to go when the scope ends, and the file keeps its cipher text.
    EXPECT_TRUE(ini.FileName().empty());
    ini.WriteString(u"db", u"user", u"other");
  }
  EXPECT_EQ(TempFolder::ReadBytes(folder.Path("c.inx")), std::string(cipher));
  LIniFileConfig wide(folder.Wide("w.INX"));
  EXPECT_EQ(wide.ReadString(u"w", u"k", u""), u"\u4e2d");
  // Something that is not cipher text loads as an empty configuration.
  TempFolder::WriteBytes(folder.Path("bad.inx"), "[db]\r\nuser=admin\r\n");
  LIniFileConfig bad(folder.Wide("bad.inx"));
  EXPECT_EQ(bad.ReadString(u"db", u"user", u"none"), u"none");
}

TEST(IniFileConfig, FailedSaveIsLoggedAndKeepsTheFlag) {
  // Declared before the configuration and so destroyed after it: the flag is still set at the end,
  // and whatever the destructor logs still finds the sink.
  CapturingLogSink sink;
  TempFolder folder;
  // The folder "gone" does not exist, so the file cannot be created. The error is logged and not
  // thrown to the caller.
  LIniFileConfig ini(folder.Wide("gone/x.ini"));
  ini.WriteString(u"s", u"k", u"v");
  ini.SaveToFile(u"");
  EXPECT_TRUE(ini.IsModified());
  ASSERT_FALSE(sink.Records().empty());
  EXPECT_EQ(sink.Records()[0].tag, u"Exception");
  EXPECT_TRUE(sink.Records()[0].text.Contains(u"IniFileConfig.cpp:"));
}

// A process killed while it saves leaves either the old or the new file, never a mix.
TEST(IniFileConfig, KilledSaveLeavesAWholeFile) {
  TempFolder folder;
  const WideString path = folder.Wide("big.ini");
  // Builds the bytes of a finished save from the same writes as the child makes. Key i holds
  // generation * 100000 + i, so key 5 is 5 in one image and 100005 in the other, and a mix of the
  // two would equal neither.
  auto content = [](int generation) {
    LIniFileConfig ini;
    for (int i = 0; i < 3000; ++i) ini.WriteInteger(u"section", WideString(u"key") + WideString(i), generation * 100000 + i);
    LMemoryStream stream;
    ini.SaveToStream(&stream, true);
    return std::string(reinterpret_cast<const char*>(stream.Memory()), stream.GetSize());
  };
  const std::string images[2] = {content(0), content(1)};
  TempFolder::WriteBytes(folder.Path("big.ini"), images[0]);

  for (int round = 0; round < 10; ++round) {
    const pid_t child = fork();
    // Has to come before the kill: with a failed fork child would be -1, and kill(-1, SIGKILL)
    // goes to every process the user may signal.
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child saves the two images in turn without end and leaves only through the kill, so it
      // does not go on to run the remaining tests. Starting with 1 makes the first save differ
      // from the file that the test wrote.
      for (int generation = 1;; generation ^= 1) {
        LIniFileConfig ini(path);
        for (int i = 0; i < 3000; ++i) ini.WriteInteger(u"section", WideString(u"key") + WideString(i), generation * 100000 + i);
        ini.SaveToFile(u"");
      }
    }
    // The wait grows from 20 to 83 ms over the ten rounds, so the kills fall at different points
    // of a save.
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + 7 * round));
    kill(child, SIGKILL);
    int status = 0;
    // Waits until the child is really gone, so the file is no longer being written when it is
    // read, and no zombie is left behind.
    waitpid(child, &status, 0);
    const std::string bytes = TempFolder::ReadBytes(folder.Path("big.ini"));
    EXPECT_TRUE(bytes == images[0] || bytes == images[1]) << "round " << round << ", " << bytes.size() << " bytes";
  }
}

// Every control character, alone and around the marker of escaped values, in both encodings: each
// value loads back as written and the keys beside it stay where they were.
TEST(IniFileConfig, EveryControlCharacterRoundTrips) {
  std::vector<std::u16string> values;
  // Each of the 32 characters is tried alone, inside a text and at its end, where trimming or line
  // splitting would lose it.
  for (char16_t c = 0; c < 0x20; ++c) {
    values.push_back(std::u16string(1, c));
    values.push_back(u"a" + std::u16string(1, c) + u"b");
    values.push_back(u"ab" + std::u16string(1, c));
  }
  for (const char16_t c : {u'\x7f', u'\x85', u'\u2028', u'\u2029'}) values.push_back(u"x" + std::u16string(1, c) + u"y");
  // Values that look like other parts of the file or like escaped text: headers, a second "size"
  // line, backslash sequences and the marker 0x10 itself. A value that starts with the marker must
  // not be taken for one that was escaped.
  const std::u16string hostile[] = {u"EVIL\r\n[x]\r\nsize=0", u"\r\n[info]\nsize=99\r", u"\\r\\n", u"a\\", u"\\",
                                    u"\x10", u"\x10\x10", u"\x10plain", u"\x10\\n", u"C:\\new\\dir\\", u"[x]", u"\n[x]"};
  values.insert(values.end(), std::begin(hostile), std::end(hostile));
  TempFolder folder;
  for (const bool wide : {true, false}) {
    SCOPED_TRACE(wide ? "UTF-16" : "GB18030");
    LIniFileConfig ini;
    // This key, "size" and "after" stand around the values. If the line break in "EVIL\r\n[x]"
    // were written as it is, a section [x] would open in the middle of [info] and take the keys
    // that follow.
    ini.WriteString(u"a", u"before", u"1");
    // The index is the key, so value 12 is stored under "12".
    for (size_t i = 0; i < values.size(); ++i) ini.WriteString(u"info", WideString(static_cast<int32_t>(i)), WideString(values[i]));
    ini.WriteString(u"info", u"size", u"7");
    ini.WriteString(u"z", u"after", u"2");
    const WideString path = folder.Wide(wide ? "wide.ini" : "narrow.ini");
    ini.SaveToFile(path, wide);
    LIniFileConfig back(path);
    for (size_t i = 0; i < values.size(); ++i) {
      const std::u16string read = back.ReadString(u"info", WideString(static_cast<int32_t>(i)), u"?");
      EXPECT_EQ(read, values[i]) << "value " << i;
    }
    EXPECT_EQ(back.ReadString(u"info", u"size", u""), u"7");
    EXPECT_EQ(back.ReadString(u"a", u"before", u""), u"1");
    EXPECT_EQ(back.ReadString(u"z", u"after", u""), u"2");
    LStringList sections;
    back.ReadSections(u"", sections);
    // No value has opened a section of its own.
    EXPECT_EQ(Entries(sections), (std::vector<WideString>{u"a", u"info", u"z"}));
  }
}

TEST(IniFileConfig, OldFilesKeepTheirBackslashesAndEscapedValuesAreOneLine) {
  IniFile old(u"[s]\r\npath=C:\\new\\rate\\\r\nname=a\\nb\r\n");
  LIniFileConfig ini(old.path);
  // Without the marker in front a value is taken as it stands: "\n" in the file stays a backslash
  // and a letter, and the backslash at the end does not join lines.
  EXPECT_EQ(ini.ReadString(u"s", u"path", u""), u"C:\\new\\rate\\");
  EXPECT_EQ(ini.ReadString(u"s", u"name", u""), u"a\\nb");
  ini.WriteString(u"s", u"name", u"EVIL\r\n[x]");
  ini.SaveToFile(u"");
  // The literal is split after \x10 because the "E" would otherwise be read as another hex digit.
  // The marker stands in front of the value and its line break is spelled out as backslash
  // sequences, so "[x]" stays on the same line and is no header.
  EXPECT_EQ(old.Bytes(), Utf16File(u"[s]\r\nname=\x10" u"EVIL\\r\\n[x]\r\npath=C:\\new\\rate\\\r\n"))
      << "a value without a line break is written as before";
}

TEST(IniFileConfig, NamesNoLineCanHoldAreRefused) {
  CapturingLogSink sink;
  LIniFileConfig ini;
  // Each of these would load back as something else: a line break cuts the line in two, "=" moves
  // the place of the split, and ";" or "#" at the start makes it a comment.
  for (const char16_t* key : {u"a\r\nb", u"a\nb", u"a\rb", u"a=b", u";a", u"#a"}) ini.WriteString(u"s", key, u"v");
  ini.WriteString(u"s", u"[a", u"b]");  // "[a=b]" would be a section header
  ini.WriteString(u"s\r\n[t", u"k", u"v");
  LStringList sections;
  ini.ReadSections(u"", sections);
  // A refused write does not even leave its empty section behind.
  EXPECT_EQ(sections.Count(), 0u);
  EXPECT_FALSE(ini.IsModified());
  // Six keys, the pair that forms a header and the section name: one record for each refusal.
  EXPECT_EQ(sink.Records().size(), 8u);
  // The same characters are allowed where they do no harm: "#" and ";" past the start, and "[a]"
  // as a key, since the line "[a]=v" does not end in "]".
  ini.WriteString(u"s", u"a]b;#[", u"v");
  ini.WriteString(u"s", u"[a]", u"v");
  EXPECT_EQ(ini.ReadString(u"s", u"a]b;#[", u""), u"v");
  EXPECT_EQ(ini.ReadString(u"s", u"[a]", u""), u"v");
}

}  // namespace
