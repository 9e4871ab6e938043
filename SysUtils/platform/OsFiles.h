// The file-system and process calls the path helpers need, over POSIX. Paths here are UTF-8 with
// "/" separators; callers convert from the system's wide path text first.
#pragma once

#include <string>

namespace platform {

// True when a directory entry of that name exists (files, folders, dangling links).
bool EntryExists(const std::string& path);
// True when the name contains a wildcard ('*' or '?') in its last component and at least one
// entry of the folder matches it.
bool WildcardMatches(const std::string& pattern);
bool HasWildcard(const std::string& path);
bool IsDirectory(const std::string& path);
bool IsRegularFile(const std::string& path);
// True for a regular file whose owner has no read permission.
bool IsOwnerUnreadableFile(const std::string& path);
// Creates one folder; returns 0 or the errno value of the failure.
int MakeDirectory(const std::string& path);
// Makes an existing folder accessible to its owner only (0700); returns 0 or the errno value.
int MakeFolderPrivate(const std::string& path);
// The permission bits a new file at path is created with (before the umask): 0600 when its
// folder grants group and others nothing, so that what a private folder holds stays private when
// it is linked or moved elsewhere; 0666 otherwise.
unsigned NewFileMode(const std::string& path);
// The process's file-creation mask, read once: the system gives no way to read it without
// changing it, which would race with every other thread that creates a file meanwhile.
unsigned ProcessUmask();
// Writes the bytes to a temporary file in the same folder and renames it over the target, so a
// crash never leaves a half-written file. Returns 0 or an errno value. The error-text code writes
// its marker file through this rather than LAtomicFile: LAtomicFile reports failures with error
// texts, which would re-enter the error-text code while it is handling an out-of-memory error.
int ReplaceFileContents(const std::string& path, const std::string& bytes);

// Full path of the running program ("/proc/self/exe"); empty when it cannot be read.
std::string ProgramFilePath();
// Full path of the loaded module (shared library or program) that holds this code; empty when
// the dynamic linker cannot tell.
std::string ThisModuleFilePath();

// The system's message for an errno value, in the C locale (never translated).
std::string ErrorMessage(int code);

}  // namespace platform
