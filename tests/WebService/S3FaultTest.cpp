// The S3 path through a fault-injecting proxy in front of s3rver: run by peer_s3_faults.sh, which
// starts both and sets S3_FAULT_ENDPOINT and S3_FAULT_RULES (the proxy's rules file); skipped when
// they are not set. Waits are shortened by STRANDEL_TIME_SCALE.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "CapturingLogSink.h"
#include "CountingStream.h"
#include "FaultRules.h"
#include "PeakRss.h"
#include "PeerTestSupport.h"
#include "StreamContent.h"
#include "SysUtils/FileStream.h"
#include "SysUtils/MemoryStream.h"
#include "TempFolder.h"
#include "WebService/AWSS3Client.h"
#include "WebService/HttpClient.h"
#include "WebService/ObjStorageParam.h"

namespace {

constexpr const char* kSecret = "Secret-Value-Never-Logged-42";

const char* FaultEndpoint() { return std::getenv("S3_FAULT_ENDPOINT"); }

LAWSS3Client Client(const char* bucket = "dicom-test", const char* keyId = "S3RVER") {
  return LAWSS3Client(FaultEndpoint(), bucket, keyId, kSecret);
}

// The rules of the running test; each set must have been served when the next is set.
FaultRules* current = nullptr;

void Faults(const std::string& json) { current->Set(json); }

std::string Rule(const std::string& id, const std::string& method, const std::string& path, const std::string& action,
                 int times = 1) {
  return FaultRules::Rule(id, method, path, action, times);
}

class S3FaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!FaultEndpoint() || !std::getenv("S3_FAULT_RULES")) GTEST_SKIP() << "run through peer_s3_faults.sh";
    rules_ = std::make_unique<FaultRules>(std::getenv("S3_FAULT_RULES"));
    current = rules_.get();
    Faults("[]");
  }
  void TearDown() override {
    if (!rules_) return;
    Faults("[]");
    current = nullptr;
  }

 private:
  std::unique_ptr<FaultRules> rules_;
};

}  // namespace

// Objects on both sides of the single-request limit, each meeting a 503 on its first upload
// request (the single PUT, or the first part), a 503 on HEAD and on GET, a connection closed in
// the middle of the body and a stall: every transfer ends with the object's exact bytes.
TEST_F(S3FaultTest, TransientFailuresAreRiddenOut) {
  LAWSS3Client client = Client();
  const size_t sizes[] = {(5u << 20) - 1, 5u << 20, (5u << 20) + 1, (16u << 20) + 3};
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    const std::string key = "faults/" + std::to_string(size) + ".bin";
    const std::string bytes = RandomBytes(size, static_cast<unsigned>(size));
    const std::string half = "\"after\":" + std::to_string(size / 2);
    LMemoryStream data, back;
    stream_util::WriteAll(data, bytes.data(), bytes.size());

    // The first upload request meets a 503, the second part (of the objects that have one) a 500.
    Faults("[" + Rule(key + "put", "PUT", key, "\"action\":\"status\",\"status\":503") +
           (size > (8u << 20) ? "," + Rule(key + "part2", "PUT", "partNumber=2", "\"action\":\"status\",\"status\":500") : "") + "]");
    ASSERT_TRUE(client.PutStream(WideString(key.c_str()), &data, nullptr)) << client.ErrorStr();

    Faults("[" + Rule(key + "head", "HEAD", key, "\"action\":\"status\",\"status\":503") + "]");
    EXPECT_TRUE(client.FileExists(WideString(key.c_str())));

    const std::string faults[] = {"\"action\":\"status\",\"status\":503", "\"action\":\"close\"," + half,
                                  "\"action\":\"stall\",\"seconds\":60," + half};
    for (int f = 0; f < 3; ++f) {
      if (f == 2 && size != sizes[0]) continue;  // one stall is enough
      SCOPED_TRACE(faults[f]);
      Faults("[" + Rule(key + "get" + std::to_string(f), "GET", key, faults[f]) + "]");
      back.Clear();
      ASSERT_TRUE(client.GetStream(WideString(key.c_str()), &back, nullptr)) << client.ErrorStr();
      EXPECT_TRUE(Content(back) == bytes);
    }
  }
}

// A store that stays unavailable is not an absent object: only a 404 says "not there".
TEST_F(S3FaultTest, UnavailableIsNotMissing) {
  LAWSS3Client client = Client();
  LMemoryStream data;
  data.Write(AnsiString("present"));
  ASSERT_TRUE(client.PutStream(u"faults/present.bin", &data, nullptr));
  Faults("[" + Rule("down", "HEAD", "present", "\"action\":\"status\",\"status\":503", 100) + "]");
  EXPECT_FALSE(client.FileExists(u"faults/present.bin"));
  EXPECT_EQ(client.ErrorCode(), 1);
  Faults("[]");
  EXPECT_FALSE(client.FileExists(u"faults/never-stored.bin"));
  EXPECT_EQ(client.ErrorCode(), 0);
}

TEST_F(S3FaultTest, FailureLinesSayWhy) {
  LMemoryStream data;
  data.Write(AnsiString("x"));
  const struct {
    const char* bucket;
    const char* keyId;
    std::string faults;
    const char16_t* why;
    int32_t code;
  } cases[] = {
      {"no-such-bucket", "S3RVER", "[]", u"missing bucket", kObjErrorRefused},
      {"dicom-test", "NOBODY", "[]", u"keys refused", kObjErrorRefused},
      {"dicom-test", "S3RVER", "[" + Rule("slow", "PUT", "why", "\"action\":\"stall\",\"seconds\":60", 100) + "]",
       u"time-out", kObjErrorService},
      // S3 sends these refusals as 400 or 301: refused by their code, in one request.
      {"dicom-test", "S3RVER", "[" + Rule("expired", "PUT", "why", "\"action\":\"status\",\"status\":400,\"code\":\"ExpiredToken\"", 100) + "]",
       u"session token expired or invalid", kObjErrorRefused},
      {"dicom-test", "S3RVER", "[" + Rule("region", "PUT", "why", "\"action\":\"status\",\"status\":400,"
                                          "\"code\":\"AuthorizationHeaderMalformed\",\"region\":\"eu-west-1\"", 100) + "]",
       u"wrong region (the bucket is in eu-west-1)", kObjErrorRefused},
      {"dicom-test", "S3RVER", "[" + Rule("moved", "PUT", "why", "\"action\":\"status\",\"status\":301,\"code\":\"PermanentRedirect\","
                                          "\"headers\":{\"x-amz-bucket-region\":\"ap-east-1\"}", 100) + "]",
       u"wrong region (the bucket is in ap-east-1)", kObjErrorRefused},
      {"dicom-test", "S3RVER", "[" + Rule("clock", "PUT", "why", "\"action\":\"status\",\"status\":403,\"code\":\"RequestTimeTooSkewed\"", 100) + "]",
       u"clock wrong", kObjErrorRefused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.faults);
    Faults(c.faults);
    CapturingLogSink log;
    LAWSS3Client client = Client(c.bucket, c.keyId);
    EXPECT_FALSE(client.PutStream(u"faults/why.bin", &data, nullptr));
    EXPECT_TRUE(log.Contains(u"PutStream Fail! S3Path:faults/why.bin (")) << log.Records().size();
    EXPECT_TRUE(log.Contains(c.why));
    // A refused account has a code of its own: trying it again cannot help, unlike an outage.
    EXPECT_EQ(client.ErrorCode(), c.code);
    if (c.code == kObjErrorRefused) { EXPECT_LE(current->Requests({"PUT", "why"}), 1) << current->Log(); }
  }
}

// An object above 2 GiB (made up by the proxy) read into a file, its body cut beyond the 2 GiB
// mark once: the download resumes there, the file holds every byte, and memory stays bounded.
TEST_F(S3FaultTest, ObjectAbove2GiBInBoundedMemory) {
  const int64_t size = (int64_t{1} << 31) + 4099;
  const int64_t cut = (int64_t{1} << 31) + 77;
  const std::string made = "\"action\":\"huge\",\"size\":" + std::to_string(size);
  Faults("[" + Rule("cut", "GET", "huge.bin", made + ",\"cut_at\":" + std::to_string(cut)) + "," +
         Rule("whole", "", "huge.bin", made, 100) + "]");
  TempFolder temp;
  const int64_t before = PeakRssMb();
  LAWSS3Client client = Client();
  ASSERT_TRUE(client.GetFile(u"faults/huge.bin", temp.Wide("huge.bin"), nullptr)) << client.ErrorStr();
  EXPECT_LT(PeakRssMb() - before, 256);
  std::ifstream in(temp.Path("huge.bin"), std::ios::binary);
  in.seekg(0, std::ios::end);
  ASSERT_EQ(static_cast<int64_t>(in.tellg()), size);
  for (int64_t at : {int64_t{0}, cut - 1, cut, cut + 1, int64_t{1} << 31, size - 1}) {
    in.seekg(at);
    EXPECT_EQ(static_cast<unsigned char>(in.get()), at % 251) << at;
  }
}

// A download cut at 1,000,000 bytes whose resumed answer is of another version of the object
// (another ETag, or another total size: a store that ignores If-Match serves what it holds now)
// fails with that reason; it never reports success for bytes of two versions joined.
TEST_F(S3FaultTest, ResumeOnAnotherVersionIsNotJoined) {
  const int64_t size = 3 << 20;
  LAWSS3Client client = Client();
  TempFolder temp;
  for (const auto& c : FaultRules::VersionChanges(size)) {
    SCOPED_TRACE(c.name);
    const std::string id = c.name;
    for (int file = 0; file < 2; ++file) {
      Faults("[" + Rule(id + "-first" + std::to_string(file), "GET", "changing.bin", FaultRules::MadeUp(size, "v1") + ",\"cut_at\":1000000") +
             "," + Rule(id + "-resumed" + std::to_string(file), "GET", "changing.bin", FaultRules::MadeUp(c.size, c.etag)) + "]");
      if (file == 0) {
        LMemoryStream back;
        EXPECT_FALSE(client.GetStream(u"faults/changing.bin", &back, nullptr));
        EXPECT_EQ(back.GetSize(), 0u);
      } else {
        EXPECT_FALSE(client.GetFile(u"faults/changing.bin", temp.Wide("changing.bin"), nullptr));
        EXPECT_FALSE(std::filesystem::exists(temp.Path("changing.bin")));
      }
      // The store's doing, though the transfer library calls the refused answer a write error.
      EXPECT_NE(std::string(client.ErrorStr()).find("the object changed on the store while it was read"), std::string::npos)
          << client.ErrorStr();
      EXPECT_EQ(std::string(client.ErrorStr()).find("local write"), std::string::npos) << client.ErrorStr();
    }
  }
}

// A 20 MiB download broken every 3 MB (more breaks than a request has attempts) completes: only
// attempts that delivered no new byte count against it.
TEST_F(S3FaultTest, ADownloadThatKeepsMovingCompletes) {
  const int64_t size = 20 << 20;
  const std::string made = "\"action\":\"huge\",\"size\":" + std::to_string(size);
  std::string rules = "[";
  for (int cut = 1; cut <= 6; ++cut)
    rules += Rule("moving-cut" + std::to_string(cut), "GET", "moving.bin", made + ",\"cut_at\":" + std::to_string(cut * 3000000)) + ",";
  Faults(rules + Rule("moving-rest", "GET", "moving.bin", made) + "]");
  LAWSS3Client client = Client();
  LMemoryStream back;
  ASSERT_TRUE(client.GetStream(u"faults/moving.bin", &back, nullptr)) << client.ErrorStr();
  ASSERT_EQ(back.GetSize(), static_cast<uint64_t>(size));
  const auto* bytes = static_cast<const unsigned char*>(back.Memory());
  for (int64_t at = 0; at < size; ++at)
    if (bytes[at] != at % 251) FAIL() << "byte " << at;
}

// A multipart upload whose completion the store keeps failing is aborted, whichever way it went up
// (a memory stream through the library's upload, a file part by part): no parts stay behind.
TEST_F(S3FaultTest, FailedCompletionIsAborted) {
  TempFolder temp;
  const std::string bytes = RandomBytes((5u << 20) + 11, 7);
  std::ofstream(temp.Path("source.bin"), std::ios::binary) << bytes;
  LAWSS3Client client = Client();
  for (int file = 0; file < 2; ++file) {
    SCOPED_TRACE(file);
    const std::string key = "faults/complete" + std::to_string(file) + ".bin";
    Faults("[" + Rule("complete" + std::to_string(file), "POST", "uploadId=", "\"action\":\"status\",\"status\":500", 100) + "]");
    LMemoryStream memory;
    stream_util::WriteAll(memory, bytes.data(), bytes.size());
    LFileStream source(temp.Wide("source.bin"), CFile::modeRead | CFile::shareDenyNone);
    EXPECT_FALSE(client.PutStream(WideString(key.c_str()), file ? static_cast<LStream*>(&source) : &memory, nullptr));
    EXPECT_EQ(current->Requests({"DELETE ", key.c_str(), "uploadId=", " pass"}), 1);
    EXPECT_FALSE(client.FileExists(WideString(key.c_str())));
  }
}

// A download that replaces a file keeps the file's permissions; a new file is private.
TEST_F(S3FaultTest, AReplacedFileKeepsItsMode) {
  namespace fs = std::filesystem;
  LAWSS3Client client = Client();
  LMemoryStream data;
  data.Write(AnsiString("mode"));
  ASSERT_TRUE(client.PutStream(u"faults/mode.bin", &data, nullptr)) << client.ErrorStr();
  TempFolder temp;
  for (const fs::perms mode : {fs::perms(0644), fs::perms(0640), fs::perms(0600)}) {
    SCOPED_TRACE(static_cast<int>(mode));
    std::ofstream(temp.Path("target.bin")) << "old";
    fs::permissions(temp.Path("target.bin"), mode);
    ASSERT_TRUE(client.GetFile(u"faults/mode.bin", temp.Wide("target.bin"), nullptr)) << client.ErrorStr();
    EXPECT_EQ(fs::status(temp.Path("target.bin")).permissions(), mode);
    EXPECT_EQ(FileText(temp.Path("target.bin").string()), "mode");
  }
  ASSERT_TRUE(client.GetFile(u"faults/mode.bin", temp.Wide("new.bin"), nullptr)) << client.ErrorStr();
  EXPECT_EQ(fs::status(temp.Path("new.bin")).permissions(), fs::perms(0600));
}

// An object streamed into a target that keeps nothing costs no memory of its size: the client
// holds no copy of it (128 MiB made up by the proxy, cut once on the way).
TEST_F(S3FaultTest, GetStreamHoldsNoCopyOfTheObject) {
  const int64_t size = 128 << 20;
  const std::string made = "\"action\":\"huge\",\"size\":" + std::to_string(size);
  Faults("[" + Rule("stream-cut", "GET", "stream.bin", made + ",\"cut_at\":" + std::to_string(size / 2)) + "," +
         Rule("stream-rest", "GET", "stream.bin", made) + "]");
  LAWSS3Client client = Client();
  CountingStream target;
  const int64_t before = PeakRssMb();
  ASSERT_TRUE(client.GetStream(u"faults/stream.bin", &target, nullptr)) << client.ErrorStr();
  EXPECT_LT(PeakRssMb() - before, 48);
  EXPECT_EQ(target.GetSize(), static_cast<uint64_t>(size));
  EXPECT_EQ(target.Last(), static_cast<char>((size - 1) % 251));
}

// Neither the secret nor a signature reaches a log record, at any level of the library's own log.
TEST_F(S3FaultTest, SecretsStayOutOfEveryLog) {
  TempFolder temp;
  CapturingLogSink log;
  for (int level = 1; level <= 3; ++level) {
    const std::string base = temp.Path("level" + std::to_string(level)).string();
    LAWSS3DLL::Instance().ILogger_SetParam(base.c_str(), level);
    LAWSS3Client client = Client();
    LMemoryStream data, back;
    data.Write(AnsiString("secret check"));
    Faults("[" + Rule("a" + std::to_string(level), "PUT", "secrets", "\"action\":\"status\",\"status\":503") + "]");
    EXPECT_TRUE(client.PutStream(u"faults/secrets.bin", &data, nullptr));
    EXPECT_TRUE(client.GetStream(u"faults/secrets.bin", &back, nullptr));
    EXPECT_FALSE(client.GetWebUrl(WideString(FaultEndpoint()), u"faults/secrets.bin", 60).empty());
    EXPECT_FALSE(Client("dicom-test", "NOBODY").PutStream(u"faults/secrets.bin", &data, nullptr));
    LAWSS3DLL::Instance().ILogger_SetParam("", 0);
    const std::string own = FileText(base + ".Tarnwell.log");
    EXPECT_NE(own.find("PUT faults/secrets.bin"), std::string::npos) << "level " << level;  // the log was written
    for (const char* secret : {kSecret, "Signature=", "X-Amz-Signature"}) {
      EXPECT_EQ(own.find(secret), std::string::npos) << secret << " at level " << level;
      EXPECT_FALSE(log.Contains(WideString(secret))) << secret;
    }
  }
}

// A store whose certificate a private CA issued: refused for TLS reasons until the HTTP client's
// CA file names that CA, which the S3 path then trusts as well (nginx serves the object).
TEST(S3TlsTest, PrivateCaAndTheTlsReason) {
  const char* endpoint = std::getenv("S3_TLS_ENDPOINT");
  if (!endpoint) GTEST_SKIP() << "run through peer_s3_faults.sh";
  LMemoryStream page;
  {
    CapturingLogSink log;
    LAWSS3Client client(endpoint, "dir", "AK", kSecret);
    EXPECT_FALSE(client.GetStream(u"index.html", &page, nullptr));
    EXPECT_TRUE(log.Contains(u": TLS: "));
    EXPECT_EQ(client.ErrorCode(), kObjErrorRefused);
  }
  LHttpClient::SetCaFile(std::getenv("S3_TLS_CA"));
  LAWSS3Client client(endpoint, "dir", "AK", kSecret);
  EXPECT_TRUE(client.GetStream(u"index.html", &page, nullptr)) << client.ErrorStr();
  EXPECT_EQ(Content(page), "<html>index</html>\n");
  LHttpClient::SetCaFile("");
}
