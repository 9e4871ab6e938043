// LTaskWriter: writes the task files that hand one change of the watched folder to the device
// monitor: "<task folder>/<relative path, separators as '_'>.ini", an INI file in UTF-16 with the
// section "task" and the keys "time", "mode" and "file" (file tasks) or "path" (folder tasks).
#pragma once

#include "SysUtils/Strings.h"

class LTaskWriter {
 public:
  // taskFolder and watchFolder end with a separator.
  LTaskWriter(WideString taskFolder, WideString watchFolder);

  // A task for the changed file relativeFile. Nothing for an empty name.
  void SetFileTask(const WideString& relativeFile);
  // A task for the folder relativeFolder that holds changed files. Nothing for an empty name.
  void SetTask(const WideString& relativeFolder);

  // The task file for an item: normally the flattened relative path + ".ini". A hash of the
  // relative path goes before ".ini" when that file already stands for another item (a_b/c and
  // a/b_c flatten alike) or when the name would be longer than a file name may be.
  WideString TaskFilePath(const WideString& relative, const WideString& key, const WideString& value) const;

 private:
  void Write(const WideString& relative, bool fileTask, const char16_t* tag);

  WideString taskFolder_;
  WideString watchFolder_;
};
