// One object download through the system's store clients, for bench/object_get_bench.sh, which
// times each run and reads its peak memory from outside:
//   object_get_bench oss-file KEY PATH   LOSSClient::GetFile into PATH
//   object_get_bench oss-stream KEY      LOSSClient::GetStream into a stream that keeps nothing
//   object_get_bench s3-stream KEY       LAWSS3Client::GetStream into a stream that keeps nothing
// The OSS account and the fake's address come from OSS_* (tests/peers/oss_peer.sh), the S3 one
// from S3_ENDPOINT (s3rver, keys S3RVER). Exit status 0 when the whole object arrived.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "../tests/common/CountingStream.h"
#include "WebService/AWSS3Client.h"
#include "WebService/HttpClient.h"
#include "WebService/OSSClient.h"

namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: object_get_bench oss-file KEY PATH | oss-stream KEY | s3-stream KEY\n");
    return 2;
  }
  const std::string what = argv[1];
  CountingStream discard;  // keeps no byte
  bool ok = false;
  if (what == "s3-stream") {
    LAWSS3Client client(AnsiString(Env("S3_ENDPOINT")), "dicom-test", "S3RVER", "S3RVER");
    ok = client.GetStream(WideString(AnsiString(argv[2])), &discard, nullptr);
  } else {
    LHttpClient::SetCaFile(Env("OSS_CA"));
    LHttpClient::SetConnectTo(Env("OSS_BUCKET") + "." + Env("OSS_DOMAIN") + ":443:127.0.0.1:" + Env("OSS_PORT"));
    LOSSClient client(Env("OSS_DOMAIN"), Env("OSS_BUCKET"), Env("OSS_KEY_ID"), Env("OSS_SECRET"));
    if (what == "oss-file" && argc == 4) ok = client.GetFile(WideString(AnsiString(argv[2])), WideString(AnsiString(argv[3])), nullptr);
    if (what == "oss-stream") ok = client.GetStream(WideString(AnsiString(argv[2])), &discard, nullptr);
  }
  if (ok && what != "oss-file") std::printf("%llu\n", static_cast<unsigned long long>(discard.GetSize()));
  return ok ? 0 : 1;
}
