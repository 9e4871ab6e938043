// The aborts of the uploads in parts whose job went for good (removed from the list, merged into
// another record, dropped with its age) or ended stored: the job's kept uploads (LKeptUploads) and
// the aborts it still had waiting leave with it, so that their parts do not lie on the store for
// ever.
//
// Handing them over sends nothing: the list does it on the host's window thread, which never waits
// on the network, and the queue at the end of a job. The aborts are noted in memory, each with its
// job's account, and in "<queue folder>partaborts.ini" (written before the job's record goes or
// is written without them); the upload thread sends them while it is idle (it looks once a
// second) and drops those the store took or no longer knows. Beside them wait the listings of the
// uploads of a stored object's key that the store did not answer when the object was stored (an
// upload whose start's answer was lost is known to the store alone): once the store lists them,
// each upload of that key still begun is left over and waits for its abort. While the store does
// not answer they wait, tried again after a pause that grows from kFirstPauseMs to
// kLongestPauseMs, and across a restart: the reload of the list reads the file back. A listing the
// store refuses outright (the keys lack the right to list) is dropped, logged. The file holds
// no key:
//   [aborts]   <n>=<upload id>|<object key, store domain, bucket and type, enciphered under the id>
//   [listings] <n>=<object key, store domain, bucket and type, enciphered under "listing">
// Once a run has written the file whole (plain text, the listings last), each listing noted is
// appended as a line of its own, flushed to the device, so that noting many costs time in
// proportion to their number; aborts handed over, and the entries a round of sending settled,
// write the file anew. Each entry is enciphered once, and read back in time in proportion to the
// number of entries; an earlier version's UTF-16 file reads the same.
// An abort read back takes the keys of the queue's account when that names the same store; one of
// a store that is no longer the account's cannot be sent and is dropped (logged).
#pragma once

#include <cstddef>
#include <cstdint>

#include "SysUtils/Strings.h"

class LObjClient;
class LObjParam;
class LUpQueueData;

inline constexpr char16_t kPartAbortsFile[] = u"partaborts.ini";
inline constexpr int64_t kFirstPauseMs = 30000;
inline constexpr int64_t kLongestPauseMs = 30 * 60000;

// Takes the job's kept uploads and waiting aborts for sending (the job keeps none after), leaving
// out the uploads that successor, a record that takes the job's place and its record files, keeps
// itself. Nothing goes over the network.
void HandOverKeptUploads(LUpQueueData& job, const LUpQueueData* successor = nullptr);
// Notes (in memory and in the file, at once) that the store's uploads in parts of key, a stored
// object's, are to be listed and aborted; the account's keys are kept in memory only. failed is
// the client whose listing the store did not answer: one it refused outright (403, keys that may
// write objects but not list the uploads begun) is refused again whenever it is asked, and is
// dropped instead, with a level-2 line that names the right the keys lack.
void ListUploadsLater(const AnsiString& key, const LObjParam& account, LObjClient& failed);
// Adds the aborts and listings written in the file at path (the reload at start) to those waiting.
void LoadPartAborts(const WideString& path);
// Sends the waiting aborts and listings when their time has come (the upload thread, idle); false when it was
// not time, or nothing waited.
bool SendDuePartAborts();
// The aborts and listings not sent yet.
size_t PartAbortsWaiting();
// Forgets every waiting abort and listing and their pause, leaving the files alone (tests).
void ForgetPartAborts();
