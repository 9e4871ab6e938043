// LIniFileConfig: an INI file held in memory. Loading reads the whole file (UTF-16 little-endian
// after a byte-order mark, otherwise GB18030); reads answer from memory; writes change memory and
// mark the object modified; the whole file is written back by SaveToFile, Save or the destructor
// (when modified). Sections and keys are kept and saved in case-insensitive name order; of two
// names that differ only in case, the first one read stays.
//
// A file whose extension is "INX" is enciphered with the stream cipher under the file key of
// LCipherSettings. It is deciphered on loading and never written back.
//
// One thread at a time per object; there is no lock.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string_view>

#include "SysUtils/Config.h"
#include "SysUtils/NoCaseString.h"
#include "SysUtils/Stream.h"

class LIniFileConfig : public LConfig {
 public:
  LIniFileConfig();
  explicit LIniFileConfig(const WideString& path);
  // Saves (wide) when modified and bound to a file; failures are logged, never thrown.
  ~LIniFileConfig() override;
  LIniFileConfig(const LIniFileConfig&) = delete;
  LIniFileConfig& operator=(const LIniFileConfig&) = delete;

  // Binds the object to the path and loads it. A missing file gives an empty configuration that a
  // later save creates. An "INX" file leaves the object bound to no file.
  void LoadFromFile(const WideString& path);
  // Parses INI text from the stream's position; the object is then bound to no file.
  void LoadFromStream(LStream* stream);
  // Loads only the named sections (names without brackets) of a plain, not enciphered file, so
  // that a file of long lists costs little more than its reading: the lines of the others are
  // passed over unmade, and the rest of the file once every named section was read. The lines
  // of the first section named visited (not loaded) go to visit as they stand in the file (values
  // unescaped, comments and repeated keys included). Bound to no file: lacking the other
  // sections, it is never written back.
  using LineVisit = std::function<void(std::u16string_view line)>;
  void LoadSections(const WideString& path, std::initializer_list<const char16_t*> sections,
                    const char16_t* visited = nullptr, const LineVisit& visit = {});
  // Loads the bound file again, when there is one.
  void Reload();
  // Deletes every section and clears the modified flag; the observer is not told.
  void Clear();

  // Writes the whole content at the stream's position: UTF-16 little-endian (a byte-order mark
  // when writing starts at position 0) or GB18030.
  void SaveToStream(LStream* stream, bool wide);
  // Writes the content to the path (the bound file when the path is empty), replacing the file in
  // one step so that an interrupted save leaves the previous file intact. Skipped for the bound
  // file when nothing is modified. Failures are logged and leave the flags as they were. True when
  // the file holds the content (written, or the bound file unmodified).
  bool SaveToFile(const WideString& path, bool wide = true);
  // Writes the bound file (wide) whether modified or not; the flag is not changed.
  void Save();

  const WideString& FileName() const { return fileName_; }
  bool IsModified() const { return modified_; }

  void EraseSection(WideString section) override;
  void ClearSectionValues(WideString section) override;
  void ReadSection(WideString section, LStringList& list) override;
  void ReadSections(WideString section, LStringList& list) override;
  void DeleteValue(WideString section, WideString key) override;
  WideString ReadString(WideString section, WideString key, WideString defaultValue) override;
  LDateTime ReadDateTime(WideString section, WideString key, LDateTime defaultValue) override;
  double ReadFloat(WideString section, WideString key, double defaultValue) override;
  int32_t ReadInteger(WideString section, WideString key, int32_t defaultValue) override;
  bool ReadBool(WideString section, WideString key, bool defaultValue) override;
  void WriteString(WideString section, WideString key, WideString value) override;
  void WriteDateTime(WideString section, WideString key, LDateTime value) override;
  void WriteFloat(WideString section, WideString key, double value) override;
  void WriteInteger(WideString section, WideString key, int32_t value) override;
  void WriteBool(WideString section, WideString key, bool value) override;
  void SetNotify(LConfigNotifyEvent* observer) override { observer_ = observer; }

 private:
  struct Section {
    WideString header;  // the header line, brackets included
    std::map<NoCaseString, WideString> values;
  };
  using SectionMap = std::map<NoCaseString, std::unique_ptr<Section>>;

  void ParseLines(const LStringList& lines);
  // The section read so far joins the others (unless one of its name came first); then none is.
  void Store(std::unique_ptr<Section>& section);
  // A line of a section that is not its header.
  static void ParseValueLine(const WideString& line, Section& section);
  // The section named (without brackets), or null.
  Section* Find(const WideString& section);
  void Changed();

  SectionMap sections_;
  WideString fileName_;
  bool modified_ = false;
  LConfigNotifyEvent* observer_ = nullptr;
};
