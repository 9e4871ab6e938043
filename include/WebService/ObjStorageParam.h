// LObjStorageParam: the object-storage account through which the rest of the system reaches a
// store. It checks the account when it is made, chooses the backend from ObjType, creates the
// client on first use and owns it, and forwards the three operations the system uses. One thread
// at a time uses a record and its client.
#pragma once

#include <memory>

#include "WebService/ObjClient.h"

// The backends, chosen from the upper-cased type: "AWSS3" or "S3-..." S3, "DEBUG" the local debug
// store, anything else (the empty text included) OSS.
enum class LObjBackend { S3, Debug, OSS };
LObjBackend ObjBackendOfType(const WideString& objType);

class LObjStorageParam : public LObjParam {
 public:
  // The validating copy: unless the type is DEBUG, AccessKey, AccessSecret, Bucket and Domain must
  // be set; the first empty one throws std::invalid_argument ("AccessKey == NULL", ...). A
  // LocalPath that is not empty ends with a separator.
  static std::unique_ptr<LObjStorageParam> Create(const LObjParam& source);
  ~LObjStorageParam();
  LObjStorageParam(const LObjStorageParam&) = delete;
  LObjStorageParam& operator=(const LObjStorageParam&) = delete;

  // The client, made on the first call for the type as it stands then; null when the backend
  // cannot be made in this build (logged).
  LObjClient* GetClient();

  bool PutStream(const WideString& key, LStream* stream, LObjProgressNotifyEvent* progress);
  bool GetStream(const WideString& key, LStream* stream, LObjProgressNotifyEvent* progress);
  bool FileExists(const WideString& key);
  // The object key of a path for this record's type (GetCloudPath).
  WideString GetCloudPath(const WideString& path) const;

 private:
  LObjStorageParam() = default;
  std::unique_ptr<LObjClient> client_;
};
