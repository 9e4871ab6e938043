// The device monitor's record of since when the watcher it started owes changes (kWatcherStartFile
// in the task folder), on the disk before the watcher runs. The watcher removes it when it ends
// owing nothing; a Start that finds it knows that the last watcher did not end so, even when a
// power cut took that watcher's mark.
#pragma once

#include <chrono>
#include <optional>

#include "SysUtils/Strings.h"

// Writes the record (file and name flushed); false, with the reason, when the disk refuses it: a
// record left from before then stays, and it names an earlier time.
bool RecordWatcherStart(const WideString& taskFolder, std::chrono::system_clock::time_point owedSince,
                        WideString& reason);
// The time the record names; none without a record, or one that holds no time the clock can hold.
std::optional<std::chrono::system_clock::time_point> RecordedWatcherStart(const WideString& taskFolder);
