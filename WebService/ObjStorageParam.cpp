/*
 * Holds checked storage settings and forwards object operations to the client that fits their
 * type. Create validates and copies the settings; the first operation makes the client through
 * GetClient, and later ones reuse it. Once it exists, a changed ObjType no longer selects another
 * backend.
 */
#include "WebService/ObjStorageParam.h"

#include <stdexcept>

#include "SysUtils/Log.h"
#include "WebService/AWSS3Client.h"
#include "WebService/CloudPath.h"
#include "WebService/DebugClient.h"

// Case does not matter: "s3-eu" selects S3. Every unrecognised type, the empty one included,
// counts as OSS.
LObjBackend ObjBackendOfType(const WideString& objType) {
  const WideString type = objType.UpperCase();
  if (type == u"AWSS3" || type.Left(3) == u"S3-") return LObjBackend::S3;
  if (type == u"DEBUG") return LObjBackend::Debug;
  return LObjBackend::OSS;
}

// Throws on the first missing setting; the debug client is made without an account, so its type is
// exempt.
std::unique_ptr<LObjStorageParam> LObjStorageParam::Create(const LObjParam& source) {
  if (source.ObjType.UpperCase() != u"DEBUG") {
    if (source.AccessKey.empty()) throw std::invalid_argument("AccessKey == NULL");
    if (source.AccessSecret.empty()) throw std::invalid_argument("AccessSecret == NULL");
    if (source.Bucket.empty()) throw std::invalid_argument("Bucket == NULL");
    if (source.Domain.empty()) throw std::invalid_argument("Domain == NULL");
  }
  std::unique_ptr<LObjStorageParam> record(new LObjStorageParam());
  // Assigns only the settings part of the record; client_ stays empty until GetClient.
  static_cast<LObjParam&>(*record) = source;
  if (!record->LocalPath.empty()) {
    record->LocalPath = record->LocalPath.TrimRight();
    // Either separator counts as an ending: "D:\data" becomes "D:\data/", and "D:\data\" stays as
    // it is.
    if (record->LocalPath.back() != u'/' && record->LocalPath.back() != u'\\') record->LocalPath += u'/';
  }
  return record;
}

// The client goes before the texts it was made from.
LObjStorageParam::~LObjStorageParam() { client_.reset(); }

// The record keeps ownership of the returned client. For the OSS type the result is null, and each
// call logs again.
LObjClient* LObjStorageParam::GetClient() {
  if (client_) return client_.get();
  switch (ObjBackendOfType(ObjType)) {
    case LObjBackend::S3:
      client_ = std::make_unique<LAWSS3Client>(AnsiString(Domain), AnsiString(Bucket), AnsiString(AccessKey),
                                               AnsiString(AccessSecret));
      break;
    case LObjBackend::Debug:
      client_ = std::make_unique<LDebugClient>();
      break;
    case LObjBackend::OSS:
      // The OSS client is built apart; until it is part of the library the choice fails clearly.
      Log(2, u"LObjStorageParam::GetClient", u"OSS client not available in this build, ObjType:" + ObjType);
      break;
  }
  return client_.get();
}

// Without a client the operation reports false, as do the two below.
bool LObjStorageParam::PutStream(const WideString& key, LStream* stream, LObjProgressNotifyEvent* progress) {
  LObjClient* client = GetClient();
  return client && client->PutStream(key, stream, progress);
}

bool LObjStorageParam::GetStream(const WideString& key, LStream* stream, LObjProgressNotifyEvent* progress) {
  LObjClient* client = GetClient();
  return client && client->GetStream(key, stream, progress);
}

bool LObjStorageParam::FileExists(const WideString& key) {
  LObjClient* client = GetClient();
  return client && client->FileExists(key);
}

// The leading "::" reaches the free function, which the member of the same name hides.
WideString LObjStorageParam::GetCloudPath(const WideString& path) const { return ::GetCloudPath(path, ObjType); }
