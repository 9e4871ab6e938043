/*
 * Keeps an INI configuration in memory as sections_, a map from bracketed header to a section with
 * its own key map. Loading cuts text into lines, which ParseValueLine adds to the current section
 * and Store files under its header. The typed readers and writers convert to and from text around
 * ReadString and WriteString. Edits end in Changed, which sets modified_ and tells the observer;
 * the destructor then saves if the object is bound to a file through fileName_.
 */
#include "SysUtils/IniFileConfig.h"

#include <cstring>
#include <set>

#include "IniValueText.h"
#include "SysUtils/CipherKey.h"
#include "SysUtils/CipherSettings.h"
#include "SysUtils/CodePage.h"
#include "SysUtils/FileStream.h"
#include "SysUtils/Log.h"
#include "SysUtils/MemoryStream.h"
#include "SysUtils/Paths.h"

namespace {

constexpr uint8_t kUtf16Bom[] = {0xFF, 0xFE};
constexpr uint32_t kBuildCapacity = 8192;

// The map is keyed by the header with its brackets, as Store takes it from the line, so every
// lookup by bare section name has to go through here.
NoCaseString HeaderKey(const WideString& section) { return NoCaseString(u"[" + section + u"]"); }

// A lone "[" fails the test on its last character, so a header has at least two characters and
// ReadSection can cut off both brackets.
bool IsHeaderLine(const WideString& line) { return !line.empty() && line.front() == u'[' && line.back() == u']'; }

bool IsCommentLine(const WideString& line) { return !line.empty() && (line.front() == u';' || line.front() == u'#'); }

// 32 significant digits are more than the 17 a double needs to come back unchanged from its text.
WideString FloatText(double value) {
  WideString text;
  text.Format("%.32g", value);
  return text;
}

WideString IntegerText(int32_t value) {
  WideString text;
  text.Format("%d", value);
  return text;
}

const char16_t* BoolText(bool value) { return value ? u"TRUE" : u"FALSE"; }

// The first position at or after from of a '[' that starts a line; npos when there is none. The
// bytes are searched for the bracket's, which a text of long lists holds few of.
size_t NextLineWithBracket(std::u16string_view text, size_t from) {
  // A byte hit may be half of another character: U+5B57 holds the byte 0x5B too. So the whole unit
  // at i is compared, and the search resumes one byte after a false hit.
  const char* bytes = reinterpret_cast<const char*>(text.data());
  const size_t total = text.size() * sizeof(char16_t);
  for (size_t at = from * sizeof(char16_t); at < total;) {
    const void* hit = std::memchr(bytes + at, '[', total - at);
    if (!hit) break;
    const size_t offset = static_cast<size_t>(static_cast<const char*>(hit) - bytes);
    const size_t i = offset / sizeof(char16_t);
    if (i >= from && i > 0 && text[i] == u'[' && text[i - 1] == u'\n') return i;
    at = offset + 1;
  }
  return std::u16string_view::npos;
}

}  // namespace

LIniFileConfig::LIniFileConfig() = default;

LIniFileConfig::LIniFileConfig(const WideString& path) { LoadFromFile(path); }

// Only a changed object that is bound to a file is saved. Exceptions are caught here because one
// leaving a destructor would end the program.
LIniFileConfig::~LIniFileConfig() {
  try {
    if (modified_ && !fileName_.empty()) SaveToFile(fileName_, true);
    Clear();
  }
  LOG_CATCH_ALL(u"LIniFileConfig::~LIniFileConfig")
}

// Neither calls Changed nor touches fileName_: the observer hears nothing, and the emptied object
// does not overwrite its file on destruction.
void LIniFileConfig::Clear() {
  sections_.clear();
  modified_ = false;
}

void LIniFileConfig::LoadFromFile(const WideString& path) {
  Clear();
  // Bound before the existence check, so an object for a missing file starts empty and a later
  // save can create it.
  fileName_ = path;
  modified_ = false;
  if (!FileExists(path)) return;

  if (ExtractFileExt(path).UpperCase() == u"INX") {
    LMemoryStream cipher(kBuildCapacity);
    cipher.LoadFromFile(path);
    LMemoryStream plain(kBuildCapacity);
    LCipherKey(LCipherSettings::Instance().FileKeyText(), 0).StreamDecrypt(cipher, plain);
    // LoadFromStream reads from the current position, which stands at the end after the deciphered
    // text was written.
    plain.SetPosition(0);
    // Binds the object to no file: a deciphered configuration is never written back.
    LoadFromStream(&plain);
    return;
  }
  LStringList lines;
  lines.LoadFromFile(path);
  ParseLines(lines);
}

// Reads from the stream's position onward and unbinds the object, so later changes reach a file
// only if SaveToFile is given a path.
void LIniFileConfig::LoadFromStream(LStream* stream) {
  Clear();
  fileName_.clear();
  modified_ = false;
  if (stream == nullptr) return;
  // The string list reads a stream from its start; the text here starts at the position.
  LMemoryStream rest(kBuildCapacity);
  rest.LoadFromStream(*stream);
  LStringList lines;
  lines.LoadFromStream(rest);
  ParseLines(lines);
}

// Stores just the named sections and hands the lines of the visited one to the callback without
// storing them. The object is left unbound, so a partial configuration cannot overwrite the full
// file.
void LIniFileConfig::LoadSections(const WideString& path, std::initializer_list<const char16_t*> sections,
                                  const char16_t* visited, const LineVisit& visit) {
  Clear();
  fileName_.clear();
  std::set<NoCaseString> only;
  for (const char16_t* section : sections) only.insert(HeaderKey(section));
  // Without a section name or a callback the key stays empty; visitedSeen then starts as true and
  // the early stop does not wait for a visit.
  const NoCaseString visitedKey = visited && visit ? HeaderKey(visited) : NoCaseString();
  if (!FileExists(path)) return;
  // Read and decoded as LStringList reads a file, its lines cut as it cuts them.
  WideString text;
  {
    LFileStream file(path, CFile::modeRead | CFile::shareDenyNone);
    const uint64_t size = file.GetSize();
    uint8_t head[2] = {0, 0};
    if (size >= 2 && file.Read(head, 2) == 2 && head[0] == kUtf16Bom[0] && head[1] == kUtf16Bom[1]) {
      // Counts whole units after the two mark bytes, so an odd last byte is ignored. The resize
      // below cuts the text to what was really read.
      std::u16string units((size - 2) / 2, u'\0');
      units.resize(stream_util::ReadAll(file, units.data(), units.size() * sizeof(char16_t)) / sizeof(char16_t));
      text = WideString(std::move(units));
    } else {
      file.SetPosition(0);
      std::string bytes(size, '\0');
      bytes.resize(stream_util::ReadAll(file, bytes.data(), size));
      text = WideString(codepage::Decode(codepage::kGB18030, bytes));
    }
  }
  std::unique_ptr<Section> current;
  bool visiting = false;
  bool visitedSeen = visitedKey.ToWideString().empty();
  // Needs a non-empty line, since it looks at the first and last character; both calls below check
  // for that.
  const auto take = [&](std::u16string_view line) {
    if (line.front() == u'[' && line.back() == u']') {
      // The previous section is filed before the duplicate test, so a repeated header directly
      // behind it is already recognised as known.
      Store(current);
      visiting = false;
      const NoCaseString key{WideString(line)};
      if (only.count(key) && !sections_.count(key)) {
        current = std::make_unique<Section>();
        current->header = WideString(line);
      } else if (!visitedSeen && !(key != visitedKey)) {
        visiting = visitedSeen = true;
      }
      return;
    }
    if (current)
      ParseValueLine(WideString(line), *current);
    else if (visiting)
      visit(line);
  };
  // Only the headers and the lines of the sections wanted are looked at: the others are passed
  // over to the next line that starts a section, and once every section wanted was read (a later
  // one of the same name would be dropped) the rest is not looked at.
  const std::u16string_view all(text.data(), text.size());
  size_t start = 0;
  while (start < all.size()) {
    if (!current && !visiting) {
      // The sizes can match only once each wanted section was found and stored; if one is missing
      // from the file, the scan runs to the end.
      if (sections_.size() == only.size() && visitedSeen) break;
      // start is at the beginning of a line here, so a '[' is a possible header at once. Otherwise
      // the search can begin one unit further on.
      if (all[start] != u'[') {
        start = NextLineWithBracket(all, start + 1);
        if (start == std::u16string_view::npos) break;
      }
    }
    const size_t lf = all.find(u'\n', start);
    if (lf == std::u16string_view::npos) {
      // The last line, without its line end, as LStringList keeps it.
      const WideString rest = WideString(text.data() + start, all.size() - start).TrimRight();
      if (!rest.empty()) take(std::u16string_view(rest.data(), rest.size()));
      break;
    }
    size_t end = lf;
    if (end > start && all[end - 1] == u'\r') --end;
    if (end > start) take(all.substr(start, end - start));
    start = lf + 1;
  }
  // No header follows the last section, so it is filed here; Store ignores a null pointer.
  Store(current);
}

void LIniFileConfig::Reload() {
  // A copy is passed because LoadFromFile takes a reference and changes fileName_ while it still
  // uses the path.
  if (!fileName_.empty()) LoadFromFile(WideString(fileName_));
}

// Leaves the caller's pointer null whether the section was kept or dropped, so the caller can
// start the next one.
void LIniFileConfig::Store(std::unique_ptr<Section>& section) {
  if (!section) return;
  const NoCaseString key(section->header);
  // The first of two sections with equal headers stays; the second one's keys are dropped.
  if (sections_.find(key) == sections_.end()) sections_.emplace(key, std::move(section));
  section.reset();
}

// Splits at the first '=', so a=b=c gives the key a and the text b=c. A line without '=' becomes a
// key with an empty value. As emplace does not overwrite, the first of two equal keys wins.
void LIniFileConfig::ParseValueLine(const WideString& line, Section& section) {
  if (IsCommentLine(line)) return;
  const size_t sign = line.find(u'=');
  if (sign == WideString::npos)
    section.values.emplace(NoCaseString(line), WideString());
  else
    section.values.emplace(NoCaseString(WideString(line.substr(0, sign))), ini_value::FromLineText(WideString(line.substr(sign + 1))));
}

// Lines before the first header belong to no section and are dropped, so a later save does not
// bring them back. The same holds for comment lines.
void LIniFileConfig::ParseLines(const LStringList& lines) {
  std::unique_ptr<Section> current;
  for (uint32_t i = 0; i < lines.Count(); ++i) {
    const WideString& line = lines[i];
    if (IsHeaderLine(line)) {
      Store(current);
      current = std::make_unique<Section>();
      current->header = line;
      continue;
    }
    if (current) ParseValueLine(line, *current);
  }
  Store(current);
}

void LIniFileConfig::SaveToStream(LStream* stream, bool wide) {
  if (stream == nullptr) return;
  // A memory stream is written directly; for other kinds the text is collected in buffer and
  // passed on in one piece at the end.
  auto* memory = stream->StreamType() == kMemoryStreamType ? dynamic_cast<LMemoryStream*>(stream) : nullptr;
  LMemoryStream buffer(kBuildCapacity);
  LMemoryStream& out = memory ? *memory : buffer;

  auto writeLine = [&out, wide](const WideString& line) {
    if (wide) {
      out.Write(line);
      out.WriteLineBreakW();
    } else {
      // The bytes as they are: an AnsiString would end the line at a NUL of the value.
      const std::string bytes = codepage::Encode(codepage::kGB18030, line);
      out.Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
      out.Write("\r\n");
    }
  };
  // The mark is written only at the very start, so text appended to a stream that already has
  // content gets none in its middle.
  if (wide && stream->GetPosition() == 0 && out.GetPosition() == 0) out.Write(kUtf16Bom, sizeof kUtf16Bom);
  for (const auto& [name, section] : sections_) {
    writeLine(section->header);
    for (const auto& [key, value] : section->values) {
      // Plain string appends: the WideString operators would drop a NUL that ends the key.
      std::u16string line = key.ToWideString();
      line.push_back(u'=');
      // A line break in a value is escaped so that the value cannot end its line (IniValueText.h).
      line.append(ini_value::ToLineText(value));
      writeLine(WideString(std::move(line)));
    }
  }
  if (!memory) stream_util::WriteAll(*stream, buffer.Memory(), buffer.GetSize());
}

// An empty path means the bound file. Failures, exceptions included, give false.
bool LIniFileConfig::SaveToFile(const WideString& path, bool wide) {
  try {
    const WideString target = path.empty() ? fileName_ : path;
    if (target.empty()) return false;
    const bool bound = target == fileName_;
    // An unchanged object counts as saved without touching its file. Another path is written
    // regardless, and modified_ then stays set, since the bound file still lacks the changes.
    if (bound && !modified_) return true;
    LMemoryStream text(kBuildCapacity);
    SaveToStream(&text, wide);
    text.SetPosition(0);
    text.SaveToFile(target);
    if (bound) modified_ = false;
    return true;
  }
  LOG_CATCH_ALL(u"LIniFileConfig::SaveToFile")
  return false;
}

// Unlike SaveToFile it writes even when nothing was changed, always as UTF-16, and a failure does
// not reach the caller.
void LIniFileConfig::Save() {
  try {
    if (fileName_.empty()) return;
    LMemoryStream text(kBuildCapacity);
    SaveToStream(&text, true);
    text.SetPosition(0);
    text.SaveToFile(fileName_);
  }
  LOG_CATCH_ALL(u"LIniFileConfig::Save")
}

// sections_ keeps ownership; the pointer is valid only until the section is erased or the object
// cleared or loaded again.
LIniFileConfig::Section* LIniFileConfig::Find(const WideString& section) {
  const auto it = sections_.find(HeaderKey(section));
  return it == sections_.end() ? nullptr : it->second.get();
}

// Call it after the edit is complete, because the observer runs at once and may read the new
// values.
void LIniFileConfig::Changed() {
  modified_ = true;
  if (observer_) observer_->OnConfigChanged(this);
}

void LIniFileConfig::EraseSection(WideString section) {
  if (section.empty()) return;
  const auto it = sections_.find(HeaderKey(section));
  if (it == sections_.end()) return;
  sections_.erase(it);
  Changed();
}

void LIniFileConfig::ClearSectionValues(WideString section) {
  if (section.empty()) return;
  Section* found = Find(section);
  if (!found || found->values.empty()) return;
  // The section itself stays, so it is still listed and saved with its header alone.
  found->values.clear();
  Changed();
}

// An empty section name lists the section names instead of keys: "[net]" has 5 characters, and the
// 3 after the first give net. Entries are added to what list already holds.
void LIniFileConfig::ReadSection(WideString section, LStringList& list) {
  if (section.empty()) {
    for (const auto& entry : sections_) {
      const WideString& header = entry.second->header;
      list.Add(WideString(header.substr(1, header.size() - 2)));
    }
    return;
  }
  if (const Section* found = Find(section))
    for (const auto& entry : found->values) list.Add(entry.first.ToWideString());
}

void LIniFileConfig::ReadSections(WideString section, LStringList& list) { ReadSection(section, list); }

void LIniFileConfig::DeleteValue(WideString section, WideString key) {
  if (section.empty()) return;
  Section* found = Find(section);
  if (!found) return;
  const auto it = found->values.find(NoCaseString(key));
  if (it == found->values.end()) return;
  found->values.erase(it);
  Changed();
}

// The default stands in for a missing section or key only. A key that exists with an empty value
// returns the empty text.
WideString LIniFileConfig::ReadString(WideString section, WideString key, WideString defaultValue) {
  if (section.empty()) return defaultValue;
  const Section* found = Find(section);
  if (!found) return defaultValue;
  const auto it = found->values.find(NoCaseString(key));
  return it == found->values.end() ? defaultValue : it->second;
}

LDateTime LIniFileConfig::ReadDateTime(WideString section, WideString key, LDateTime defaultValue) {
  return LDateTime(ReadString(section, key, defaultValue.ToString()), LDateTime::kDateAndTime);
}

double LIniFileConfig::ReadFloat(WideString section, WideString key, double defaultValue) {
  return ReadString(section, key, FloatText(defaultValue)).ToDouble();
}

// Text that is no number gives 0, not the default. ToInt drops commas and knows hexadecimal, so
// 1,000 reads as 1000 and 0x1F as 31.
int32_t LIniFileConfig::ReadInteger(WideString section, WideString key, int32_t defaultValue) {
  return ReadString(section, key, IntegerText(defaultValue)).ToInt();
}

bool LIniFileConfig::ReadBool(WideString section, WideString key, bool defaultValue) {
  // Only the word TRUE, in any letter case, counts as true: a stored 1 or yes gives false even if
  // the default is true.
  return ReadString(section, key, BoolText(defaultValue)).UpperCase() == u"TRUE";
}

void LIniFileConfig::WriteString(WideString section, WideString key, WideString value) {
  if (section.empty()) return;
  // A name the file could not give back would turn into other keys or sections on the next load.
  if (!ini_value::IsWritableSection(section) || !ini_value::IsWritableKey(key, value)) {
    Log(2, u"LIniFileConfig::WriteString", u"A section or key name that no INI line can hold is not written: [" +
                                               WideString(section.substr(0, section.find_first_of(u"\r\n"))) + u"]");
    return;
  }
  Section* found = Find(section);
  if (!found) {
    auto created = std::make_unique<Section>();
    // Built with the same brackets as HeaderKey, so Find meets the new section under its bare
    // name.
    created->header = u"[" + section + u"]";
    created->values.emplace(NoCaseString(key), value);
    sections_.emplace(NoCaseString(created->header), std::move(created));
    Changed();
    return;
  }
  // emplace leaves an existing entry alone and returns it. Writing an equal value ends without
  // Changed, so it causes neither a notification nor a save.
  const auto [it, inserted] = found->values.emplace(NoCaseString(key), value);
  if (!inserted) {
    if (it->second == value) return;
    it->second = value;
  }
  Changed();
}

// The typed writers hand their text to WriteString and so share its name checks and its silence on
// unchanged values.
void LIniFileConfig::WriteDateTime(WideString section, WideString key, LDateTime value) {
  WriteString(section, key, value.ToString());
}

void LIniFileConfig::WriteFloat(WideString section, WideString key, double value) { WriteString(section, key, FloatText(value)); }

void LIniFileConfig::WriteInteger(WideString section, WideString key, int32_t value) {
  WriteString(section, key, IntegerText(value));
}

void LIniFileConfig::WriteBool(WideString section, WideString key, bool value) { WriteString(section, key, BoolText(value)); }
