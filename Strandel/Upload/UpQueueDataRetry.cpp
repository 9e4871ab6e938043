// A failed job made ready to be uploaded again.
#include <sys/stat.h>

#include "Strandel/UpQueueData.h"
#include "SysUtils/Paths.h"

namespace {

// A folder in its place, an emptied file or a failed stat counts as no data.
bool FileHasData(const WideString& path) {
  struct stat st {};
  return ::stat(ToOsPath(path).c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

}  // namespace

bool LUpQueueData::FilesPresent() const {
  if (Files.empty()) return false;
  for (size_t i = 0; i < Files.size(); ++i) {
    // Either mark spares an object the disk check; an index past the end of a shorter list counts
    // as unmarked.
    if ((i < FilesStored.size() && FilesStored[i]) || (i < FilesUpState.size() && FilesUpState[i])) continue;
    if (!FileHasData(Files[i])) return false;
  }
  return true;
}

// Resets the outcome fields only; the marks of objects already stored are not touched here.
void LUpQueueData::ReopenForRetry() {
  {
    std::lock_guard<std::mutex> guard(fieldsLock);
    Finish = false;
    RetryCount = 0;
    ErrorInfo.clear();
    state = kWaiting;
  }
  SaveState();
}
