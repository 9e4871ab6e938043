#include "DicomSet/ImplementationIdentity.h"

#include <atomic>
#include <mutex>
#include <string>

#include "DicomSet/UIDGenerator.h"
#include "DicomSet/UIDSettings.h"
#include "SysUtils/CipherKey.h"
#include "SysUtils/Log.h"

namespace {

std::mutex g_rootLock;
std::atomic<const char*> g_root{nullptr};
// Owner of the text g_root points into: made once and kept until the process ends, so the pointer
// stays valid for every caller, static destructors included.
const std::string* g_rootText = nullptr;

}  // namespace

const char* GetImplementationClassUIDRoot() {
  if (const char* root = g_root.load(std::memory_order_acquire)) return root;
  std::lock_guard<std::mutex> guard(g_rootLock);
  if (const char* root = g_root.load(std::memory_order_relaxed)) return root;
  const LUIDSettings& settings = LUIDSettings::Instance();
  const AnsiString plain = LCipherKey(settings.RootKeyText()).StringDecrypt(settings.EncipheredRoot());
  if (plain.empty()) return "";
  if (!IsValidUIDRoot(plain)) {
    // The deciphered text is a setting's value, not a secret, but only its shape is needed here.
    Log(2, u"GetImplementationClassUIDRoot",
        WideString().Format("The UID root setting is not a dotted-decimal UID prefix of at most %d characters (%d characters)",
                            static_cast<int32_t>(kMaxUIDRootLength), static_cast<int32_t>(plain.size())));
    return "";
  }
  g_rootText = new std::string(plain);
  g_root.store(g_rootText->c_str(), std::memory_order_release);
  return g_rootText->c_str();
}

const char* GetImplementationVersionName() {
  static const std::string* const name = new std::string(LUIDSettings::Instance().VersionName());
  return name->c_str();
}
