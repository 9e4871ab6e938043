// The check of a kept upload's parts against its source before they are continued: the digests the
// parts were sent with decide; the store's ETag counts only where it was that digest when sent.
#include "Strandel/KeptUploadCheck.h"

#include <gtest/gtest.h>

#include <string>

#include "Strandel/KeptUploads.h"
#include "SysUtils/MemoryStream.h"

namespace {

TEST(KeptUploadCheckTest, ThePartsDigestsDecideAndTheETagOnlyWhereItWasTheDigest) {
  const std::string sent = std::string(2000, 'a') + std::string(1000, 'b');
  const AnsiString first = PartDigest(sent.data(), 2000);
  const AnsiString second = PartDigest(sent.data() + 2000, 1000);
  const AnsiString encrypted = "\"0123456789abcdef0123456789abcdef\"";  // 32 digits, not an MD5 of the part
  struct Case {
    const char* name;
    std::string source;
    AnsiString etag1, etag2;
    int32_t differing;  // 0: continued
  } cases[] = {
      {"plain store, same bytes", sent, "\"" + first + "\"", "\"" + second + "\"", 0},
      {"encrypted store, same bytes", sent, encrypted, "\"opaque-etag\"", 0},
      {"encrypted store, second part changed", std::string(2000, 'a') + std::string(1000, 'c'), encrypted, encrypted, 2},
      {"plain store, first part changed", std::string(2000, 'z') + std::string(1000, 'b'), "\"" + first + "\"",
       "\"" + second + "\"", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LKeptUpload upload{"study/object.dcm", "upload-1", 3000, 2000, {c.etag1, c.etag2}, {first, second}};
    LMemoryStream source, buffer;
    source.Write(c.source.data(), c.source.size());
    int32_t differing = -1;
    EXPECT_EQ(KeptPartsMatch(upload, source, buffer, differing), c.differing == 0);
    EXPECT_EQ(differing, c.differing);
  }
}

}  // namespace
