#include "ArchiveExtract.h"

#include <archive.h>
#include <archive_entry.h>
#include <locale.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <random>
#include <set>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "SourceTag.h"
#include "SysUtils/CanonicalPath.h"
#include "SysUtils/CodePage.h"
#include "SysUtils/FileCopy.h"
#include "SysUtils/Log.h"
#include "SysUtils/Paths.h"
#include "SysUtils/StringList.h"

namespace {

namespace fs = std::filesystem;

constexpr char16_t kArchiveExtractTag[] = u"LMonitorDev::UnZipCT";
// Below this many unpacked bytes the ratio is not judged: small archives of small files may pack
// well without harm.
constexpr uint64_t kRatioFloorBytes = uint64_t{32} << 20;
// The free space is looked at again after this many bytes.
constexpr uint64_t kFreeSpaceCheckBytes = uint64_t{16} << 20;

bool IsUtf8(const std::string& bytes) {
  const std::u16string decoded = codepage::Decode(codepage::kUtf8, bytes);
  return decoded.find(u'\uFFFD') == std::u16string::npos;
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

struct PendingFile {
  fs::path temporary;
  fs::path target;
};

class Extraction {
 public:
  Extraction(const WideString& archive, const WideString& destination, const std::function<bool()>& stopRequested)
      : archive_(archive), root_(CanonicalPath(destination)), limits_(ArchiveLimits()), stopRequested_(stopRequested) {}
  ~Extraction() {
    // Whatever was not committed goes: a failed or stopped extraction leaves no temporary file,
    // and no folder it made.
    std::error_code ec;
    for (const PendingFile& file : pending_) fs::remove(file.temporary, ec);
    if (committed_) return;
    for (auto folder = createdFolders_.rbegin(); folder != createdFolders_.rend(); ++folder) ::rmdir(folder->c_str());
  }
  Extraction(const Extraction&) = delete;
  Extraction& operator=(const Extraction&) = delete;

  bool Run() {
    const Utf8LocaleScope names;
    std::unique_ptr<struct archive, int (*)(struct archive*)> reader(archive_read_new(), archive_read_free);
    archive_read_support_format_zip(reader.get());
    archive_read_support_format_7zip(reader.get());
    std::error_code ec;
    packedBytes_ = fs::file_size(FromWide(archive_), ec);
    if (ec || archive_read_open_filename(reader.get(), ToOsPath(archive_).c_str(), 64 * 1024) != ARCHIVE_OK) {
      // A file that cannot be opened (gone, locked) may be read later; one that opens is no archive.
      const int fd = ::open(ToOsPath(archive_).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
      if (fd < 0) return Refuse(u"the archive cannot be read: " + archive_);
      ::close(fd);
      return Damaged(u"the archive cannot be read: " + archive_);
    }
    MakeRoot();
    archive_entry* entry = nullptr;
    for (;;) {
      const int status = archive_read_next_header(reader.get(), &entry);
      if (status == ARCHIVE_EOF) break;
      if (status != ARCHIVE_OK && status != ARCHIVE_WARN) return Damaged(u"the archive is damaged: " + archive_);
      if (++entries_ > limits_.maxEntries) return Damaged(u"the archive holds too many entries: " + archive_);
      if (!Entry(reader.get(), entry)) return false;
    }
    return Commit();
  }

  LExtraction Outcome(bool extracted) const { return extracted ? LExtraction::kExtracted : fault_; }

 private:
  // The destination and the folders above it that are missing, each remembered as made here.
  void MakeRoot() {
    std::vector<std::string> missing;
    for (fs::path folder = FromWide(root_); !folder.empty() && folder != folder.parent_path(); folder = folder.parent_path()) {
      struct stat info {};
      if (::lstat(folder.c_str(), &info) == 0) break;
      missing.push_back(folder.string());
    }
    for (auto folder = missing.rbegin(); folder != missing.rend(); ++folder)
      if (::mkdir(folder->c_str(), 0777) == 0) createdFolders_.push_back(*folder);
  }
  static fs::path FromWide(const WideString& path) { return fs::path(ToOsPath(path)); }

  // Not written: a later try may get past it.
  bool Refuse(const WideString& text) {
    Log(2, kArchiveExtractTag, text);
    fault_ = LExtraction::kNotWritten;
    return false;
  }
  // The archive's own fault: every try of the same file meets it.
  bool Damaged(const WideString& text) {
    Log(2, kArchiveExtractTag, text);
    fault_ = LExtraction::kDamaged;
    return false;
  }

  bool Entry(struct archive* reader, archive_entry* entry) {
    const char* utf8 = archive_entry_pathname_utf8(entry);
    const WideString name = ArchiveEntryName(utf8, archive_entry_pathname(entry));
    std::vector<WideString> components = ArchiveEntryComponents(name);
    if (components.empty()) return Damaged(u"an entry name is refused: " + name);
    const mode_t type = archive_entry_filetype(entry);
    if (archive_entry_hardlink(entry) || (type != AE_IFREG && type != AE_IFDIR))
      return Damaged(u"an entry that is not a file or folder is refused: " + name);
    const WideString fileName = type == AE_IFDIR ? WideString() : components.back();
    if (type != AE_IFDIR) components.pop_back();
    const WideString folder = RealFolder(components);
    // What stands in the way (a file or a link where the folder belongs, a folder not made) lies in
    // the destination, not in the archive.
    if (folder.empty()) return Refuse(u"an entry leads outside the destination: " + name);
    if (type == AE_IFDIR) return true;
    return WriteFile(reader, folder + u"/" + fileName, name);
  }

  // Makes the folders below the destination one at a time, each only after the one above it was
  // found to be a real folder (not a link, not a file): the path cannot leave the destination.
  // Empty when one is not.
  WideString RealFolder(const std::vector<WideString>& components) {
    WideString folder = root_;
    for (const WideString& component : components) {
      folder += u"/" + component;
      const std::string os = ToOsPath(folder);
      struct stat info {};
      if (::lstat(os.c_str(), &info) == 0) {
        if (!S_ISDIR(info.st_mode)) return WideString();
      } else if (errno != ENOENT || (::mkdir(os.c_str(), 0777) != 0 && errno != EEXIST)) {
        return WideString();
      } else {
        createdFolders_.push_back(os);
      }
    }
    return folder;
  }

  bool Stopped() const { return stopRequested_ && stopRequested_(); }

  // The caps that hold while bytes come in; a text for the one passed, empty while all hold.
  WideString CapPassed() {
    if (bytes_ > limits_.maxBytes) return u"the archive unpacks to more bytes than allowed: ";
    if (bytes_ > kRatioFloorBytes && packedBytes_ > 0 && bytes_ / packedBytes_ > limits_.maxRatio)
      return u"the archive unpacks to too many times its size: ";
    if (bytes_ >= nextSpaceCheck_) {
      nextSpaceCheck_ = bytes_ + kFreeSpaceCheckBytes;
      struct statvfs space {};
      if (::statvfs(ToOsPath(root_).c_str(), &space) == 0 &&
          static_cast<uint64_t>(space.f_bavail) * space.f_frsize < limits_.minFreeBytes) {
        diskFull_ = true;
        return u"the disk is too full to unpack the archive: ";
      }
    }
    return WideString();
  }

  bool WriteFile(struct archive* reader, const WideString& target, const WideString& name) {
    const fs::path finalPath = FromWide(target);
    // Two entries of one name: which one is meant cannot be told; the archive is refused.
    if (!targets_.insert(finalPath).second) return Damaged(u"an entry name comes twice: " + name);
    // A fresh name, made here and only here: whatever already lies in the destination (a link
    // planted beside the target included) is never opened or written through.
    int fd = -1;
    fs::path temporary;
    for (int attempt = 0; fd < 0 && attempt < 8; ++attempt) {
      char suffix[32];
      std::snprintf(suffix, sizeof suffix, ".~%016llx.part", static_cast<unsigned long long>(random_()));
      temporary = finalPath;
      temporary += suffix;
      fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return Refuse(u"an entry cannot be written: " + target);
    pending_.push_back({temporary, finalPath});
    const std::unique_ptr<int, void (*)(int*)> closer(&fd, [](int* descriptor) { ::close(*descriptor); });
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    for (;;) {
      if (Stopped()) return Refuse(u"the extraction was stopped: " + archive_);
      const int status = archive_read_data_block(reader, &block, &size, &offset);
      if (status == ARCHIVE_EOF) break;
      // A warning here is a checksum that does not match: the bytes are not the ones packed.
      if (status != ARCHIVE_OK) return Damaged(u"the archive is damaged at: " + name);
      bytes_ += size;
      if (const WideString cap = CapPassed(); !cap.empty()) return diskFull_ ? Refuse(cap + archive_) : Damaged(cap + archive_);
      for (size_t done = 0; done < size;) {
        const ssize_t written = ::pwrite(fd, static_cast<const char*>(block) + done, size - done, offset + static_cast<off_t>(done));
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return Refuse(u"an entry cannot be written: " + target);
        done += static_cast<size_t>(written);
      }
    }
    return true;
  }

  // Every entry was read whole: the files take their names.
  bool Commit() {
    bool ok = true;
    std::error_code ec;
    std::vector<fs::path> renamed;
    for (PendingFile& file : pending_) {
      fs::path destination = file.target;
      // A file that holds other content stays; the new one is named after this archive too.
      if (fs::exists(file.target, ec) &&
          !SameFileContent(FromOsPath(file.target.string()), FromOsPath(file.temporary.string()))) {
        destination = file.target.parent_path() / (file.target.stem().string() + ToOsPath(SourceTag(archive_)) +
                                                   file.target.extension().string());
      }
      fs::rename(file.temporary, destination, ec);
      if (ec) {
        ok = Refuse(u"an entry cannot be written: " + FromOsPath(file.target.string()));
        break;
      }
      renamed.push_back(destination);
    }
    if (ok) {
      pending_.clear();
      committed_ = true;
      return true;
    }
    // Nothing of a failed archive stays: the files already in place go again.
    for (const fs::path& file : renamed) fs::remove(file, ec);
    return false;
  }

  const WideString archive_;
  const WideString root_;
  const LArchiveLimits limits_;
  const std::function<bool()>& stopRequested_;
  std::vector<PendingFile> pending_;
  std::set<fs::path> targets_;
  std::vector<std::string> createdFolders_;  // in the order made
  bool committed_ = false;
  LExtraction fault_ = LExtraction::kNotWritten;
  bool diskFull_ = false;  // the cap passed is the free space, not the archive's size
  std::mt19937_64 random_{std::random_device{}()};
  uint64_t packedBytes_ = 0;
  uint64_t entries_ = 0;
  uint64_t bytes_ = 0;
  uint64_t nextSpaceCheck_ = 0;
};

}  // namespace

WideString ArchiveEntryName(const char* utf8, const char* raw) {
  if (utf8) {
    std::u16string name;
    if (codepage::Decode(codepage::kUtf8, utf8, name) && name.find(u'\uFFFD') == std::u16string::npos) return WideString(name);
  }
  const std::string bytes = raw ? raw : "";
  return WideString(codepage::Decode(IsUtf8(bytes) ? codepage::kUtf8 : codepage::kGB18030, bytes));
}

std::vector<WideString> ArchiveEntryComponents(const WideString& name) {
  WideString path = name;
  for (char16_t& c : path)
    if (c == u'\\') c = u'/';
  if (path.empty() || path[0] == u'/' || (path.size() >= 2 && path[1] == u':')) return {};
  LStringList parts;
  path.Split(parts, u'/');
  std::vector<WideString> components;
  for (uint32_t i = 0; i < parts.Count(); ++i) {
    if (parts[i] == u".." || parts[i].find(u':') != WideString::npos) return {};
    if (parts[i].empty() || parts[i] == u".") continue;
    components.push_back(parts[i]);
  }
  return components;
}

LExtraction ExtractArchive(const WideString& archive, const WideString& destination,
                           const std::function<bool()>& stopRequested) {
  try {
    Extraction extraction(archive, destination, stopRequested);
    return extraction.Outcome(extraction.Run());
  } catch (const std::exception& e) {
    Log(2, kArchiveExtractTag, WideString(e.what()) + u" " + archive);
    return LExtraction::kNotWritten;
  }
}
