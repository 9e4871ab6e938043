// The path rules a task file of the watcher passes before the device monitor acts on it: task
// files come from outside, so what they name must lie in the device folder.
#pragma once

#include "SysUtils/Strings.h"

class LIniFileConfig;

enum class TaskVerdict {
  kFile,                // mode 1: one changed file below the device folder
  kFolder,              // a changed folder below the device folder
  kDeviceFolderItself,  // the watcher writes none for it; one would be read for ever
  kOutside,             // names something outside the device folder
};

// What task asks for, judged against deviceFolder (canonical); the file or folder it names in
// target.
TaskVerdict CheckTask(LIniFileConfig& task, const WideString& deviceFolder, WideString& target);
