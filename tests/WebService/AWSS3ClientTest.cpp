// The S3 client over an in-memory stand-in of Tarnwell: what crosses the library boundary, the
// part arithmetic, the text layouts, and a missing or incomplete library.
#include "WebService/AWSS3Client.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "StreamContent.h"
#include "TempFolder.h"
#include "CapturingLogSink.h"
#include "CountingStream.h"
#include "SysUtils/FileStream.h"
#include "SysUtils/MemoryStream.h"
#include "WebService/HttpClient.h"

namespace {

struct Fake {
  void (*PutHuge)(const char*, int64_t);
  void (*Reset)();
  void (*Put)(const char*, const char*, int);
  const char* (*Call)(const char*);
  void (*SetTexts)(const char*, const char*, const char*);
  void (*FailDownloads)(bool);
};

class Recorder : public LObjProgressNotifyEvent {
 public:
  void OnProgress(int32_t percent) override { percents.push_back(percent); }
  std::vector<int32_t> percents;
};

class Thrower : public LObjProgressNotifyEvent {
 public:
  void OnProgress(int32_t) override { throw std::runtime_error("notifier failed"); }
};


class AWSS3ClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    library_ = new LAWSS3DLL(WideString(FAKE_TARNWELL_DIR));
    // RTLD_NOLOAD yields a handle only when the library is already in the process, so the
    // LAWSS3DLL above has to be built first. The handle then refers to the same instance the
    // clients call, and the Fake_ functions steer the very state those clients see.
    void* module = dlopen(FAKE_TARNWELL_DIR "/libTarnwell.so", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(module, nullptr);
    fake_.Reset = reinterpret_cast<decltype(fake_.Reset)>(dlsym(module, "Fake_Reset"));
    fake_.PutHuge = reinterpret_cast<decltype(fake_.PutHuge)>(dlsym(module, "Fake_PutHuge"));
    fake_.Put = reinterpret_cast<decltype(fake_.Put)>(dlsym(module, "Fake_Put"));
    fake_.Call = reinterpret_cast<decltype(fake_.Call)>(dlsym(module, "Fake_Call"));
    fake_.SetTexts = reinterpret_cast<decltype(fake_.SetTexts)>(dlsym(module, "Fake_SetTexts"));
    fake_.FailDownloads = reinterpret_cast<decltype(fake_.FailDownloads)>(dlsym(module, "Fake_FailDownloads"));
  }
  void SetUp() override {
    // A fatal failure here skips the test body, so nothing is called through fake_ when the
    // library did not load.
    ASSERT_TRUE(library_->IsUsable());
    // The store's contents and recorded calls live in the library, which the whole suite shares;
    // without the reset they would carry over from test to test.
    fake_.Reset();
  }
  // "bucket" and "AK" come back in the texts that FilesKeysAndUrls expects, so changing them here
  // changes those expectations.
  LAWSS3Client Client() { return LAWSS3Client(*library_, "http://127.0.0.1:1", "bucket", "AK", "SK"); }
  std::string Call(const char* entry) { return fake_.Call(entry); }

  static LAWSS3DLL* library_;
  static Fake fake_;
  // GoogleTest builds a fresh fixture for each test, so this sink starts empty, unlike the static
  // library_ and fake_.
  CapturingLogSink log_;
};

LAWSS3DLL* AWSS3ClientTest::library_ = nullptr;
Fake AWSS3ClientTest::fake_{};

}  // namespace

// With a buffer of 4 bytes the part count is the size divided by 4, rounded up: 100 gives 25, 10
// gives 3 and 8 gives 2.
TEST_F(AWSS3ClientTest, PartWiseDownloadArithmetic) {
  fake_.Put("ten", "0123456789", 10);
  fake_.Put("eight", "abcdefgh", 8);
  LAWSS3Client client(*library_, "d", "b", "k", "s");
  EXPECT_EQ(client.GetBufferSize(), 4);

  // The size given is replaced by the store's at the first part.
  client.InitiateMultipartDownload("ten", 100, 0);
  EXPECT_EQ(client.GetPartNumber(), 1);
  EXPECT_EQ(client.GetPartCount(), 25);
  LMemoryStream target;
  // Download returns the number of parts still to fetch, so the three parts of "ten" answer 2, 1
  // and 0; a caller can loop while the result is above 0, and -1 means failure.
  EXPECT_EQ(client.Download(&target), 2);
  EXPECT_EQ(client.GetPartCount(), 3);
  EXPECT_EQ(client.GetFileSize(), 10);
  EXPECT_EQ(client.Download(&target), 1);
  EXPECT_EQ(client.Download(&target), 0);
  EXPECT_EQ(Content(target), "0123456789");
  // Ranges are inclusive at both ends, and the last one is cut to the object's end: 8-9, not 8-11.
  EXPECT_EQ(Call("GetObjData"), "0-3;4-7;8-9;");
  EXPECT_EQ(Call("GetFileSize"), "ten");

  LMemoryStream eight;
  // A size that divides evenly must not produce an empty last part: 8 bytes end after two calls.
  // Reusing the client also shows that a new initiation resets the part number and count.
  client.InitiateMultipartDownload("eight", 8, 0);
  EXPECT_EQ(client.Download(&eight), 1);
  EXPECT_EQ(client.Download(&eight), 0);
  EXPECT_EQ(Content(eight), "abcdefgh");

  LMemoryStream missing;
  client.InitiateMultipartDownload("nothing", 8, 0);
  EXPECT_EQ(client.Download(&missing), -1);
  EXPECT_EQ(missing.GetSize(), 0u);
}

// Initiation stores the key and upload id in the client; the later steps take neither as an
// argument, so each recorded text proves that the stored pair was used.
TEST_F(AWSS3ClientTest, MultipartUploadSteps) {
  LAWSS3Client client = Client();
  EXPECT_EQ(client.InitiateMultipartUpload(AnsiString("a/key.bin")), "upload-1");
  EXPECT_EQ(Call("CreateMultipartUploadRequest"), "a/key.bin");
  LMemoryStream part;
  part.Write(AnsiString("part bytes"));
  // The stream stands at its end after the Write, yet all of its bytes go up. The ETag comes back
  // with its quotes, and the part number is passed on as given, even though no part 1 was sent.
  EXPECT_EQ(client.UploadPart(2, &part), "\"etag-2\"");
  EXPECT_EQ(Call("UploadPart"), "a/key.bin|upload-1|2|part bytes");
  LStringListA etags;
  etags.Add("a");
  etags.Add("b");
  EXPECT_TRUE(client.CompleteMultipartUpload(etags));
  // Every ETag is closed by CR LF, the last one included.
  EXPECT_EQ(Call("CompleteMultipartUpload"), "a/key.bin|upload-1|a\r\nb\r\n");

  // An upload started elsewhere is adopted without a call.
  client.InitiateMultipartUpload(AnsiString("other"), AnsiString("id-9"));
  EXPECT_TRUE(client.AbortMultipartUpload());
  EXPECT_EQ(Call("AbortMultipartUpload"), "other|id-9");
}

TEST_F(AWSS3ClientTest, Md5IsNormalised) {
  LAWSS3Client client = Client();
  WideString md5;
  EXPECT_TRUE(client.GetMD5(u"k", md5));
  EXPECT_EQ(md5, u"AB12CD");
  // The third text is the raw ETag. Normalising drops the quotes and raises the letters but keeps
  // the hyphen, so "0f-Aa" becomes 0F-AA.
  fake_.SetTexts("", "", "\"0f-Aa\"");
  // The object's size comes with it; an object the library cannot size gives no information.
  fake_.Put("k", "0123456", 7);
  uint64_t size = 42;
  // GetFileInfo leaves the modification time alone even when it succeeds, so a caller must not
  // read it as filled in.
  WideString modified = u"kept";
  EXPECT_TRUE(client.GetFileInfo(u"k", md5, size, modified));
  EXPECT_EQ(md5, u"0F-AA");
  EXPECT_EQ(size, 7u);
  EXPECT_EQ(modified, u"kept");
  size = 42;
  EXPECT_FALSE(client.GetFileInfo(u"missing", md5, size, modified));
  EXPECT_EQ(size, 42u);
}

// Each line reads name=size,time and is split at its last equals sign, so b=c.dcm=7,... names
// b=c.dcm with size 7. A value without a comma is taken as a time alone and gets size 0, as for
// d.dcm. Blank lines and lines without an equals sign are skipped, which leaves three entries that
// stay aligned across the lists.
TEST_F(AWSS3ClientTest, ListingLinesAndPrefixes) {
  fake_.SetTexts("a/x.dcm=10,2026-01-02 03:04:05\nno equals sign\nb=c.dcm=7,2025-12-31 23:59:59\n\nd.dcm=2026-02-03 04:05:06\n",
                 "", "");
  LAWSS3Client client = Client();
  LStringList names, md5s;
  LVector<uint64_t> sizes;
  LVector<LDateTime> times;
  EXPECT_TRUE(client.GetFiletList(u"dir", names, sizes, times, md5s, true));
  // The slash is added because S3 prefixes are plain text: "dir" alone would also match keys such
  // as dir2/x. The later call with "dir/" shows that it is not doubled.
  EXPECT_EQ(Call("List"), "dir/");
  ASSERT_EQ(names.Count(), 3u);
  EXPECT_EQ(names[0], u"a/x.dcm");
  EXPECT_EQ(names[1], u"b=c.dcm");
  EXPECT_EQ(names[2], u"d.dcm");
  EXPECT_EQ(sizes, (LVector<uint64_t>{10, 7, 0}));
  EXPECT_EQ(times[0].ToString(), u"2026-01-02 03:04:05");
  EXPECT_EQ(times[2].ToString(), u"2026-02-03 04:05:06");
  EXPECT_EQ(md5s.Count(), 0u);

  client.GetFiletList(u"dir/", names, sizes, times, md5s, false);
  EXPECT_EQ(Call("List"), "dir/");
  EXPECT_FALSE(client.GetFiletList(u"fail", names, sizes, times, md5s, false));
  EXPECT_TRUE(log_.Contains(u"List Fail! Path:fail"));
}

TEST_F(AWSS3ClientTest, SearchDirFoldersAndLines) {
  fake_.SetTexts("", "a/x.dcm\na/s/y.dcm", "");
  LAWSS3Client client = Client();
  LStringList names;
  // An empty folder stays an empty prefix; turning it into "/" would match no ordinary key.
  client.SearchDir(u"", u"dcm", names);
  EXPECT_EQ(Call("SearchDir"), "|dcm");
  client.SearchDir(u"a", u"", names);
  EXPECT_EQ(Call("SearchDir"), "a/|");
  client.SearchDir(u"a/", u"", names);
  EXPECT_EQ(Call("SearchDir"), "a/|");
  // SearchDir appends to the list instead of clearing it: three calls with two lines each give 6
  // names. The last line counts although no newline ends it.
  ASSERT_EQ(names.Count(), 6u);
  EXPECT_EQ(names[0], u"a/x.dcm");
  EXPECT_EQ(names[1], u"a/s/y.dcm");
}

TEST_F(AWSS3ClientTest, StreamsWholeAndInPlace) {
  TempFolder temp;
  TempFolder::WriteBytes(temp.Path("f.bin"), "0123456789");
  LAWSS3Client client = Client();
  {
    LFileStream file(temp.Wide("f.bin"), CFile::modeRead);
    // The upload must cover the whole file and put the position back. The ten bytes read back
    // further down prove the first, the position check below the second.
    file.SetPosition(5);
    Recorder progress;
    ASSERT_TRUE(client.PutStream(u"k", &file, &progress));
    EXPECT_EQ(progress.percents, (std::vector<int32_t>{50, 100}));
    EXPECT_EQ(file.GetPosition(), 5u);
  }
  LMemoryStream target;
  target.Write(AnsiString("HEAD_and a stale tail that is long"));
  // A download writes from the target's current position, cuts off what lay behind the new data
  // and returns to where it began: 5 bytes of HEAD_ plus 10 of the object, with the position at 5
  // again.
  target.SetPosition(5);
  ASSERT_TRUE(client.GetStream(u"k", &target, nullptr));
  EXPECT_EQ(target.GetPosition(), 5u);
  EXPECT_EQ(Content(target), "HEAD_0123456789");

  // A failed download leaves the target as it was.
  LMemoryStream untouched;
  untouched.Write(AnsiString("keep"));
  EXPECT_FALSE(client.GetStream(u"missing", &untouched, nullptr));
  EXPECT_EQ(Content(untouched), "keep");
  // A target that cannot take the object is a failure, not a success.
  LFileStream readOnly(temp.Wide("f.bin"), CFile::modeRead);
  EXPECT_FALSE(client.GetStream(u"k", &readOnly, nullptr));
  // The object k exists this time, so the failure comes from the transfer itself and not from a
  // missing key; the target still has to keep its bytes.
  fake_.FailDownloads(true);
  EXPECT_FALSE(client.GetStream(u"k", &untouched, nullptr));
  EXPECT_EQ(Content(untouched), "keep");
  EXPECT_TRUE(log_.Contains(u"GetStream Fail! S3Path:k"));
}

TEST_F(AWSS3ClientTest, FilesKeysAndUrls) {
  LAWSS3Client client = Client();
  Recorder progress;
  EXPECT_TRUE(client.PutFile(u"中文/k.dcm", u"/tmp/本地.dcm", &progress));
  // Keys go in UTF-8, local paths in GB18030.
  EXPECT_EQ(Call("MultipartUpload"), std::string(WideString(u"中文/k.dcm").ToUtf8() + "|" + AnsiString(WideString(u"/tmp/本地.dcm"))));
  EXPECT_EQ(progress.percents, (std::vector<int32_t>{100}));
  EXPECT_EQ(client.GetWebUrl(u"https://cdn.example", u"a/b.dcm", 60), u"https://cdn.example/bucket/a/b.dcm?expires=60");
  // The link is made by opening the store under the domain passed in, not the client's own
  // endpoint, while bucket and access key stay the same.
  EXPECT_EQ(Call("Open"), "https://cdn.example|bucket|AK");
  EXPECT_FALSE(client.DeleteFile(u"absent"));
  EXPECT_TRUE(log_.Contains(u"DeleteFile Fail! S3Path:absent"));
  EXPECT_EQ(client.ErrorStr(), "");
}

// The notifier is called from inside the library's callback, and an exception must not unwind
// through that boundary. It is caught and logged, and the transfer still counts as a success.
TEST_F(AWSS3ClientTest, NotifierExceptionsStayInTheCallback) {
  LAWSS3Client client = Client();
  LMemoryStream data;
  data.Write(AnsiString("x"));
  Thrower thrower;
  EXPECT_TRUE(client.PutStream(u"k", &data, &thrower));
  EXPECT_TRUE(log_.Contains(u"notifier failed"));
}

TEST(AWSS3LibraryTest, MissingOrIncompleteLibraryFailsWithOneLogLine) {
  TempFolder empty;
  const struct {
    WideString folder;
    const char16_t* logged;
  } cases[] = {
      {empty.Wide(""), u"Dynamic library initialization errors!File not exist"},
      {WideString(FAKE_TARNWELL_PARTIAL_DIR), u"lacks entry points: IAWSS3Client_GetObjData"},
  };
  for (const auto& c : cases) {
    // The sink has to exist before the library object, because the single expected record is
    // written while that object is constructed.
    CapturingLogSink log;
    LAWSS3DLL library(c.folder);
    EXPECT_FALSE(library.IsUsable());
    ASSERT_EQ(log.Records().size(), 1u);
    EXPECT_TRUE(log.Contains(c.logged)) << log.Records()[0].text.ToUtf8();

    // A client over an unusable library answers each call with its failure value (false, an empty
    // text or -1) instead of calling an entry point that was never resolved.
    LAWSS3Client client(library, "d", "b", "k", "s");
    LMemoryStream data;
    data.Write(AnsiString("x"));
    EXPECT_FALSE(client.PutStream(u"k", &data, nullptr));
    EXPECT_FALSE(client.GetStream(u"k", &data, nullptr));
    EXPECT_FALSE(client.FileExists(u"k"));
    EXPECT_EQ(client.InitiateMultipartUpload(AnsiString("k")), "");
    EXPECT_EQ(client.UploadPart(1, &data), "");
    client.InitiateMultipartDownload("k", 10, 0);
    EXPECT_EQ(client.Download(&data), -1);
    EXPECT_EQ(client.ErrorCode(), 2);
    EXPECT_EQ(client.GetWebUrl(u"d", u"k", 1), u"");
  }
}

TEST_F(AWSS3ClientTest, ANotifierHearsOnlyItsOwnTransfer) {
  LAWSS3Client client = Client();
  LMemoryStream data;
  data.Write(AnsiString("x"));
  Recorder first;
  ASSERT_TRUE(client.PutStream(u"k", &data, &first));
  // The count is taken from the first transfer instead of being fixed, so the test does not depend
  // on how often the library reports. A notifier kept beyond its own transfer could be called
  // after its owner destroyed it.
  const size_t heard = first.percents.size();
  ASSERT_TRUE(client.PutStream(u"k", &data, nullptr));  // no notifier: nobody is called
  LMemoryStream back;
  ASSERT_TRUE(client.GetStream(u"k", &back, nullptr));
  EXPECT_EQ(first.percents.size(), heard);
}

// An object of 2 GiB and more crosses the library boundary whole: its 64-bit size is read, every
// byte reaches the target, and a success never means 0 bytes.
TEST_F(AWSS3ClientTest, ObjectsOf2GiBAndMoreArriveWhole) {
  // This is 2147483653, just above the largest signed 32-bit value of 2147483647; a size squeezed
  // into an int would turn negative.
  const int64_t size = (int64_t{1} << 31) + 5;
  fake_.PutHuge("huge", size);
  LAWSS3Client client = Client();
  // The target tracks the size and last byte, which is enough to show that the tail of the object
  // arrived.
  CountingStream target;
  ASSERT_TRUE(client.GetStream(u"huge", &target, nullptr));
  EXPECT_EQ(target.GetSize(), static_cast<uint64_t>(size));
  EXPECT_EQ(target.Last(), 'Z');
}

// A source that is not in memory goes up part by part through the multipart steps: never more
// than one part in memory, whatever its size.
TEST_F(AWSS3ClientTest, LargeFileStreamsGoUpPartByPart) {
  TempFolder temp;
  // The letters change exactly at 8 MiB, where the second part begins. Part 2 must therefore be 4
  // MiB + 1 bytes of b and nothing else; a shifted boundary would change its length or let an a
  // in.
  const std::string bytes = std::string(8u << 20, 'a') + std::string((4u << 20) + 1, 'b');
  TempFolder::WriteBytes(temp.Path("big.bin"), bytes);
  LAWSS3Client client = Client();
  LFileStream file(temp.Wide("big.bin"), CFile::modeRead);
  // An upload that started at byte 7 would pull seven b's into part 1 and leave part 2 short, so
  // the check of part 2 also proves that the file is sent from its beginning.
  file.SetPosition(7);
  Recorder progress;
  ASSERT_TRUE(client.PutStream(u"big/k.bin", &file, &progress));
  EXPECT_EQ(file.GetPosition(), 7u);
  EXPECT_EQ(Call("CreateMultipartUploadRequest"), "big/k.bin");
  EXPECT_EQ(Call("UploadPart"), "big/k.bin|upload-1|2|" + std::string((4u << 20) + 1, 'b'));
  EXPECT_EQ(Call("CompleteMultipartUpload"), "big/k.bin|upload-1|\"etag-1\"\r\n\"etag-2\"\r\n");
  ASSERT_FALSE(progress.percents.empty());
  EXPECT_EQ(progress.percents.back(), 100);
}

// The library trusts the HTTP client's CA file, and a store over plain http to another host is
// told once.
TEST_F(AWSS3ClientTest, CaFileAndPlainHttpWarning) {
  LHttpClient::SetCaFile("/etc/clinic/private-ca.pem");
  LAWSS3Client remote(*library_, "http://s3.clinic.example:9000", "bucket", "AK", "SK");
  EXPECT_EQ(Call("SetCaFile"), "/etc/clinic/private-ca.pem");
  // The CA file is process-wide, so it is cleared for the tests that follow. Constructing the next
  // client hands the empty value to the library, replacing the earlier path.
  LHttpClient::SetCaFile("");
  LAWSS3Client local = Client();
  EXPECT_EQ(Call("SetCaFile"), "");
  EXPECT_TRUE(log_.Contains(u"S3 store over plain http: s3.clinic.example"));
}
