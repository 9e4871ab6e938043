// Starting a program from an argument vector: never through a shell, in the caller's folder and
// environment, with no descriptor above standard error inherited.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "SysUtils/Strings.h"

// Starts argv[0] (a path; searched on PATH only when it holds no "/") with the arguments. Returns
// 0 and the child's id, or the system's error code.
int StartProgram(const std::vector<WideString>& argv, uint32_t& pid);
// Reaps the started child in the background once it ends, so that it never stays a zombie; then
// calls ended (when given) on the background thread.
void ReapWhenEnded(uint32_t pid, std::function<void()> ended = {});

// Makes the folder the process's current folder; false when it cannot.
bool SetCurrentFolder(const WideString& folder);
