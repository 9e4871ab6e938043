// Lock files over flock: the stand-in for named system objects that must be released when the
// process that holds them dies, however it dies.
#pragma once

#include <string>

namespace platform {

// The folder for lock files: $XDG_RUNTIME_DIR when it names an existing absolute folder (private
// to the user), otherwise "/tmp".
std::string LockFileFolder();
// Opens the lock file at path, creating it when missing; no link is followed and only a regular
// file is accepted. Returns 0 and the descriptor, or the errno value of the failure.
int OpenLockFile(const std::string& path, int& fd);
// Takes the exclusive lock without waiting. Returns 0 when taken, EWOULDBLOCK when another open
// of the file holds it (in this process or another), or the errno value of another failure.
int TryLockFileExclusive(int fd);
// Takes the exclusive lock, waiting while another holds it. Returns 0 or the errno value.
int LockFileExclusive(int fd);
// Closes the descriptor, which releases its lock.
void CloseLockFile(int fd);

}  // namespace platform
