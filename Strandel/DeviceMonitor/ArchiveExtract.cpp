#include "ArchiveExtract.h"

#include <archive.h>
#include <archive_entry.h>
#include <locale.h>

#include <clocale>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "SourceTag.h"
#include "Strandel/MonitorDev.h"
#include "SysUtils/CanonicalPath.h"
#include "SysUtils/IniFileConfig.h"
#include "SysUtils/CodePage.h"
#include "SysUtils/FileCopy.h"
#include "SysUtils/Log.h"
#include "SysUtils/Paths.h"
#include "SysUtils/StringList.h"

namespace {

namespace fs = std::filesystem;

constexpr char16_t kTag[] = u"LMonitorDev::UnZipCT";

std::mutex& LimitsLock() {
  static std::mutex lock;
  return lock;
}
LArchiveLimits ConfiguredLimits() {
  LArchiveLimits limits;
  const WideString library = LMonitorDev::LibraryFolder();
  for (const WideString& path : {ExtractFileDir(library) + u"/conf/server.ini", library + u"/conf/server.ini"}) {
    if (!FileExists(path)) continue;
    LIniFileConfig config(path);
    const int64_t entries = config.ReadString(u"DeviceImport", u"ArchiveMaxEntries", u"").ToInt64();
    const int64_t bytes = config.ReadString(u"DeviceImport", u"ArchiveMaxBytes", u"").ToInt64();
    if (entries > 0) limits.maxEntries = static_cast<uint64_t>(entries);
    if (bytes > 0) limits.maxBytes = static_cast<uint64_t>(bytes);
    break;
  }
  return limits;
}

LArchiveLimits& CurrentLimits() {
  static LArchiveLimits limits = ConfiguredLimits();
  return limits;
}

bool IsUtf8(const std::string& bytes) {
  const std::u16string decoded = codepage::Decode(codepage::kUtf8, bytes);
  return decoded.find(u'\uFFFD') == std::u16string::npos;
}

// Entry names written by Windows software without the UTF-8 flag are in its code page.
WideString EntryName(archive_entry* entry) {
  if (const char* utf8 = archive_entry_pathname_utf8(entry)) {
    std::u16string name;
    if (codepage::Decode(codepage::kUtf8, utf8, name) && name.find(u'\uFFFD') == std::u16string::npos) return WideString(name);
  }
  const char* raw = archive_entry_pathname(entry);
  const std::string bytes = raw ? raw : "";
  return WideString(codepage::Decode(IsUtf8(bytes) ? codepage::kUtf8 : codepage::kGB18030, bytes));
}

// The entry's relative path with "/" separators, or empty when the name is refused.
WideString SafeRelative(const WideString& name) {
  WideString path = name;
  for (char16_t& c : path)
    if (c == u'\\') c = u'/';
  if (path.empty() || path[0] == u'/' || (path.size() >= 2 && path[1] == u':')) return WideString();
  LStringList parts;
  path.Split(parts, u'/');
  WideString joined;
  for (uint32_t i = 0; i < parts.Count(); ++i) {
    if (parts[i] == u".." || parts[i].find(u':') != WideString::npos) return WideString();
    if (parts[i].empty() || parts[i] == u".") continue;
    joined += (joined.empty() ? u"" : u"/") + parts[i];
  }
  return joined;
}

// libarchive converts entry names through the thread's locale: UTF-8 while it reads, so names
// come through whole (the process's locale is left alone).
class Utf8LocaleScope {
 public:
  Utf8LocaleScope() : utf8_(newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr))) {
    if (utf8_) previous_ = uselocale(utf8_);
  }
  ~Utf8LocaleScope() {
    if (!utf8_) return;
    uselocale(previous_);
    freelocale(utf8_);
  }
  Utf8LocaleScope(const Utf8LocaleScope&) = delete;
  Utf8LocaleScope& operator=(const Utf8LocaleScope&) = delete;

 private:
  locale_t utf8_;
  locale_t previous_ = nullptr;
};

class Extraction {
 public:
  Extraction(const WideString& archive, const WideString& destination)
      : archive_(archive), root_(CanonicalPath(destination)), limits_(ArchiveLimits()) {}

  bool Run() {
    const Utf8LocaleScope names;
    std::unique_ptr<struct archive, int (*)(struct archive*)> reader(archive_read_new(), archive_read_free);
    archive_read_support_format_zip(reader.get());
    archive_read_support_format_7zip(reader.get());
    if (archive_read_open_filename(reader.get(), ToOsPath(archive_).c_str(), 64 * 1024) != ARCHIVE_OK)
      return Refuse(u"the archive cannot be read: " + archive_);
    std::error_code ec;
    fs::create_directories(FromWide(root_), ec);
    archive_entry* entry = nullptr;
    bool ok = true;
    for (;;) {
      const int status = archive_read_next_header(reader.get(), &entry);
      if (status == ARCHIVE_EOF) break;
      if (status != ARCHIVE_OK && status != ARCHIVE_WARN)
        return Refuse(u"the archive is damaged: " + archive_);
      if (++entries_ > limits_.maxEntries) return Refuse(u"the archive holds too many entries: " + archive_);
      ok = Entry(reader.get(), entry) && ok;
      if (stopped_) return false;
    }
    return ok;
  }

 private:
  static fs::path FromWide(const WideString& path) { return fs::path(ToOsPath(path)); }

  bool Refuse(const WideString& text) {
    Log(2, kTag, text);
    return false;
  }

  bool Entry(struct archive* reader, archive_entry* entry) {
    const WideString name = EntryName(entry);
    const WideString relative = SafeRelative(name);
    if (relative.empty()) return Refuse(u"an entry name is refused: " + name);
    const mode_t type = archive_entry_filetype(entry);
    if (archive_entry_hardlink(entry) || (type != AE_IFREG && type != AE_IFDIR))
      return Refuse(u"an entry that is not a file or folder is refused: " + name);
    const WideString target = root_ + u"/" + relative;
    const WideString folder = type == AE_IFDIR ? target : ExtractFileDir(target);
    std::error_code ec;
    fs::create_directories(FromWide(folder), ec);
    // Whatever the folders already held (a link put there by someone), the target stays inside.
    const WideString canonicalFolder = CanonicalPath(folder);
    if (canonicalFolder != root_ && !(canonicalFolder.size() > root_.size() &&
                                      canonicalFolder.compare(0, root_.size() + 1, root_ + u"/") == 0))
      return Refuse(u"an entry leads outside the destination: " + name);
    if (type == AE_IFDIR) return true;
    return WriteFile(reader, canonicalFolder + u"/" + ExtractFileName(target), name);
  }

  bool WriteFile(struct archive* reader, const WideString& target, const WideString& name) {
    const fs::path finalPath = FromWide(target);
    fs::path temporary = finalPath;
    temporary += ".~part";
    {
      std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
      if (!out) return Refuse(u"an entry cannot be written: " + target);
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      for (;;) {
        const int status = archive_read_data_block(reader, &block, &size, &offset);
        if (status == ARCHIVE_EOF) break;
        if (status != ARCHIVE_OK && status != ARCHIVE_WARN) {
          out.close();
          fs::remove(temporary);
          stopped_ = true;
          return Refuse(u"the archive is damaged at: " + name);
        }
        bytes_ += size;
        if (bytes_ > limits_.maxBytes) {
          out.close();
          fs::remove(temporary);
          stopped_ = true;
          return Refuse(u"the archive unpacks to more bytes than allowed: " + archive_);
        }
        out.seekp(offset);
        out.write(static_cast<const char*>(block), static_cast<std::streamsize>(size));
      }
      if (!out.flush()) {
        out.close();
        fs::remove(temporary);
        return Refuse(u"an entry cannot be written: " + target);
      }
    }
    fs::path destination = finalPath;
    std::error_code ec;
    // A file that holds other content stays; the new one is named after this archive too.
    if (fs::exists(finalPath, ec) && !SameFileContent(FromOsPath(finalPath.string()), FromOsPath(temporary.string()))) {
      destination = finalPath.parent_path() /
                    (finalPath.stem().string() + ToOsPath(SourceTag(archive_)) + finalPath.extension().string());
    }
    fs::rename(temporary, destination, ec);
    if (ec) {
      fs::remove(temporary, ec);
      return Refuse(u"an entry cannot be written: " + target);
    }
    return true;
  }

  const WideString archive_;
  const WideString root_;
  const LArchiveLimits limits_;
  uint64_t entries_ = 0;
  uint64_t bytes_ = 0;
  bool stopped_ = false;
};

}  // namespace

LArchiveLimits ArchiveLimits() {
  std::lock_guard<std::mutex> hold(LimitsLock());
  return CurrentLimits();
}

void SetArchiveLimits(const LArchiveLimits& limits) {
  std::lock_guard<std::mutex> hold(LimitsLock());
  CurrentLimits() = limits;
}

bool ExtractArchive(const WideString& archive, const WideString& destination) {
  try {
    return Extraction(archive, destination).Run();
  } catch (const std::exception& e) {
    Log(2, kTag, WideString(e.what()) + u" " + archive);
    return false;
  }
}
