// LOVStorage: reads stored objects back with the account of the server configuration. One object
// per download, on its caller's stack. With the development switch on it keeps a local copy of
// every object it reads under the debug folder ("<debug folder>/k5/.../kn" for the key
// k1/.../kn; the four fan-out components are dropped) and serves later reads of DICOM and STL
// objects from that copy. Copies are private files written whole and renamed into place.
#pragma once

#include <memory>
#include <optional>

#include "OVGeneral/ServiceConfig.h"
#include "WebService/ObjStorageParam.h"

class LOVStorage {
 public:
  // The account from the cloud parameters: BucketDCM (or BucketSTL), the Public domain in modes
  // CBCT and ROBOT (else Domain). Throws the account record's exception for an empty field.
  explicit LOVStorage(bool useBucketDCM);
  LOVStorage(bool useBucketDCM, LServiceConfig& config);

  WideString GetCloudPath(const WideString& path) const { return param_->GetCloudPath(path); }
  bool FileExists(const WideString& key) { return param_->FileExists(key); }
  // The client's code of the last operation: after FileExists gave false, 0 means the store
  // answered that the object is not there, anything else that the store could not be asked.
  int32_t ErrorCode() {
    LObjClient* client = param_->GetClient();
    return client ? client->ErrorCode() : 1;
  }
  // Reads the object into the stream and rewinds it.
  bool GetStream(const WideString& key, LStream* stream, LObjProgressNotifyEvent* progress);

  // The local copy's path of a key; nothing for keys of four components or fewer and for keys
  // with ".", "..", empty components, "\" or ":" from the fifth component on.
  static std::optional<WideString> LocalCopyPath(const WideString& key);

 private:
  LServiceConfig& config_;
  std::unique_ptr<LObjStorageParam> param_;
};
