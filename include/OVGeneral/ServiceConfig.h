// LServiceConfig: the process-wide server settings, read once from "conf/server.ini": the
// operating mode, the development switch and the base URL of the work server. The file is looked
// for under the parent of the module folder (main), then under the module folder (spare); while
// neither exists every Init looks again, and once one was loaded the values stay fixed.
//
// Modes: "OV" and "ROBOT" take the cloud-storage account from the file, "CBCT" and "IS" from the
// web API, "DEBUG" uses the local debug store and replays web answers from files.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

#include "OVGeneral/OSSParam.h"
#include "SysUtils/FileVersion.h"
#include "SysUtils/IniFileConfig.h"
#include "SysUtils/Strings.h"

class LServiceConfig {
 public:
  // The instance of the process (module folder of the library), created and initialised once.
  static LServiceConfig& GetInstance();

  // A configuration of its own over the module folder (the process instance uses the library's).
  explicit LServiceConfig(const WideString& moduleFolder);
  LServiceConfig(const LServiceConfig&) = delete;
  LServiceConfig& operator=(const LServiceConfig&) = delete;

  // Loads the settings file unless already loaded; true when loaded.
  bool Init();
  // [server] Mode upper-cased ("OV" when absent); empty while no file was found.
  WideString GetMode();
  // [server] Develop; false while no file was found. Does not look for the file.
  bool IsDevelop() const { return develop_; }
  // [server] DistributionServer.
  WideString GetDistributionServer();
  // Any [server] value of the loaded file; empty when absent or when no file was found.
  WideString ReadServerValue(const WideString& key);

  // A secret of section [server] (the cloud-storage keys) from the file as it stands now: a plain
  // value, or one stored enciphered as "ENC:" followed by the configuration-value cipher text
  // (block family, mode 0, under the settings-file key of LCipherSettings). An enciphered value
  // that does not decipher gives the empty text and a log record naming the key only. Values are
  // never logged.
  static WideString ReadSecret(LIniFileConfig& settings, const WideString& key);
  static constexpr char16_t kEncipheredPrefix[] = u"ENC:";

  // The cloud-storage parameters. Needed loads a new block unless a complete one (or a DEBUG one)
  // is cached: from the [server] keys in modes OV and ROBOT, from the web API in modes CBCT and
  // IS (the device identity of the SOFTWARE settings file deciphered with the identity key), only
  // the type DEBUG in mode DEBUG. The lock is held for the whole load, web request included.
  // A web answer without the whole account (code 0 or fields missing) is asked again only after a
  // pause of 5 s that doubles with each such answer up to 5 min (time-scaled); meanwhile the block
  // cached stays. A whole answer or ResetOSS ends the pause.
  void Needed();
  // Needed, then the cached block (never null; empty when nothing could be loaded).
  std::shared_ptr<const LOSSParam> GetOSSParam();
  // Drops the cached block; the next GetOSSParam loads again.
  void ResetOSS();
  // Loads the block afresh, as the file stands now (the [server] keys in modes OV and ROBOT, the
  // web API's answer in modes CBCT and IS, asked at once): keys written since the last load are
  // taken without a new login. The cached block stays while the load runs (KnownOSSParam is null
  // then), and stays when the new one is not whole while it was. May wait on the network.
  void RereadOSS();
  // The cached block as it is (empty when none is cached), never loading nor waiting for a load
  // under way: null while a load holds it. For threads that must not wait on the network.
  std::shared_ptr<const LOSSParam> KnownOSSParam();
  // True when the settings file now in place is not the version the cached block was last loaded
  // from (keys written into it while the process runs); false while a load holds the block, so a
  // thread that must not wait asks it: one look at the file, never the network.
  bool AccountFileChanged();

  // The settings file to use, by the main-then-spare rule, logged under the tag; empty when
  // neither exists.
  WideString FindConfigFile(const char16_t* tag) const;
  const WideString& ModuleFolder() const { return moduleFolder_; }
  // The main settings file (conf/ beside the module's folder) and the spare (conf/ inside it).
  WideString MainConfigPath() const;
  WideString SpareConfigPath() const;

 private:
  const WideString moduleFolder_;
  std::mutex initLock_;
  std::atomic<bool> initialised_{false};
  std::atomic<bool> develop_{false};
  WideString mode_;
  WideString distributionServer_;
  LIniFileConfig settings_;
  // The pause after web answers without the whole account (under cloudLock_).
  void NoteWebFetch(bool complete);

  std::recursive_mutex cloudLock_;
  std::shared_ptr<const LOSSParam> cloud_;
  // The version of the settings file the block was last loaded from (under cloudLock_).
  LFileVersion loadedFrom_;
  // The version of the settings file in use now (the main one, else the spare), without a log.
  LFileVersion ConfigFileVersion() const;
  int32_t webFailures_ = 0;
  std::chrono::steady_clock::time_point nextWebFetch_;
};
