// One object download through the system's store clients, for bench/object_get_bench.sh, which
// times each run and reads its peak memory from outside:
//   object_get_bench oss-file KEY PATH   LOSSClient::GetFile into PATH
//   object_get_bench oss-stream KEY      LOSSClient::GetStream into a stream that keeps nothing
//   object_get_bench s3-stream KEY       LAWSS3Client::GetStream into a stream that keeps nothing
// The OSS account and the fake's address come from OSS_* (tests/peers/oss_peer.sh), the S3 one
// from S3_ENDPOINT (s3rver, keys S3RVER). Exit status 0 when the whole object arrived.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "SysUtils/Stream.h"
#include "WebService/AWSS3Client.h"
#include "WebService/HttpClient.h"
#include "WebService/OSSClient.h"

namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Keeps no byte, only the size.
class DiscardStream : public LStream {
 public:
  uint64_t GetPosition() override { return position_; }
  void SetPosition(uint64_t position) override { position_ = position; }
  uint64_t GetSize() override { return size_; }
  void SetSize(uint64_t size) override { size_ = size; }
  uint32_t Read(void*, uint32_t) override { return 0; }
  uint32_t Write(const void*, uint32_t count) override {
    position_ += count;
    if (position_ > size_) size_ = position_;
    return count;
  }
  int32_t StreamType() override { return kFileStreamType; }

 private:
  uint64_t position_ = 0;
  uint64_t size_ = 0;
};

WideString Wide(const char* text) {
  WideString wide;
  wide.AssignUtf8(text, -1);
  if (!wide.empty() && wide.back() == u'\0') wide.pop_back();
  return wide;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: object_get_bench oss-file KEY PATH | oss-stream KEY | s3-stream KEY\n");
    return 2;
  }
  const std::string what = argv[1];
  DiscardStream discard;
  bool ok = false;
  if (what == "s3-stream") {
    LAWSS3Client client(AnsiString(Env("S3_ENDPOINT")), "dicom-test", "S3RVER", "S3RVER");
    ok = client.GetStream(Wide(argv[2]), &discard, nullptr);
  } else {
    LHttpClient::SetCaFile(Env("OSS_CA"));
    LHttpClient::SetConnectTo(Env("OSS_BUCKET") + "." + Env("OSS_DOMAIN") + ":443:127.0.0.1:" + Env("OSS_PORT"));
    LOSSClient client(Env("OSS_DOMAIN"), Env("OSS_BUCKET"), Env("OSS_KEY_ID"), Env("OSS_SECRET"));
    if (what == "oss-file" && argc == 4) ok = client.GetFile(Wide(argv[2]), Wide(argv[3]), nullptr);
    if (what == "oss-stream") ok = client.GetStream(Wide(argv[2]), &discard, nullptr);
  }
  if (ok && what != "oss-file") std::printf("%llu\n", static_cast<unsigned long long>(discard.GetSize()));
  return ok ? 0 : 1;
}
