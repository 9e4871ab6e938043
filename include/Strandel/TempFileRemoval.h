// The only ways files of the queue folder are deleted or set aside. A failure is logged with the
// system's text and recorded in "<queue folder>delete.ini" ([delete] or [error], the path as key
// with an empty value) so that the reload of the upload list can try again. The updates of
// "delete.ini" are serialised within the process and written whole (a crash never tears it).
// Both act only on entries inside the queue's folders (IsQueuePath): a path elsewhere, which only
// a forged record could name, is logged and left alone (false, not recorded).
#pragma once

#include "SysUtils/Strings.h"

// True when the file (or an empty folder) is gone or was never there.
bool DeleteTempFile(WideString path);
// DeleteTempFile without the queue-folder check, for the record files a job names itself (the
// study UID made a file-name part, in the folder the job was created in: no outside text chose it,
// and after a login that folder is no longer the current queue folder).
bool DeleteRecordFile(WideString path);
// Moves the file into "<queue folder>error/" under its own name, never replacing a file there.
// True when it was moved or was never there.
bool MoveErrorFile(WideString path);
// Deletes a file that the host named as a job's attachment (a device's own export, deleted after
// the upload when the host asked for it); it may lie anywhere, so only a plain file is deleted,
// never a folder (a link goes itself, not what it points to). True when it is gone or was never there; a failure
// is logged, not recorded.
bool DeleteAttachedFile(WideString path);
// Runs the removals recorded in the "delete.ini" at path again and rewrites it with what is still
// left, entries outside the queue's folders dropped (logged), and the time of the run.
void ReplayDeleteList(const WideString& path);
