/*
 * Puts copies of stored objects into the transfer folder so that an interrupted run can be made
 * good. A mark file beside the intended copy holds the object's path; it belongs there before the
 * copy is attempted and goes afterwards. RecoverTransferCopies turns marks still lying in the
 * folder into copies, through the same SaveTransferCopy.
 */
#include "Strandel/TransferCopy.h"

#include <filesystem>
#include <string>

#include "SysUtils/AtomicFile.h"
#include "SysUtils/Log.h"
#include "SysUtils/MemoryStream.h"
#include "SysUtils/Paths.h"
#include "SysUtils/Stream.h"

// False covers two cases: a file already stands at the path and is left as it is, or the write
// failed and was logged.
bool SaveTransferCopy(LStream& stream, const WideString& path) {
  try {
    if (FileExists(path)) return false;
    // The temporary name does not end in ".dcm", so the forwarder passes it by until the rename.
    LAtomicFile file(path);
    stream.SetPosition(0);
    file.Stream().CopyFrom(stream, 0);
    file.Commit();
    return true;
  }
  LOG_CATCH_ALL(u"SaveTransferCopy")
  return false;
}

namespace {

constexpr char16_t kPendingSuffix[] = u".pending";
constexpr char16_t kTransferCopyTag[] = u"TransferCopy";

}  // namespace

// An empty result means that no mark was written, because the copy exists already or because
// writing failed.
WideString MarkTransferCopyPending(const WideString& copyPath, const WideString& objectPath) {
  if (FileExists(copyPath)) return WideString();
  const WideString mark = copyPath + kPendingSuffix;
  try {
    LAtomicFile file(mark, false);
    const std::string text = objectPath.ToUtf8().c_str();
    file.Stream().WriteBuffer(text.data(), static_cast<uint32_t>(text.size()));
    file.Commit();
    return mark;
  }
  LOG_CATCH_ALL(kTransferCopyTag)
  return WideString();
}

void ClearTransferCopyPending(const WideString& copyPath) {
  // With an error code remove does not throw, so clearing a mark that is not there does no harm.
  std::error_code ignored;
  std::filesystem::remove(ToOsPath(copyPath + kPendingSuffix), ignored);
}

int32_t RecoverTransferCopies(const WideString& transferFolder) {
  namespace fs = std::filesystem;
  int32_t written = 0;
  const std::string suffix = ToOsPath(kPendingSuffix);
  std::error_code error;
  for (fs::directory_iterator it(ToOsPath(transferFolder), error), end; !error && it != end; it.increment(error)) {
    const std::string mark = it->path().string();
    // For "a.dcm.pending" the copy is "a.dcm"; a path no longer than the suffix is passed over.
    if (mark.size() <= suffix.size() || mark.compare(mark.size() - suffix.size(), suffix.size(), suffix) != 0) continue;
    const WideString copy = FromOsPath(mark.substr(0, mark.size() - suffix.size()));
    // The mark goes once the copy is there, or once nothing is left to copy it from.
    bool done = FileExists(copy);
    // A mark or object that cannot be read leaves done unchanged, so an unwritten copy keeps its
    // mark for the next call.
    try {
      LMemoryStream named(256);
      named.LoadFromFile(FromOsPath(mark));
      WideString object;
      object.AssignUtf8(reinterpret_cast<const char*>(named.Memory()), static_cast<int32_t>(named.GetSize()));
      if (!done && !FileExists(object)) {
        Log(2, kTransferCopyTag, u"The forwarder's copy a run left unwritten has no object any more: " + object);
        done = true;
      } else if (!done) {
        LMemoryStream stored(1 << 16);
        stored.LoadFromFile(object);
        done = SaveTransferCopy(stored, copy);
        if (done) {
          ++written;
          Log(1, kTransferCopyTag, u"The forwarder's copy a run left unwritten is written now: " + copy);
        }
      }
    }
    LOG_CATCH_ALL(kTransferCopyTag)
    if (done) ClearTransferCopyPending(copy);
  }
  return written;
}
