// The OSS client through the fault proxy in front of the OSS fake: run by peer_oss_faults.sh, which
// starts both and sets OSS_FAULT_PORT and OSS_FAULT_RULES (the proxy's rules file); skipped when
// they are not set. Waits are shortened by STRANDEL_TIME_SCALE.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "FaultRules.h"
#include "CountingStream.h"
#include "LoopbackPort.h"
#include "PeakRss.h"
#include "PeerTestSupport.h"
#include "TempFolder.h"
#include "SysUtils/MemoryStream.h"
#include "WebService/HttpClient.h"
#include "WebService/OSSClient.h"

namespace {

class OSSFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Env("OSS_FAULT_PORT").empty()) GTEST_SKIP() << "run through peer_oss_faults.sh";
    host = Env("OSS_BUCKET") + "." + Env("OSS_DOMAIN");
    rules = std::make_unique<FaultRules>(std::string(Env("OSS_FAULT_RULES")));
    rules->Set("[]");
    LHttpClient::SetCaFile(Env("OSS_CA"));
    Route(Env("OSS_FAULT_PORT"));
  }
  void TearDown() override {
    if (!rules) return;
    rules->Set("[]");
    LHttpClient::SetConnectTo("");
    LHttpClient::SetCaFile("");
  }
  // Requests to the store's host go to this port of 127.0.0.1 (for clients made afterwards).
  void Route(const AnsiString& port) { LHttpClient::SetConnectTo(host + ":443:127.0.0.1:" + port); }
  std::unique_ptr<LOSSClient> Client() {
    return std::make_unique<LOSSClient>(Env("OSS_DOMAIN"), Env("OSS_BUCKET"), Env("OSS_KEY_ID"), Env("OSS_SECRET"));
  }
  // An object of size bytes (byte i is i % 251) put on the fake, past the proxy's rules.
  void Seed(const std::string& key, uint64_t size) {
    LHttpClient http("https://" + std::string(host) + "/__fake/seed?key=" + key + "&size=" + std::to_string(size));
    LMemoryStream none;
    ASSERT_FALSE(http.PostStream(WideString(), &none).empty());
  }
  static bool Pattern(LMemoryStream& stream, uint64_t size) {
    if (stream.GetSize() != size) return false;
    const auto* bytes = static_cast<const unsigned char*>(stream.Memory());
    for (uint64_t i = 0; i < size; ++i)
      if (bytes[i] != i % 251) return false;
    return true;
  }
  std::string Status(const std::string& id, const std::string& method, const std::string& path, int status, int times) {
    return FaultRules::Rule(id, method, path, "\"action\":\"status\",\"status\":" + std::to_string(status), times);
  }

  AnsiString host;
  std::unique_ptr<FaultRules> rules;
};

}  // namespace

// Only the store's 404 says that an object is absent (ErrorCode 0). A store that does not answer,
// or answers 503 for the whole retry window, is a failure to ask (1); a refused account has its
// own code. A store that stays down gets a few requests in the window, at a growing pace.
TEST_F(OSSFaultTest, UnavailableIsNotMissing) {
  LMemoryStream data;
  data.Write(AnsiString("present"));
  ASSERT_TRUE(Client()->PutStream(u"faults/present.bin", &data, nullptr));

  const struct {
    const char* name;
    std::string rules;
    const char16_t* key;
    int32_t code;
    int requests;  // at most
  } cases[] = {
      {"absent", "[]", u"faults/never-stored.bin", kObjErrorNone, 1},
      // The whole retry window: a growing pause allows about nine tries, a fixed one about 100.
      {"503", "[" + Status("down", "HEAD", "present", 503, 1000) + "]", u"faults/present.bin", kObjErrorService, 12},
      {"403", "[" + Status("denied", "HEAD", "present", 403, 1) + "]", u"faults/present.bin", kObjErrorRefused, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rules->Set(c.rules);
    const auto client = Client();
    EXPECT_FALSE(client->FileExists(c.key));
    EXPECT_EQ(client->ErrorCode(), c.code) << client->ErrorStr();
    EXPECT_LE(rules->Requests({"HEAD "}), c.requests);
  }

  rules->Set("[]");
  Route(AnsiString(static_cast<int32_t>(FreeLoopbackPort())));
  const auto dead = Client();
  EXPECT_FALSE(dead->FileExists(u"faults/present.bin"));
  EXPECT_EQ(dead->ErrorCode(), kObjErrorService);
}

// A multipart upload whose start the store turns down reports why, like any failed request.
TEST_F(OSSFaultTest, FailedStartOfAMultipartUploadSaysWhy) {
  LMemoryStream data;
  data.Write(AnsiString("multipart"));
  const struct {
    int status;
    int32_t code;
  } cases[] = {{503, kObjErrorService}, {403, kObjErrorRefused}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    rules->Set("[" + Status("start" + std::to_string(c.status), "POST", "uploads", c.status, 1000) + "]");
    const auto client = Client();
    EXPECT_TRUE(client->InitiateMultipartUpload(AnsiString("faults/start.bin")).empty());
    EXPECT_EQ(client->ErrorCode(), c.code);
    EXPECT_NE(client->ErrorStr(), AnsiString());
  }
}

// The start and the completion of an upload in parts meet a 503 each and are tried again; a
// completion whose answer is lost (the connection cut after the store took it) is found whole by
// a look at the object, not aborted. Every object reads back exactly.
TEST_F(OSSFaultTest, StartAndCompletionOfAnUploadInPartsAreTriedAgain) {
  const uint64_t size = (12u << 20) + 5;
  const struct {
    const char* name;
    std::string rules;
  } cases[] = {
      {"a 503 on each", "[" + Status("parts-start503", "POST", "uploads", 503, 1) + "," + Status("parts-complete503", "POST", "uploadId=", 503, 1) + "]"},
      {"the completion's answer lost", "[" + FaultRules::Rule("parts-completecut", "POST", "uploadId=", "\"action\":\"close\",\"after\":0", 1) + "]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string key = std::string("faults/parts-") + (c.name[0] == 'a' ? "503" : "lost") + ".bin";
    LMemoryStream data, back;
    data.SetSize(size);
    for (uint64_t i = 0; i < size; ++i) static_cast<unsigned char*>(data.Memory())[i] = static_cast<unsigned char>(i % 251);
    rules->Set(c.rules);
    const auto client = Client();
    ASSERT_TRUE(client->PutStream(WideString(key.c_str()), &data, nullptr)) << client->ErrorStr() << "\n" << rules->Log();
    EXPECT_EQ(rules->Requests({"DELETE ", "uploadId="}), 0) << "nothing aborted";
    rules->Set("[]");
    ASSERT_TRUE(client->GetStream(WideString(key.c_str()), &back, nullptr)) << client->ErrorStr();
    EXPECT_TRUE(Pattern(back, size));
  }
}

// A file goes up in parts (PutFile) and its completion gets no answer. The object the store then
// shows is taken as the file only when it is the file's bytes: a completion the store took (the
// answer cut) is stored without a part sent again or an abort; another object of the same size
// already under the key (an older copy), with the completion never reaching the store, is not, so
// the upload fails with the completion's failure and is aborted, and the next try of the same file
// leaves the file's bytes on the store.
TEST_F(OSSFaultTest, ALostCompletionIsTakenAsStoredOnlyOverTheFilesOwnBytes) {
  const uint64_t size = (3u << 20) + 7;
  const uint64_t parts = (size + LOSSClient::PartSizeFor(size) - 1) / LOSSClient::PartSizeFor(size);
  TempFolder temp;
  std::string bytes(size, '\0');
  for (uint64_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + 3) % 256);  // not the seeded pattern
  std::ofstream(temp.Path("file.bin"), std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(size));
  const auto stored = [&](const char16_t* key) {
    rules->Set("[]");
    LMemoryStream back;
    if (!Client()->GetStream(key, &back, nullptr)) return std::string("(not readable)");
    return std::string(reinterpret_cast<const char*>(back.Memory()), static_cast<size_t>(back.GetSize()));
  };
  const struct {
    const char* name;
    const char16_t* key;
    bool otherObjectFirst;
    std::string rules;
  } cases[] = {
      {"the same bytes, the answer cut", u"faults/lost-same.bin", false,
       "[" + FaultRules::Rule("file-completion-cut", "POST", "uploadId=", "\"action\":\"close\",\"after\":0", 1) + "]"},
      {"another object of the same size, the completion never arrives", u"faults/lost-other.bin", true,
       "[" + FaultRules::Rule("file-completion-swallowed", "POST", "uploadId=", "\"action\":\"stall\",\"seconds\":0", 100000) + "]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string key(AnsiString(WideString(c.key)));
    if (c.otherObjectFirst) Seed(key, size);
    rules->Set(c.rules);
    auto client = Client();
    const bool put = client->PutFile(c.key, temp.Wide("file.bin"), nullptr);
    const int partsSent = rules->Requests({"PUT ", "partNumber="});
    const int aborts = rules->Requests({"DELETE ", "uploadId="});
    if (!c.otherObjectFirst) {
      ASSERT_TRUE(put) << client->ErrorStr() << "\n" << rules->Log();
      EXPECT_EQ(partsSent, static_cast<int>(parts)) << "a part went again";
      EXPECT_EQ(aborts, 0) << "the stored upload was aborted";
      EXPECT_TRUE(stored(c.key) == bytes) << "the stored object is not the file byte for byte";
      continue;
    }
    EXPECT_FALSE(put) << "another object of the file's size was taken as the file";
    EXPECT_EQ(client->ErrorCode(), kObjErrorService) << client->ErrorStr();
    EXPECT_FALSE(client->ErrorStr().empty()) << "the failure does not say why";
    EXPECT_GE(aborts, 1) << "the upload was not aborted:\n" << rules->Log();
    // The next try of the same file, once the store answers.
    rules->Set("[]");
    client = Client();
    ASSERT_TRUE(client->PutFile(c.key, temp.Wide("file.bin"), nullptr)) << client->ErrorStr();
    EXPECT_TRUE(stored(c.key) == bytes) << "the stored object is not the file byte for byte";
  }
}

// What reaches the list is UTF-8 whatever said it (a gateway's bare 503 gets the client's own
// text), and a certificate that is not trusted is a refusal at once, not an outage tried for the
// whole retry window.
TEST_F(OSSFaultTest, FailureTextsAreUtf8AndAnUntrustedCertificateIsARefusal) {
  rules->Set("[" + FaultRules::Rule("bare", "HEAD", "bare.bin", "\"action\":\"status\",\"status\":503,\"bare\":true", 1000) + "]");
  auto client = Client();
  EXPECT_FALSE(client->FileExists(u"faults/bare.bin"));
  EXPECT_EQ(client->ErrorCode(), kObjErrorService);
  WideString text;
  const AnsiString bytes = client->ErrorStr();
  text.AssignUtf8(bytes.data(), static_cast<int32_t>(bytes.size()));
  EXPECT_EQ(text.ToUtf8(), bytes) << "the text is UTF-8";
  EXPECT_TRUE(text.Contains(u"服务不可用")) << bytes;

  rules->Set("[]");
  LHttpClient::SetCaFile("");  // the fake's test certificate is not trusted now
  client = Client();
  EXPECT_FALSE(client->FileExists(u"faults/present.bin"));
  EXPECT_EQ(client->ErrorCode(), kObjErrorRefused) << client->ErrorStr();
  EXPECT_EQ(std::string(client->ErrorStr()).rfind("TLS: ", 0), 0u) << client->ErrorStr();
}

// An object download meets a 503, a body cut after 1 MB (twice) and a stall: it resumes where it
// stopped and ends with the object's exact bytes, in place of what the target held.
TEST_F(OSSFaultTest, DownloadsRideOutBreaksAndResume) {
  const uint64_t size = 3u << 20;
  Seed("faults/get.bin", size);
  rules->Set("[" + Status("get503", "GET", "get.bin", 503, 1) + "," +
             FaultRules::Rule("getcut", "GET", "get.bin", "\"action\":\"close\",\"after\":1000000", 2) + "," +
             FaultRules::Rule("getstall", "GET", "get.bin", "\"action\":\"stall\",\"after\":500000,\"seconds\":30", 1) + "]");
  LMemoryStream back;
  back.Write(AnsiString("an earlier content"));
  const auto client = Client();
  ASSERT_TRUE(client->GetStream(u"faults/get.bin", &back, nullptr)) << client->ErrorStr() << "\n" << rules->Log();
  EXPECT_TRUE(Pattern(back, size));
  EXPECT_GE(rules->Requests({"GET ", "get.bin", " pass"}), 1);
}

// A resumed answer of another version of the object (another ETag or total size, as a store that
// ignores If-Match sends) fails the download with that reason and leaves the target as it was.
TEST_F(OSSFaultTest, AResumeOnAnotherVersionFails) {
  const int64_t size = 3 << 20;
  for (const auto& c : FaultRules::VersionChanges(size)) {
    SCOPED_TRACE(c.name);
    const std::string id = std::string("oss-") + c.name;
    rules->Set("[" + FaultRules::Rule(id + "-first", "GET", "changing.bin", FaultRules::MadeUp(size, "v1") + ",\"cut_at\":1000000") + "," +
               FaultRules::Rule(id + "-resumed", "GET", "changing.bin", FaultRules::MadeUp(c.size, c.etag)) + "]");
    LMemoryStream back;
    back.Write(AnsiString("kept"));
    const auto client = Client();
    EXPECT_FALSE(client->GetStream(u"faults/changing.bin", &back, nullptr));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(back.Memory()), back.GetSize()), "kept");
    EXPECT_NE(std::string(client->ErrorStr()).find("the object changed on the store while it was read"), std::string::npos)
        << client->ErrorStr();
  }
}

// A changed object is refused at the first byte of the resumed answer: none of the rest of a large
// object is written (or waited for) before the download fails.
TEST_F(OSSFaultTest, AChangedObjectIsRefusedAtItsFirstResumedByte) {
  const int64_t size = 64 << 20;
  const int64_t cut = 1000000;
  for (const auto& c : FaultRules::VersionChanges(size)) {
    SCOPED_TRACE(c.name);
    const std::string id = std::string("oss-first-byte-") + c.name;
    rules->Set("[" + FaultRules::Rule(id + "-first", "GET", "changing.bin", FaultRules::MadeUp(size, "v1") + ",\"cut_at\":" + std::to_string(cut)) +
               "," + FaultRules::Rule(id + "-resumed", "GET", "changing.bin", FaultRules::MadeUp(c.size, c.etag)) + "]");
    CountingStream target;
    const auto client = Client();
    EXPECT_FALSE(client->GetStream(u"faults/changing.bin", &target, nullptr));
    EXPECT_EQ(target.Written(), static_cast<uint64_t>(cut)) << "only the bytes of the first version were written";
  }
}

// A new downloaded file is readable by its owner only, as the S3 client's are.
TEST_F(OSSFaultTest, ADownloadedFileIsPrivate) {
  Seed("faults/private.bin", 4096);
  TempFolder temp;
  const auto client = Client();
  ASSERT_TRUE(client->GetFile(u"faults/private.bin", temp.Wide("private.bin"), nullptr)) << client->ErrorStr();
  const auto mode = std::filesystem::status(temp.Path("private.bin")).permissions();
  EXPECT_EQ(mode & std::filesystem::perms::all, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// An object streamed into a target that keeps nothing costs no memory of its size (128 MiB made
// up by the proxy).
TEST_F(OSSFaultTest, GetStreamHoldsNoCopyOfTheObject) {
  const int64_t size = 128 << 20;
  rules->Set("[" + FaultRules::Rule("oss-stream", "GET", "stream.bin", "\"action\":\"huge\",\"size\":" + std::to_string(size)) + "]");
  const auto client = Client();
  CountingStream target;
  const int64_t before = PeakRssMb();
  ASSERT_TRUE(client->GetStream(u"faults/stream.bin", &target, nullptr)) << client->ErrorStr();
  EXPECT_LT(PeakRssMb() - before, 48);
  EXPECT_EQ(target.GetSize(), static_cast<uint64_t>(size));
  EXPECT_EQ(target.Last(), static_cast<char>((size - 1) % 251));
}
