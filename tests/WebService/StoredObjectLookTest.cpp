// The look at the object a store shows under a key, against a scripted store: which answers prove
// it the source's bytes, which prove it another, and which say nothing (then the upload is neither
// taken as stored nor thrown away on the strength of the look).
#include "WebService/StoredObjectLook.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>

#include "SysUtils/MemoryStream.h"
#include "WebService/ObjClient.h"

void PrintTo(LStoredLook look, std::ostream* out) {
  *out << (look == LStoredLook::kWhole ? "whole" : look == LStoredLook::kNotWhole ? "not whole" : "unknown");
}

namespace {

// A store whose HEAD answers as scripted: the object's size and ETag, or no object (404), or a
// refusal (403), or no answer at all; its GET gives the object's bytes in pieces (as a download
// arrives), with a break after the first half that the client resumes from where it stopped, or
// refuses, or breaks off for good.
class ScriptedStore : public LObjClient {
 public:
  enum class Head { kObject, kMissing, kRefused, kSilent };
  enum class Get { kBytes, kResumed, kRefused, kBrokenOff };
  Head head = Head::kObject;
  Get get = Get::kBytes;
  uint64_t size = 0;
  WideString etag;
  std::string bytes;
  int32_t gets = 0;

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
  bool GetStream(const WideString&, LStream* out, LObjProgressNotifyEvent*) override {
    ++gets;
    if (get == Get::kRefused) {
      code_ = kObjErrorRefused;
      return false;
    }
    out->SetSize(0);
    out->SetPosition(0);
    const size_t half = bytes.size() / 2;
    for (size_t at = 0; at < bytes.size(); at += 700) {
      if (at >= half && get == Get::kBrokenOff) {
        code_ = kObjErrorService;
        return false;
      }
      out->WriteBuffer(bytes.data() + at, static_cast<uint32_t>(std::min<size_t>(700, bytes.size() - at)));
      if (get == Get::kResumed && at < half && at + 700 >= half) {
        // The line broke; the next request asks for the rest from what arrived.
        out->SetSize(half);
        out->SetPosition(half);
        at = half - 700;
      }
    }
    return true;
  }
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
  std::string lastDiffers = bytes;
  lastDiffers.back() = 'b';
  const AnsiString opaque = "\"v2-encrypted-object\"";
  using Head = ScriptedStore::Head;
  using Get = ScriptedStore::Get;
  struct Case {
    const char* name;
    Head head;
    uint64_t size;
    AnsiString etag;
    LStoredLook look;
    // What a GET gives, if the look reads the object back (none: it must not).
    const std::string* stored = nullptr;
    Get get = Get::kBytes;
  } cases[] = {
      {"plain MD5 of the source", Head::kObject, 3000, whole, LStoredLook::kWhole},
      {"plain MD5 of other bytes", Head::kObject, 3000, PartDigest(other.data(), other.size()), LStoredLook::kNotWhole},
      {"the parts' completed ETag", Head::kObject, 3000, completed, LStoredLook::kWhole},
      {"another upload's completed ETag", Head::kObject, 3000, otherParts, LStoredLook::kNotWhole},
      {"neither form, the source's bytes", Head::kObject, 3000, opaque, LStoredLook::kWhole, &bytes},
      {"neither form, the source's bytes over a broken, resumed GET", Head::kObject, 3000, opaque, LStoredLook::kWhole,
       &bytes, Get::kResumed},
      {"neither form, other bytes of the same size", Head::kObject, 3000, opaque, LStoredLook::kNotWhole, &other},
      {"neither form, the last byte another", Head::kObject, 3000, opaque, LStoredLook::kNotWhole, &lastDiffers},
      {"neither form, GET refused", Head::kObject, 3000, opaque, LStoredLook::kUnknown, &bytes, Get::kRefused},
      {"neither form, GET broken off (an outage)", Head::kObject, 3000, opaque, LStoredLook::kUnknown, &bytes,
       Get::kBrokenOff},
      {"an ETag of 32 letters, not digits, the source's bytes", Head::kObject, 3000,
       AnsiString(std::string(32, 'z').c_str()), LStoredLook::kWhole, &bytes},
      {"another size", Head::kObject, 2999, whole, LStoredLook::kNotWhole},
      {"another size, neither form (never read back)", Head::kObject, 2999, opaque, LStoredLook::kNotWhole},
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
    store.get = c.get;
    if (c.stored) store.bytes = *c.stored;
    EXPECT_EQ(LookAtStoredObject(store, u"study/series/object.dcm", source, bytes.size(), digests), c.look);
    EXPECT_EQ(store.gets, c.stored ? 1 : 0) << "the object is read back only when its ETag says nothing";
  }
}

// A stop asked while the object's bytes arrive ends the read-back at once: the look says nothing.
TEST(StoredObjectLookTest, AStopEndsTheReadBack) {
  const std::string bytes(3000, 'a');
  LMemoryStream source;
  source.Write(bytes.data(), bytes.size());
  ScriptedStore store;
  store.size = 3000;
  store.etag = u"\"v2-encrypted-object\"";
  store.bytes = bytes;
  int32_t asked = 0;
  const auto stopped = [&] { return ++asked > 2; };
  EXPECT_EQ(LookAtStoredObject(store, u"k", source, bytes.size(), {}, stopped), LStoredLook::kUnknown);
  EXPECT_EQ(asked, 3) << "asked at every piece, until it said stop";
}

}  // namespace
