// The cloud-storage parameter block of LServiceConfig: loading by mode and caching.
#include <chrono>
#include <mutex>

#include "CloudParameters.h"
#include "OVGeneral/OVHttpClient.h"
#include "OVGeneral/OVSettings.h"
#include "OVGeneral/ServiceConfig.h"
#include "SysUtils/CipherKey.h"
#include "SysUtils/GrowingPause.h"
#include "SysUtils/JSON.h"
#include "SysUtils/Log.h"
#include "SysUtils/SysConfig.h"
#include "SysUtils/TimeScale.h"

namespace {

constexpr char16_t kServiceConfigCloudTag[] = u"LServiceConfig::Needed";
// A work server that answers without the whole account is asked again only after a pause that
// doubles with each such answer: every upload step wants the account, and asking at each of them
// made hundreds of requests a minute while nothing could change.
constexpr int64_t kFetchPauseMs = 5000;
// Doubling from 5000 ms gives 10000, 20000 and so on, until this ceiling of five minutes holds.
constexpr int64_t kFetchPauseCeilingMs = 300000;

// The modes whose account comes from the work server instead of server.ini.
bool FromWebMode(const WideString& mode) { return mode == u"CBCT" || mode == u"IS"; }

// Missing entries become empty strings, which the caller logs. The two keys go through ReadSecret
// because they may be enciphered in the file.
void FromFile(LIniFileConfig& file, LOSSParam& block) {
  block.AccessKey = LServiceConfig::ReadSecret(file, u"OSSAccessKey");
  block.AccessSecret = LServiceConfig::ReadSecret(file, u"OSSAccessSecret");
  block.BucketSTL = file.ReadString(u"server", u"OSSBucket", u"");
  block.BucketDCM = file.ReadString(u"server", u"OSSBucketCT", u"");
  block.Domain = file.ReadString(u"server", u"OSSDomain", u"");
  block.Public = file.ReadString(u"server", u"OSSPublic", u"");
  block.OSSType = file.ReadString(u"server", u"OSSType", u"");
}

// Asks the work server for the account of this device. On any failure the block stays as it was,
// and the caller sees from its being incomplete that a later try is needed.
void FromWeb(LServiceConfig& config, const WideString& mode, LOSSParam& block) {
  LSysConfig software(LSysConfig::kSoftware);
  const LCipherKey identity(LOVSettings::Instance().IdentityKey(), 0);
  // The device values are stored enciphered under the identity key, so each is deciphered before
  // it is sent.
  const auto device = [&](const char16_t* key) {
    return WideString(identity.Decrypt(AnsiString(software.ReadString(u"device", key, u""))));
  };
  const WideString deviceId = device(u"deviceID");
  LJSON request, answer;
  request["Mode"].SetString(mode);
  // A device without an id gets the account of the default section.
  if (deviceId.empty()) {
    Log(1, kServiceConfigCloudTag, u"deviceID is empty, using default OSS param");
    request["command"].SetString(WideString(u"/getcloudplatformbytype"));
    request["section"].SetString(WideString(u"default"));
  } else {
    request["command"].SetString(WideString(u"/getcloudplatformbydeviceid"));
    request["deviceid"].SetString(deviceId);
  }
  request["userguid"].SetString(device(u"UserGUID"));
  request["dentalID"].SetString(device(u"DentalID"));
  request["clinicid"].SetString(device(u"ClinicID"));

  // Type 0 makes the client use the distribution server of this same configuration.
  LOVHttpClient client(0, config);
  client.Post_Enc(request, answer);  // the answer decides
  if (answer.Get("code").GetInt() != 1) {
    Log(2, kServiceConfigCloudTag, u"error: " + answer.Get("info").GetString());
    return;
  }
  LJSON& list = answer.Get("list");
  ReadCloudParameters(list, block);
}

}  // namespace

// Sets only the fields that the list names, and a later entry of the same name replaces an earlier
// one. osspublic fills both Public and Domain, so an account from the web has one address for
// both.
void ReadCloudParameters(LJSON& list, LOSSParam& block) {
  for (LJSON* entry = &list.First(); !entry->IsEnd(); entry = &entry->Next()) {
    const WideString name = entry->Get("configname").GetString().LowerCase();
    const WideString value = entry->Get("configvalue").GetString();
    if (name == u"ossaccesskey") block.AccessKey = value;
    else if (name == u"ossaccesssecret") block.AccessSecret = value;
    else if (name == u"ossbucket") block.BucketSTL = value;
    else if (name == u"ossbucketct") block.BucketDCM = value;
    else if (name == u"osspublic") block.Public = block.Domain = value;
    else if (name == u"osstype") block.OSSType = value;
  }
}

// Loads the account unless a usable one is already held. After a normal return cloud_ is not null,
// though its block may be empty or incomplete; an incomplete one is read again on the next call,
// subject to the pause for web modes.
void LServiceConfig::Needed() {
  Init();
  // The mutex is recursive because RereadOSS calls this while holding it. It stays held during the
  // web request, so other callers wait for that answer.
  std::lock_guard<std::recursive_mutex> guard(cloudLock_);
  if (cloud_ && (cloud_->OSSType == u"DEBUG" || cloud_->Complete())) return;
  const WideString path = FindConfigFile(kServiceConfigCloudTag);
  if (path.empty()) {
    // An earlier block, even an incomplete one, is kept rather than replaced by an empty one.
    if (!cloud_) cloud_ = std::make_shared<const LOSSParam>();
    return;
  }
  const WideString mode = GetMode();
  // Within the pause the server is left alone and callers get what is there.
  if (FromWebMode(mode) && webFailures_ > 0 && std::chrono::steady_clock::now() < nextWebFetch_) {
    if (!cloud_) cloud_ = std::make_shared<const LOSSParam>();
    return;
  }
  auto block = std::make_shared<LOSSParam>();
  LIniFileConfig file;
  // Noted before the file is read: a change made during the read then shows up as a difference in
  // AccountFileChanged.
  loadedFrom_ = ConfigFileVersion();
  file.LoadFromFile(path);
  // A mode that none of the branches names leaves the block empty.
  if (mode == u"OV" || mode == u"ROBOT") FromFile(file, *block);
  else if (mode == u"DEBUG") block->OSSType = u"DEBUG";
  else if (FromWebMode(mode)) FromWeb(*this, mode, *block);
  if (FromWebMode(mode)) NoteWebFetch(block->Complete());
  Log(1, kServiceConfigCloudTag, u"BucketDCM:" + block->BucketDCM + u",OSSType:" + block->OSSType + u",Oss Domain:" + block->Domain);
  if (mode != u"DEBUG") {
    // Only the names of empty fields are logged, not the values of the others.
    const std::pair<const char16_t*, const WideString*> fields[] = {
        {u"Domain", &block->Domain},       {u"Public", &block->Public},       {u"BucketDCM", &block->BucketDCM},
        {u"BucketSTL", &block->BucketSTL}, {u"AccessKey", &block->AccessKey}, {u"AccessSecret", &block->AccessSecret}};
    for (const auto& [name, value] : fields)
      if (value->empty()) Log(1, u"LServiceConfig", WideString(name) + u" is empty");
  }
  // The block is swapped as a whole and not edited in place, so those who hold the old pointer
  // keep a consistent account.
  cloud_ = std::move(block);
}

// A whole account ends the series of failures; anything less sets the earliest time for the next
// request.
void LServiceConfig::NoteWebFetch(bool complete) {
  if (complete) {
    webFailures_ = 0;
    return;
  }
  // Worked out before the count goes up, so the first failure is reckoned with a count of 0.
  const int64_t pause = ScaledMs(GrowingPauseMs(kFetchPauseMs, kFetchPauseCeilingMs, webFailures_));
  ++webFailures_;
  // Counted from the answer: a slow server does not shorten the pause.
  nextWebFetch_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(pause);
  Log(1, kServiceConfigCloudTag,
      u"The work server gave no whole store account; asked again in " + WideString(static_cast<int32_t>(pause)) +
          u" ms at the earliest (answer " + WideString(webFailures_) + u" without it)");
}

// Does not return null: another thread may reset the account between Needed and this lock, and an
// empty block then stands in.
std::shared_ptr<const LOSSParam> LServiceConfig::GetOSSParam() {
  Needed();
  std::lock_guard<std::recursive_mutex> guard(cloudLock_);
  return cloud_ ? cloud_ : std::make_shared<const LOSSParam>();
}

// Neither loads nor waits, for callers that must not be held up by a web request. Null means the
// lock was busy; an empty block means that no account is loaded.
std::shared_ptr<const LOSSParam> LServiceConfig::KnownOSSParam() {
  std::unique_lock<std::recursive_mutex> guard(cloudLock_, std::try_to_lock);
  if (!guard.owns_lock()) return nullptr;
  return cloud_ ? cloud_ : std::make_shared<const LOSSParam>();
}

// Prefers the main file to the spare, as FindConfigFile does.
LFileVersion LServiceConfig::ConfigFileVersion() const {
  const LFileVersion main = FileVersionOf(MainConfigPath());
  return main.Valid() ? main : FileVersionOf(SpareConfigPath());
}

bool LServiceConfig::AccountFileChanged() {
  std::unique_lock<std::recursive_mutex> guard(cloudLock_, std::try_to_lock);
  // A busy lock, for example during a load, counts as unchanged; the caller can ask again later.
  if (!guard.owns_lock()) return false;
  return !(ConfigFileVersion() == loadedFrom_);
}

// Only forgets the account; the next GetOSSParam loads it.
void LServiceConfig::ResetOSS() {
  try {
    std::lock_guard<std::recursive_mutex> guard(cloudLock_);
    cloud_.reset();
    // A reset follows a change of the device identity: the new one is asked for at once.
    webFailures_ = 0;
  }
  LOG_CATCH_ALL(u"LServiceConfig::ResetOSS")
}

// Loads the account afresh while still holding the old one to fall back on. The lock is held
// throughout, so other threads do not see the gap between the two.
void LServiceConfig::RereadOSS() {
  try {
    std::lock_guard<std::recursive_mutex> guard(cloudLock_);
    const std::shared_ptr<const LOSSParam> kept = cloud_;
    // With the account and the failure count cleared, Needed passes both of its early returns and
    // really reads again.
    cloud_.reset();
    webFailures_ = 0;
    // A complete account stays unless the fresh read gives another complete one, also when the
    // read throws.
    const auto keepComplete = [&] {
      // An incomplete old account is not brought back; whatever the new read gave stays.
      if (kept && kept->Complete() && (!cloud_ || !cloud_->Complete())) cloud_ = kept;
    };
    try {
      Needed();
    } catch (...) {
      // The old account is put back first, then the error goes on to the outer handler, which logs
      // it.
      keepComplete();
      throw;
    }
    keepComplete();
  }
  LOG_CATCH_ALL(u"LServiceConfig::RereadOSS")
}
