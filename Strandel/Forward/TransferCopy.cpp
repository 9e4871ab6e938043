#include "Strandel/TransferCopy.h"

#include "SysUtils/AtomicFile.h"
#include "SysUtils/Log.h"
#include "SysUtils/Paths.h"
#include "SysUtils/Stream.h"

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
