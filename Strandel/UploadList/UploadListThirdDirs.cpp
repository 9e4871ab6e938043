// thirdDir.ini: the study folders of the shared folder's third mode that count as imported, each
// with the folder's creation time.
#include "Strandel/SharedFolderListener.h"
#include "Strandel/UploadList.h"
#include "Strandel/UploadThread.h"
#include "SysUtils/IniFileConfig.h"
#include "SysUtils/StringList.h"

namespace {

constexpr char16_t kSection[] = u"dir";

}  // namespace

void LSharedFolderListener::LoadThirdDirs() {
  LIniFileConfig list(list_.Uploader().GetThirdDirIniPath());
  LStringList folders;
  list.ReadSection(kSection, folders);
  for (size_t i = 0; i < folders.Count(); ++i) {
    LDateTime time(list.ReadString(kSection, folders[i], u""), LDateTime::kDateAndTime);
    if (time.IsEmpty() || time.Status() != LDateTime::kValid) time = LDateTime::Today();
    thirdDirs[folders[i]] = ThirdDirState{true, time};
  }
}

// What the file holds stays; the done folders are added.
void LSharedFolderListener::SaveThirdDirs() {
  LIniFileConfig list(list_.Uploader().GetThirdDirIniPath());
  for (const auto& [folder, state] : thirdDirs)
    if (state.done) list.WriteString(kSection, folder, state.time.ToString());
  list.Save();
}
