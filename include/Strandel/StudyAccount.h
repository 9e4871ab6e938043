// The account a study belongs to: the one that took it (logged in when it was received, or the
// first account to take it from the folder without an account, which that folder's "taken.ini"
// names). The study's record keeps it, decided once ([account] of "_data.ini", enciphered under the
// study's UID as its store account is; no password of it is kept), and each step of the study (its
// upload, its registrations and final report, the list it belongs to, its settle) reads it there:
// a later login of another account changes nothing of it.
#pragma once

#include <map>

#include "Strandel/AccountInfo.h"
#include "SysUtils/Strings.h"

class LCipherKey;
class LIniFileConfig;
class LUpQueueData;
class LUploadThread;

// The folder key of an account's folder: its name, for a folder one level below the folder
// without an account (root); empty for any other folder.
WideString AccountKeyOfFolder(const WideString& folder, const WideString& root);

// [account] of a job's record: written when the account is known, nothing otherwise.
void WriteStudyAccount(LIniFileConfig& ini, const LAccountInfo& account, const LCipherKey& cipher);
// The account [account] holds; the start state (no folder key) when it holds none.
LAccountInfo ReadStudyAccount(LIniFileConfig& ini, const LCipherKey& cipher);

// The folder key of the job's account: its record's, else (a record written before records kept
// it, or a study of the folder without an account) the account's whose folder of the thread holds
// it, for the folder without an account the owner its "taken.ini" names (owners: that file's
// owners, when the caller read them already). Empty when no account has it yet.
WideString StudyAccountKey(const LUpQueueData& job, const LUploadThread& thread,
                           const std::map<WideString, WideString>* owners = nullptr);

// What a step of the job uses of its account: the account its record keeps (or its folder's, see
// StudyAccountKey), with what only a login of it gives (the clinic password) from this run's login
// of that account (the thread's). A record that names none in the logged-in account's folder, or
// whose folder tells no account, is the logged-in account's.
// False while the step needs a login of the account that this run has not had (a clinic account's
// registration its password): the job waits for that login, and awaited (when given) names it.
bool StudyAccountOf(const LUpQueueData& job, const LUploadThread& thread, LAccountInfo& account,
                    WideString* awaited = nullptr);

// What the row of a job that waits for its account's login says: "等待 <name> 登录后上传".
WideString AccountWaitText(const WideString& name);

// The account as a study's record keeps it (without its passwords), of this run's login under the
// folder key; false when this run had no login of that key.
bool RecordedAccountOf(const LUploadThread& thread, const WideString& key, LAccountInfo& account);

// The account a job of the folder without an account, or an older record, is given when it starts:
// its folder's account, from this run's login of it (no password kept), so that its record names
// it from its next save on. False (the job unchanged) when it names one already or none is known.
bool TakeFolderAccount(LUpQueueData& job, const LUploadThread& thread);
