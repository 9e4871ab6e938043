#include "Strandel/StudyAccount.h"

#include "Strandel/QueueFolder.h"
#include "Strandel/UpQueueData.h"
#include "Strandel/UploadThread.h"
#include "SysUtils/CipherKey.h"
#include "SysUtils/IniFileConfig.h"
#include "Upload/StudiesTaken.h"

namespace {

constexpr char16_t kSection[] = u"account";

struct Text {
  const char16_t* key;
  WideString LAccountInfo::*field;
};
// What a record keeps of the account: all a registration, a report or a row names. Never its
// passwords: a step that needs one takes it from this run's login of the account.
constexpr Text kTexts[] = {
    {u"username", &LAccountInfo::username},     {u"name", &LAccountInfo::name},
    {u"GUID", &LAccountInfo::GUID},             {u"chainid", &LAccountInfo::chainid},
    {u"clinicid", &LAccountInfo::clinicid},     {u"clinicname", &LAccountInfo::clinicname},
    {u"dentalid", &LAccountInfo::dentalid},     {u"doctorid", &LAccountInfo::doctorid},
    {u"doctormobile", &LAccountInfo::doctormobile}, {u"doctorname", &LAccountInfo::doctorname}};

// The key of the account whose folder holds the job: the owner "taken.ini" names in the folder
// without an account, the folder's own name in an account's folder; empty when neither tells.
WideString FolderKeyOf(const LUpQueueData& job, const LUploadThread& thread,
                       const std::map<WideString, WideString>* known = nullptr) {
  const WideString root = thread.GetTempRoot();
  const WideString& folder = job.QueueFolder;
  if (folder == root) {
    std::map<WideString, WideString> read;
    if (!known) read = LStudiesTaken(root).Owners();
    const std::map<WideString, WideString>& owners = known ? *known : read;
    const auto owner = owners.find(job.StudyInstanceUID);
    return owner == owners.end() ? WideString() : owner->second;
  }
  return AccountKeyOfFolder(folder, root);
}

// The job lies in the logged-in account's folder (a job not placed yet will): its account is that
// one. The account read on both sides of the look at the folder, so that a login meanwhile is seen.
bool InCurrentFolder(const LUpQueueData& job, const LUploadThread& thread, LAccountInfo& current) {
  current = thread.LastAccount();
  const bool inside = job.QueueFolder.empty() || job.QueueFolder == GetQueueFolder();
  return inside && thread.LastAccount().FolderKey() == current.FolderKey();
}

}  // namespace

WideString AccountKeyOfFolder(const WideString& folder, const WideString& root) {
  if (folder.size() < root.size() + 2 || folder.compare(0, root.size(), root) != 0 || folder.back() != u'/')
    return WideString();
  const WideString name(folder.substr(root.size(), folder.size() - root.size() - 1));
  return name.find(u'/') == WideString::npos ? name : WideString();
}

void WriteStudyAccount(LIniFileConfig& ini, const LAccountInfo& account, const LCipherKey& cipher) {
  if (account.FolderKey().empty()) return;
  const auto write = [&](const char16_t* key, const WideString& value) {
    ini.WriteString(kSection, key, WideString(cipher.StringEncrypt(AnsiString(value))));
  };
  write(u"clinic", account.isSaas ? u"1" : u"0");
  for (const Text& text : kTexts) write(text.key, account.*text.field);
  write(u"accounttype", WideString(account.accounttype));
}

LAccountInfo ReadStudyAccount(LIniFileConfig& ini, const LCipherKey& cipher) {
  LAccountInfo account;
  const auto read = [&](const char16_t* key) {
    return WideString(cipher.StringDecrypt(AnsiString(ini.ReadString(kSection, key, u""))));
  };
  account.isSaas = read(u"clinic") == u"1";
  for (const Text& text : kTexts) account.*text.field = read(text.key);
  const WideString type = read(u"accounttype");
  if (!type.empty()) account.accounttype = type.ToInt();
  return account;
}

WideString AccountWaitText(const WideString& name) {
  return name.empty() ? WideString(u"等待登录后上传") : u"等待 " + name + u" 登录后上传";
}

bool RecordedAccountOf(const LUploadThread& thread, const WideString& key, LAccountInfo& account) {
  const std::optional<LAccountInfo> login = thread.LoginOf(key);
  if (!login) return false;
  account = *login;
  account.password.clear();
  account.saaspassword.clear();
  return true;
}

WideString StudyAccountKey(const LUpQueueData& job, const LUploadThread& thread,
                           const std::map<WideString, WideString>* owners) {
  if (!job.Account.FolderKey().empty()) return job.Account.FolderKey();
  return FolderKeyOf(job, thread, owners);
}

bool StudyAccountOf(const LUpQueueData& job, const LUploadThread& thread, LAccountInfo& account, WideString* awaited) {
  const LAccountInfo& recorded = job.Account;
  if (recorded.FolderKey().empty()) {
    if (InCurrentFolder(job, thread, account)) return true;
    const WideString key = FolderKeyOf(job, thread);
    // Nothing tells another account's: as before records named theirs.
    if (key.empty()) {
      account = thread.LastAccount();
      return true;
    }
    if (const std::optional<LAccountInfo> login = thread.LoginOf(key)) {
      account = *login;
      return true;
    }
    if (awaited) *awaited = key;
    return false;
  }
  account = recorded;
  if (const std::optional<LAccountInfo> login = thread.LoginOf(recorded.FolderKey())) {
    account.password = login->password;
    account.saaspassword = login->saaspassword;
    return true;
  }
  // A registration under any other account needs nothing a login gives.
  if (!recorded.isSaas) return true;
  if (awaited) *awaited = recorded.ShownName();
  return false;
}

bool TakeFolderAccount(LUpQueueData& job, const LUploadThread& thread) {
  if (!job.Account.FolderKey().empty()) return false;
  LAccountInfo current;
  const WideString key = InCurrentFolder(job, thread, current) ? current.FolderKey() : FolderKeyOf(job, thread);
  return !key.empty() && RecordedAccountOf(thread, key, job.Account);
}
