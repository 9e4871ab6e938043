// Records of the window layer: a window procedure that threw, a message port that could not be
// opened. The window layer is one shared library used by every module of the process, so it has no
// logger of its own; it hands its records to one receiver, by default standard error (ASCII lines).
// ConnectWindowLayerLog (in the foundation library of each module) makes the module's own logger
// that receiver unless another module did so first.
#pragma once

#include <cstdint>

using LWindowLayerLogReceiver = void (*)(int32_t level, const char16_t* tag, const char16_t* text);

// Installs the receiver only while none is installed; true when it did.
bool InstallWindowLayerLog(LWindowLayerLogReceiver receiver);
// Removes the receiver when it is the installed one (a module about to be unloaded).
void RemoveWindowLayerLog(LWindowLayerLogReceiver receiver);
// Hands one record to the receiver.
void WindowLayerLog(int32_t level, const char16_t* tag, const char16_t* text);

// The calling module's logger as receiver (first module wins); later calls do nothing.
void ConnectWindowLayerLog();
