#include "Strandel/KeptUploadCheck.h"

#include <algorithm>

#include "Strandel/KeptUploads.h"
#include "SysUtils/MemoryStream.h"

bool KeptPartsMatch(const LKeptUpload& upload, LStream& source, LMemoryStream& buffer, int32_t& differing) {
  differing = 0;
  for (size_t n = 0; n < upload.etags.size(); ++n) {
    const int32_t number = static_cast<int32_t>(n + 1);
    const uint64_t offset = n * upload.partSize;
    const uint64_t count = offset < upload.size ? std::min(upload.partSize, upload.size - offset) : 0;
    buffer.SetSize(count);
    source.SetPosition(offset);
    const bool read = count > 0 && stream_util::ReadAll(source, buffer.Memory(), count) == count;
    const AnsiString digest = read ? PartDigest(buffer.Memory(), count) : AnsiString();
    // The store's ETag is compared only where it was the part's digest when sent: a store that
    // gives other ETags (an encrypted bucket's) is judged by the kept digest alone.
    const AnsiString etag = PlainETag(upload.etags[n]);
    const bool etagWasDigest = n < upload.digests.size() && etag == upload.digests[n];
    if (digest.empty() || n >= upload.digests.size() || digest != upload.digests[n] || (etagWasDigest && etag != digest)) {
      differing = number;
      return false;
    }
  }
  return true;
}
