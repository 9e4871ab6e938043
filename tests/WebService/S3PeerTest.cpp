// The S3 client against a real store: run by peer_s3rver.sh, which starts s3rver and sets
// S3_ENDPOINT; skipped when it is not set.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "TempFolder.h"
#include "CapturingLogSink.h"
#include "StreamContent.h"
#include "SysUtils/FileStream.h"
#include "SysUtils/MemoryStream.h"
#include "WebService/AWSS3Client.h"
#include "WebService/ObjStorageParam.h"

namespace {

// Each test makes its client from Account(), stores objects whose bytes it knows and compares what
// the store gives back: from five threads at once, through listings, through multipart calls made
// step by step, and through local files. SetUp skips the test when Endpoint() is null, so no body
// reaches Account(), which makes a string of that pointer. The tests share one bucket and only the
// five-worker test deletes its objects, so a new test needs keys of its own.
const char* Endpoint() { return std::getenv("S3_ENDPOINT"); }

LObjParam Account() {
  LObjParam p;
  p.ObjType = u"AWSS3";
  p.Domain = WideString(Endpoint());
  p.Bucket = u"dicom-test";
  p.AccessKey = u"S3RVER";
  p.AccessSecret = u"S3RVER";
  return p;
}

// Clearing first lets one stream serve several uploads: without it the second part of the
// multipart test would carry the first part's bytes too.
void Fill(LMemoryStream& stream, const std::string& bytes) {
  stream.Clear();
  stream_util::WriteAll(stream, bytes.data(), bytes.size());
}

// Keeps only the latest percentage. It starts at -1 so that an upload that reports no progress
// cannot pass for one that reached 100.
class Last : public LObjProgressNotifyEvent {
 public:
  void OnProgress(int32_t percent) override { last = percent; }
  int32_t last = -1;
};

class S3PeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Endpoint()) GTEST_SKIP() << "S3_ENDPOINT not set (run through peer_s3rver.sh)";
  }
};

}  // namespace

TEST_F(S3PeerTest, FiveWorkersAtOnce) {
  std::vector<std::thread> workers;
  // Both vectors get their full size before the threads use them, and each worker touches only its
  // own slot, so no lock is needed.
  std::vector<std::string> failures(5);
  std::vector<std::vector<WideString>> keys(5);
  for (int w = 0; w < 5; ++w) {
    workers.emplace_back([w, &failures, &keys] {
      for (int file = 0; file < 3; ++file) {
        // One record per file, as the upload workers do; every worker's second file is multipart.
        auto account = LObjStorageParam::Create(Account());
        // The seed differs for each object (worker 2, file 1 gives 21), so bytes mixed up between
        // workers show as a mismatch.
        const std::string bytes = RandomBytes(file == 1 ? (6u << 20) + 17 : 70000 + w, w * 10 + file);
        const WideString key = account->GetCloudPath(WideString(("1.2.840.5." + std::to_string(w) + "/1.2/" +
                                                                  std::to_string(file) + ".dcm").c_str()));
        LMemoryStream data, back;
        Fill(data, bytes);
        Last progress;
        if (!account->PutStream(key, &data, &progress) || progress.last != 100) failures[w] += "put;";
        if (!account->FileExists(key)) failures[w] += "exists;";
        if (!account->GetStream(key, &back, nullptr) || Content(back) != bytes) failures[w] += "get;";
        keys[w].push_back(key);
      }
    });
  }
  // Joining comes first because failures and keys may be read only once no worker writes to them.
  for (auto& t : workers) t.join();
  for (int w = 0; w < 5; ++w) EXPECT_EQ(failures[w], "") << "worker " << w;
  // Deleted one after another: s3rver's clean-up of emptied folders races with itself (HTTP 500).
  auto account = LObjStorageParam::Create(Account());
  for (const auto& list : keys)
    for (const auto& key : list) EXPECT_TRUE(account->GetClient()->DeleteFile(key)) << key.ToUtf8();
}

TEST_F(S3PeerTest, ListingsOfTheStore) {
  auto account = LObjStorageParam::Create(Account());
  LObjClient* client = account->GetClient();
  LMemoryStream data;
  Fill(data, "12345");
  // The keys differ on purpose: a subfolder, an extension in capitals, another extension, and a
  // folder outside the one listed.
  for (const char16_t* key : {u"peerlist/a/x.dcm", u"peerlist/a/s/y.DCM", u"peerlist/a/z.txt", u"peerlist/b/w.dcm"})
    ASSERT_TRUE(client->PutStream(key, &data, nullptr));
  LStringList names, md5s;
  LVector<uint64_t> sizes;
  LVector<LDateTime> times;
  ASSERT_TRUE(client->GetFiletList(u"peerlist/a", names, sizes, times, md5s, true));
  ASSERT_EQ(names.Count(), 3u);
  EXPECT_EQ(names[0], u"peerlist/a/s/y.DCM");
  EXPECT_EQ(sizes, (LVector<uint64_t>{5, 5, 5}));
  // The difference is in days: a zone offset of 14 hours is about 0.58, still inside the limits of
  // one day either way.
  const double age = LDateTime::Now().Value() - times[0].Value();
  EXPECT_LT(age, 1.0);  // today, give or take the time zone
  EXPECT_GT(age, -1.0);

  LStringList found;
  // The extension is given without its dot and matches y.DCM as well, so case does not count;
  // z.txt is left out.
  client->SearchDir(u"peerlist/a", u"dcm", found);
  ASSERT_EQ(found.Count(), 2u);
  EXPECT_EQ(found[0], u"peerlist/a/s/y.DCM");
  EXPECT_EQ(found[1], u"peerlist/a/x.dcm");
}

TEST_F(S3PeerTest, MultipartStepsAndPartWiseDownload) {
  auto account = LObjStorageParam::Create(Account());
  LObjClient* client = account->GetClient();
  // S3 requires at least 5 MiB of every part but the last, so only the second may be this small.
  const std::string first = RandomBytes(5u << 20, 1), second = RandomBytes(300000, 2);
  const AnsiString id = client->InitiateMultipartUpload(AnsiString("peer/steps.bin"));
  ASSERT_FALSE(id.empty());
  LMemoryStream part;
  LStringListA etags;
  Fill(part, first);
  // Completion receives the ETags without part numbers, so they must be added in part order.
  etags.Add(client->UploadPart(1, &part));
  Fill(part, second);
  etags.Add(client->UploadPart(2, &part));
  ASSERT_FALSE(etags.Strings(0).empty());
  ASSERT_TRUE(client->CompleteMultipartUpload(etags));

  WideString md5;
  EXPECT_TRUE(client->GetMD5(u"peer/steps.bin", md5));
  EXPECT_EQ(md5.size(), 32u);
  EXPECT_EQ(md5, md5.UpperCase());
  // The object's information gives the same ETag, and its size.
  WideString info, modified;
  uint64_t size = 0;
  EXPECT_TRUE(client->GetFileInfo(u"peer/steps.bin", info, size, modified));
  EXPECT_EQ(info, md5);
  EXPECT_EQ(size, first.size() + second.size());
  EXPECT_FALSE(client->GetFileInfo(u"peer/none.bin", info, size, modified));

  const int32_t total = static_cast<int32_t>(first.size() + second.size());
  client->InitiateMultipartDownload("peer/steps.bin", total, 0);
  LMemoryStream whole;
  int32_t left = 0, calls = 0;
  // A positive result means more is to come, 0 that the object is complete; a negative one fails
  // the test at once.
  do {
    left = client->Download(&whole);
    ASSERT_GE(left, 0);
    ++calls;
  } while (left > 0);
  // Division rounded up: with a buffer of 1,000,000 bytes, the 5,542,880 bytes would take 6 calls.
  EXPECT_EQ(calls, (total + client->GetBufferSize() - 1) / client->GetBufferSize());
  EXPECT_EQ(Content(whole), first + second);
}

TEST_F(S3PeerTest, FilesAndFailures) {
  TempFolder temp;
  const std::string bytes = RandomBytes(100000, 3);
  TempFolder::WriteBytes(temp.Path("in.bin"), bytes);
  auto account = LObjStorageParam::Create(Account());
  LObjClient* client = account->GetClient();
  ASSERT_TRUE(client->PutFile(u"peer/file.bin", temp.Wide("in.bin"), nullptr));
  ASSERT_TRUE(client->GetFile(u"peer/file.bin", temp.Wide("out.bin"), nullptr));
  EXPECT_EQ(TempFolder::ReadBytes(temp.Path("out.bin")), bytes);

  CapturingLogSink log;
  LMemoryStream target;
  // Known content put in beforehand shows that a failed download leaves the target stream as it
  // was.
  Fill(target, "keep");
  EXPECT_FALSE(client->GetStream(u"peer/absent.bin", &target, nullptr));
  EXPECT_EQ(Content(target), "keep");
  EXPECT_EQ(client->ErrorCode(), 1);
  EXPECT_NE(client->ErrorStr().find("404"), std::string::npos);
  EXPECT_FALSE(client->GetFile(u"peer/absent.bin", temp.Wide("out.bin"), nullptr));
  EXPECT_EQ(TempFolder::ReadBytes(temp.Path("out.bin")), bytes);  // the earlier file stands

  // A wrong access key is refused by the store.
  LObjParam wrong = Account();
  wrong.AccessKey = u"NOBODY";
  auto refused = LObjStorageParam::Create(wrong);
  EXPECT_FALSE(refused->PutStream(u"peer/refused.bin", &target, nullptr));
  EXPECT_NE(refused->GetClient()->ErrorStr().find("403"), std::string::npos);
}
