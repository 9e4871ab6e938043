// Path names, the module path and folder helpers. Paths are wide text; both "\" and "/" count as
// separators when a path is taken apart, and "/" is the separator these functions add.
#pragma once

#include "SysUtils/Strings.h"

// Folder of the module (shared library or program) holding this code, joined with the file name
// of the running program. Callers take ExtractFileDir of it as the module folder and its file name
// as the program name. Computed once per process.
WideString GetModulePath();

// Text before the last separator; a trailing separator is skipped first ("a/b/" and "a/b.txt" both
// give "a"). Empty when there is no separator.
WideString ExtractFileDir(WideString path);
// The path with trailing blanks removed and a "/" appended unless it already ends with a
// separator; empty for an empty or all-blank path.
WideString IncludeTrailingBackslash(WideString path);
// Text after the last separator; the whole path when there is none.
WideString ExtractFileName(WideString path);
// Text up to and including the first ":"; empty when there is none.
WideString ExtractFileDrive(WideString path);
// Text after the last "." of the file name, without the dot; empty when the name has none.
WideString ExtractFileExt(WideString path);
// ExtractFileExt in lower case, for comparing file types ("DCM" and "dcm" are one type).
WideString ExtractLowerFileExt(WideString path);
// The path with the file name's extension (from its last ".") replaced by extension, which brings
// its own dot; without a "." in the name the extension is appended.
WideString ChangeFileExt(WideString path, WideString extension);

// True when an entry matches the path: a file, a folder, or a wildcard ('*', '?') match in the
// last component. False for an empty (or all-blank) path.
bool FileExists(WideString path);
// True when the path names a regular file (a link to one included): what a reader of outside files
// may open. A FIFO or a device would block the open or the reads, or never end.
bool IsRegularFile(WideString path);
// True when the path names a folder. False for an empty (or all-blank) path.
bool DirectoryExists(WideString path);
// Creates the folder and every missing parent. False (and a log record) when a folder cannot be
// created, and for a path without any separator.
bool ForceDirectories(WideString path);

// The path as the operating system takes it: UTF-8, every "\" turned into "/". For the code that
// opens files and folders. The units U+DC80..U+DCFF that FromOsPath makes of bytes become those
// bytes again.
std::string ToOsPath(const WideString& path);
// A path the operating system gave (UTF-8) as wide text. Bytes that are not UTF-8 (a GBK folder
// name) are kept, each as one unit U+DC80..U+DCFF, so the text opens the same file again.
WideString FromOsPath(const std::string& path);
