// The operating-system file behind LFileStream: a POSIX descriptor opened from the CFile open
// flags. Every call reports failure with false and keeps the errno value in LastError(); the
// stream turns that into its exception. Used only inside SysUtils.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

class PosixFile {
 public:
  PosixFile() = default;
  ~PosixFile();
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;

  // Opens a UTF-8 path with CFile flag values (share modes are not enforced on this system). A
  // file it creates gets NewFileMode less the process umask. Opened for reading only, the path must
  // name a regular file (a link to one included): anything else fails at once, NotRegular() then
  // true, without waiting for a FIFO's writer.
  bool Open(const std::string& path, uint32_t cfileFlags);
  bool NotRegular() const { return notRegular_; }
  // Creates a new file that did not exist before (fails on an existing name), mode NewFileMode
  // less the process umask; the permission bits of an existing file at copyModeOf, when there is
  // one (without group and other bits in a private folder). With a mode, the file is created with
  // that one less the umask, without a look at its folder (LNewFile asks for 0: nobody may read it).
  // A newMode other than 0 replaces NewFileMode when there is no file at copyModeOf.
  // Nobody else writes a file this object created: its position and length are kept here, so that
  // seeking and asking for the length cost no call to the system.
  bool CreateNew(const std::string& path, const std::string& copyModeOf, unsigned newMode = 0);
  bool CreateNew(const std::string& path, unsigned mode);
  // Opens whatever is at path for reading, only to keep it alive while the name goes to another
  // file: no check of its kind, never through a symbolic link (that one is not replaced), never
  // waiting (a FIFO). False when there is nothing to hold.
  bool OpenToHold(const std::string& path);
  bool Close();
  bool IsOpen() const { return fd_ >= 0; }

  // Reads until count bytes arrived or the file ended; got receives what was read.
  bool Read(void* buffer, size_t count, size_t& got);
  // Writes all count bytes.
  bool Write(const void* buffer, size_t count);
  // whence: 0 begin, 1 current, 2 end. Returns the new position in position.
  bool Seek(int64_t offset, int whence, uint64_t& position);
  bool Length(uint64_t& length);
  bool SetLength(uint64_t length);
  // Pushes the file's data to the device.
  bool Sync();
  // The permission bits of the open file, and their change.
  bool Mode(unsigned& mode);
  bool SetMode(unsigned mode);

  int LastError() const { return error_; }

 private:
  bool Fail();
  // Closes the file just opened and keeps error as the open's failure.
  bool CloseFailed(int error);
  void Advance(size_t written);
  int fd_ = -1;
  int error_ = 0;
  bool notRegular_ = false;
  // Of a file this object created: the position and length the system would report.
  bool tracked_ = false;
  uint64_t position_ = 0;
  uint64_t length_ = 0;
};

// Renames from over to in one step (the target is replaced atomically).
bool RenameReplace(const std::string& from, const std::string& to, int& error);
bool RemoveFile(const std::string& path);
// Random hex digits for unique temporary names.
std::string RandomHex(size_t digits);

}  // namespace platform
