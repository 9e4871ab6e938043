// Folders that hold what only this user may read (task lists, spilled data, recordings).
#pragma once

#include "SysUtils/Strings.h"

// Creates the folder and its missing parents, each flushed into its parent folder
// (ForceDurableDirectories), and makes the folder itself accessible to its owner only (0700).
// False, with a log record, when it cannot.
bool ForcePrivateDirectories(const WideString& path);

// A new folder only this user can enter, "<parent>/<prefix>XXXXXX" with a random end. Empty (with
// a log record) when it cannot be made.
WideString CreatePrivateFolderIn(const WideString& parent, const WideString& prefix);
// Copies the file to a new path that only this user may read, write or run (0700), and checks
// that the copy holds the same bytes. False (with a log record) on any failure.
bool CopyFilePrivate(const WideString& from, const WideString& to);
