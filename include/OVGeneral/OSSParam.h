// LOSSParam: the cloud-storage parameter block that the server configuration caches (Needed,
// GetOSSParam, ResetOSS of LServiceConfig). Blocks are immutable once cached and handed out
// shared, so a reload never frees a block that a caller still reads.
#pragma once

#include "SysUtils/Strings.h"

struct LOSSParam {
  WideString AccessKey;
  WideString AccessSecret;
  WideString BucketSTL;
  WideString BucketDCM;
  WideString Domain;
  WideString Public;
  WideString OSSType;

  // None of the six account fields is empty.
  bool Complete() const {
    return !AccessKey.empty() && !AccessSecret.empty() && !BucketSTL.empty() && !BucketDCM.empty() && !Domain.empty() &&
           !Public.empty();
  }
};
