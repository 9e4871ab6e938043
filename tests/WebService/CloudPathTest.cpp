/*
 * Checks the checksum behind cloud keys and the mapping from a local path and store type to a key,
 * using fixed expected values.
 */
#include "WebService/CloudPath.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(CloudPathTest, Crc32IsTheStandardOne) {
  const char* check = "123456789";
  // CBF43926 is the published check value of CRC-32 for these nine digits.
  EXPECT_EQ(CloudPathCrc32(check, std::strlen(check)), 0xCBF43926u);
  EXPECT_EQ(CloudPathCrc32("", 0), 0u);
}

TEST(CloudPathTest, KeysOfTheDocumentedPaths) {
  const struct {
    const char16_t* type;
    const char16_t* path;
    const char16_t* key;
  } cases[] = {
      {u"", u"abc", u"33/49/0/43/abc"},
      {u"OSS", u"abc/def.dcm", u"33/49/0/43/abc/def.dcm"},
      {u"AWSS3", u"1.2.3\\4.5\\6.7.dcm", u"49/1/39/48/1.2.3/4.5/6.7.dcm"},
      {u"S3-minio", u"C:\\data\\x.dcm", u"10/56/81/2/x.dcm"},
      {u"", u"a", u"57/3/97/97/a"},
      {u"", u"OSS_TEMP_DIR/a.bin", u"OSS_TEMP_DIR/a.bin"},
      {u"", u"OSS_TEMP_DIR\\a.bin", u"OSS_TEMP_DIR/a.bin"},
      {u"", u"/x.dcm", u"0/0/0/0//x.dcm"},
      // The temporary folder is recognised in its exact spelling only (key from the Python check).
      {u"", u"oss_temp_dir/a.bin", u"63/53/66/85/oss_temp_dir/a.bin"},
      {u"debug", u"a\\b/c.dcm", u"a\\b/c.dcm"},
      {u"DEBUG", u"C:\\x.dcm", u"C:\\x.dcm"},
  };
  // The numbers depend on the leading folder, so abc and abc/def.dcm both get 33/49/0/43. The
  // debug type, in either case, returns the path untouched, backslashes included.
  for (const auto& c : cases) EXPECT_EQ(GetCloudPath(c.path, c.type), WideString(c.key)) << WideString(c.path).ToUtf8();
}

// Only the parts after the first folder differ here.
TEST(CloudPathTest, FilesOfOneStudyShareTheirPrefix) {
  const WideString a = GetCloudPath(u"1.2.840.1/1.2.840.2/1.dcm", u"");
  const WideString b = GetCloudPath(u"1.2.840.1/1.2.840.3/2.dcm", u"");
  EXPECT_EQ(a.substr(0, a.find(u"1.2.840.1")), b.substr(0, b.find(u"1.2.840.1")));
}
