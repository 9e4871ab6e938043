// Writes that are on the device when they are reported done, for records that a peer is told are
// safe: a power loss after a true result loses neither the data nor the folder entry naming it.
#pragma once

#include "SysUtils/Strings.h"

// Appends text to the file (created when missing) in one write; with flushToDevice the file and,
// when it was created, its folder are flushed too. A previous last line cut short by a crash is
// ended first, so the text starts a line of its own. On failure (full or unwritable disk) the file
// is cut back to its old length, error receives the errno value and the result is false.
bool AppendWhole(const WideString& path, const AnsiString& text, bool flushToDevice, int& error);

// Flushes the folder's entries (names created, renamed or removed in it) to the device.
bool SyncFolder(const WideString& folder, int& error);

// Flushes the file's data (and what is needed to read it back: its size, its blocks) to the
// device; its name is its folder's (SyncFolder). A file removed since is nothing to flush: true.
bool SyncFileData(const WideString& path, int& error);

// Creates the folder and its missing parents, each flushed into the folder that holds it before
// this returns, so that what is then written and flushed inside is found after a power loss. A
// folder that was already there has its own entry flushed once per process too (it may have been
// made by a run that ended before the flush). Calls are serialised: a folder another thread is
// making is flushed before this one sees it. False, with a log record, when a folder could not be
// made or flushed.
bool ForceDurableDirectories(const WideString& path);
