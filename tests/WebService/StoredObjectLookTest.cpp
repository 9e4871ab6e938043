// The look at the object a store shows under a key, against a scripted store: which answers prove
// it the source's bytes, which prove it another, and which say nothing (then the upload is neither
// taken as stored nor thrown away on the strength of the look).
#include "WebService/StoredObjectLook.h"

#include <gtest/gtest.h>

#include <string>

#include "SysUtils/MemoryStream.h"
#include "WebService/ObjClient.h"

namespace {

// A store whose HEAD answers as scripted: the object's size and ETag, or no object (404), or a
// refusal (403), or no answer at all.
class ScriptedStore : public LObjClient {
 public:
  enum class Head { kObject, kMissing, kRefused, kSilent };
  Head head = Head::kObject;
  uint64_t size = 0;
  WideString etag;

  bool GetFileInfo(const WideString&, WideString& md5, uint64_t& length, WideString&) override {
    if (!Answer()) return false;
    md5 = etag;
    length = size;
    return true;
  }
  bool GetMD5(const WideString&, WideString& md5) override {
    if (!Answer()) return false;
    md5 = etag;
    return true;
  }
  bool FileExists(const WideString&) override { return Answer(); }
  int32_t ErrorCode() override { return code_; }
  AnsiString ErrorStr() override { return code_ ? AnsiString("HEAD refused or unanswered") : AnsiString(); }

  bool PutFile(const WideString&, const WideString&, LObjProgressNotifyEvent*) override { return false; }
  bool PutStream(const WideString&, LStream*, LObjProgressNotifyEvent*) override { return false; }
  bool GetFile(const WideString&, const WideString&, LObjProgressNotifyEvent*) override { return false; }
  bool GetStream(const WideString&, LStream*, LObjProgressNotifyEvent*) override { return false; }
  bool DeleteFile(const WideString&) override { return false; }
  void InitiateMultipartUpload(const AnsiString&, const AnsiString&) override {}
  AnsiString InitiateMultipartUpload(const AnsiString&) override { return {}; }
  AnsiString UploadPart(int32_t, LStream*) override { return {}; }
  bool CompleteMultipartUpload(const LStringListA&) override { return false; }
  bool AbortMultipartUpload() override { return false; }
  void InitiateMultipartDownload(const AnsiString&, int32_t, int32_t) override {}
  int32_t Download(LStream*) override { return -1; }
  int64_t GetFileSize() override { return -1; }
  int32_t GetPartNumber() override { return 0; }
  int32_t GetPartCount() override { return 0; }
  int32_t GetBufferSize() override { return 0; }
  bool GetFiletList(const WideString&, LStringList&, LVector<uint64_t>&, LVector<LDateTime>&, LStringList&, bool) override {
    return false;
  }
  void SearchDir(const WideString&, const WideString&, LStringList&) override {}
  WideString GetWebUrl(const WideString&, const WideString&, int32_t) override { return {}; }

 private:
  bool Answer() {
    code_ = head == Head::kRefused ? kObjErrorRefused : head == Head::kSilent ? kObjErrorService : kObjErrorNone;
    return head == Head::kObject;
  }
  int32_t code_ = kObjErrorNone;
};

TEST(StoredObjectLookTest, OnlyAnETagThatSpeaksOfTheBytesProvesTheObjectWhole) {
  const std::string bytes(3000, 'a'), other(3000, 'b');
  LMemoryStream source;
  source.Write(bytes.data(), bytes.size());
  const std::vector<AnsiString> digests = {PartDigest(bytes.data(), 2000), PartDigest(bytes.data() + 2000, 1000)};
  const AnsiString whole = PartDigest(bytes.data(), bytes.size());
  const AnsiString completed = CompletedETag(digests);
  const AnsiString otherParts = CompletedETag({PartDigest(other.data(), 2000), PartDigest(other.data() + 2000, 1000)});
  using Head = ScriptedStore::Head;
  struct Case {
    const char* name;
    Head head;
    uint64_t size;
    AnsiString etag;
    LStoredLook look;
  } cases[] = {
      {"plain MD5 of the source", Head::kObject, 3000, whole, LStoredLook::kWhole},
      {"plain MD5 of other bytes", Head::kObject, 3000, PartDigest(other.data(), other.size()), LStoredLook::kNotWhole},
      {"the parts' completed ETag", Head::kObject, 3000, completed, LStoredLook::kWhole},
      {"another upload's completed ETag", Head::kObject, 3000, otherParts, LStoredLook::kNotWhole},
      {"an ETag of neither form", Head::kObject, 3000, "\"v2-encrypted-object\"", LStoredLook::kUnknown},
      {"an ETag of 32 letters, not digits", Head::kObject, 3000, AnsiString(std::string(32, 'z').c_str()), LStoredLook::kUnknown},
      {"another size", Head::kObject, 2999, whole, LStoredLook::kNotWhole},
      {"no object (404)", Head::kMissing, 0, "", LStoredLook::kNotWhole},
      {"HEAD refused (403: keys that may only write)", Head::kRefused, 0, "", LStoredLook::kUnknown},
      {"no answer (an outage)", Head::kSilent, 0, "", LStoredLook::kUnknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedStore store;
    store.head = c.head;
    store.size = c.size;
    store.etag = WideString(c.etag);
    EXPECT_EQ(LookAtStoredObject(store, u"study/series/object.dcm", source, bytes.size(), digests), c.look);
  }
}

}  // namespace
