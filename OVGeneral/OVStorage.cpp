/*
 * Reads stored objects by key into a stream, using an account taken from the service
 * configuration. With the development switch on, objects are also kept below the debug folder, and
 * dcm and stl objects are served from there when a copy exists. LocalCopyPath decides whether a
 * key can have such a copy at all.
 */
#include "OVGeneral/OVStorage.h"

#include <filesystem>

#include "SysUtils/Log.h"
#include "SysUtils/MemoryStream.h"
#include "SysUtils/Paths.h"
#include "SysUtils/PrivateFolder.h"
#include "WebService/DebugFolder.h"

namespace {

LObjParam AccountOf(LServiceConfig& config, bool useBucketDCM) {
  // Holding the shared pointer keeps this block alive and unchanged while the configuration may
  // move on to another.
  const std::shared_ptr<const LOSSParam> block = config.GetOSSParam();
  const WideString mode = config.GetMode();
  LObjParam param;
  param.Bucket = useBucketDCM ? block->BucketDCM : block->BucketSTL;
  param.Domain = mode == u"CBCT" || mode == u"ROBOT" ? block->Public : block->Domain;
  param.AccessKey = block->AccessKey;
  param.AccessSecret = block->AccessSecret;
  param.ObjType = block->OSSType;
  return param;
}

// "dcm" for "x.dcm" and for "x.dcm.z".
WideString Extension(const WideString& key) {
  std::vector<WideString> parts;
  key.LowerCase().Split(parts, u'.');
  if (parts.size() < 2) return {};
  if (parts.back() == u"z" && parts.size() >= 3) return parts[parts.size() - 2];
  return parts.back();
}

}  // namespace

LOVStorage::LOVStorage(bool useBucketDCM) : LOVStorage(useBucketDCM, LServiceConfig::GetInstance()) {}

// The account is read once, here; this object does not follow a later change of the configuration.
LOVStorage::LOVStorage(bool useBucketDCM, LServiceConfig& config)
    : config_(config), param_(LObjStorageParam::Create(AccountOf(config, useBucketDCM))) {}

// Drops the first four parts of the key: "a/b/c/d/e/f.dcm" becomes <debug folder>/e/f.dcm. A key
// of four parts or fewer has no local copy.
std::optional<WideString> LOVStorage::LocalCopyPath(const WideString& key) {
  std::vector<WideString> parts;
  key.Split(parts, u'/');
  if (parts.size() <= 4) return std::nullopt;
  WideString path = GetDebugFolder();
  for (size_t i = 4; i < parts.size(); ++i) {
    const WideString& part = parts[i];
    // Such parts could lead out of the debug folder, so one of them rules out the whole path.
    if (part.empty() || part == u"." || part == u".." || part.find_first_of(u"\\:") != WideString::npos)
      return std::nullopt;
    path += u"/" + part;
  }
  return path;
}

bool LOVStorage::GetStream(const WideString& key, LStream* stream, LObjProgressNotifyEvent* progress) {
  if (stream == nullptr) return false;
  const WideString mode = config_.GetMode().UpperCase();
  const bool develop = config_.IsDevelop();
  const WideString ext = Extension(key);
  const std::optional<WideString> local = develop ? LocalCopyPath(key) : std::nullopt;

  // Objects of other kinds are fetched each time, though they are saved below as well.
  if (local && (ext == u"dcm" || ext == u"stl")) {
    ForcePrivateDirectories(ExtractFileDir(*local));
    if (::FileExists(*local)) {
      LMemoryStream copy;
      copy.LoadFromFile(*local);
      // Emptied first, so that no tail of longer, older content stays behind the copy.
      stream->SetPosition(0);
      stream->SetSize(0);
      copy.SetPosition(0);
      stream->CopyFrom(copy, 0);
      stream->SetPosition(0);
      Log(0, u"LOVStorage::GetStream", u"Debug Load local file:" + *local);
      return true;
    }
  }
  if (!param_->GetStream(key, stream, progress)) return false;
  // DEBUG mode uses local copies but adds none.
  if (local && mode != u"DEBUG") {
    // The object has already been read, so a failure to save the copy is only logged.
    try {
      ForcePrivateDirectories(ExtractFileDir(*local));
      LMemoryStream copy;
      copy.CopyFrom(*stream, 0);
      copy.SetPosition(0);
      copy.SaveToFile(*local);
      std::error_code ignored;
      std::filesystem::permissions(ToOsPath(*local),
                                   std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, ignored);
      Log(0, u"LOVStorage::GetStream", u"DEVELOP SaveFile:" + *local);
    }
    LOG_CATCH_ALL(u"LOVStorage::GetStream")
  }
  // Saving the copy moves the position; the caller gets the stream at its start.
  stream->SetPosition(0);
  return true;
}
