// The URL-signed operations of LOSSClient: the web URL, metadata by HEAD, the part-wise download
// and the bucket listings.
#include <ctime>

#include "OSSRequest.h"
#include "OSSSigner.h"
#include "SysUtils/Log.h"
#include "SysUtils/MemoryStream.h"
#include "SysUtils/XmlDocument.h"
#include "SysUtils/XmlElement.h"
#include "WebService/OSSClient.h"

namespace {

// Seconds a signed URL stays valid when the caller asks for 0, and for the requests this client
// signs and sends by itself.
constexpr int32_t kDefaultValidity = 3600;
// Folders below the listed one that a listing descends into; a deeper answer is not followed.
constexpr int32_t kMaxListDepth = 32;

// A Base64 signature can contain "+", "/" and "=", which have meanings of their own in a query, so
// it is escaped before it is appended.
WideString Enc(const AnsiString& text) { return LHttpClient::UrlEncode(WideString(text)); }

// An absent Size element arrives as empty text and counts as 0; strtoull stops at the first
// non-digit.
uint64_t ToUInt64(const AnsiString& text) { return text.empty() ? 0 : std::strtoull(text.c_str(), nullptr, 10); }

// "2024-03-01T16:30:00.000Z" read by position, shifted by the service's fixed 8 hours.
LDateTime ListingTime(const AnsiString& text) {
  // Positions count from 1: in the example above field(1, 4) is 2024 and field(6, 2) is 3.
  const auto field = [&](int32_t from, int32_t count) { return text.Copy(from, count).ToInt(); };
  // AddSpan takes days, so 8 hours are 8.0 / 24.0: 16:30 on 1 March becomes 00:30 on 2 March. The
  // fraction of a second is dropped.
  return LDateTime(field(1, 4), field(6, 2), field(9, 2), field(12, 2), field(15, 2), field(18, 2)).AddSpan(8.0 / 24.0);
}

}  // namespace

// The expiry is an absolute Unix time, not a duration: at 1700000000 an argument of 0 gives
// "1700003600" and 60 gives "1700000060".
WideString LOSSClient::GetExpires(int32_t seconds) {
  return WideString(static_cast<long long>(std::time(nullptr)) + (seconds == 0 ? kDefaultValidity : seconds));
}

// The verb is part of the signed text, so a URL signed for GET is refused for HEAD. The two empty
// lines after the verb stand for Content-MD5 and Content-Type, so a request sent with either
// header would no longer match the signature.
AnsiString LOSSClient::UrlSignedRequest(const AnsiString& verb, const AnsiString& host, const WideString& key, int32_t seconds) const {
  // Taken once, because the signed text and the Expires parameter must carry the same second.
  const AnsiString expiry(GetExpires(seconds));
  // The signature covers the key as plain UTF-8, while the address below carries it escaped;
  // signing the escaped form would break keys with characters that need escaping.
  const AnsiString resource = "/" + Bucket + "/" + key.ToUtf8();
  const AnsiString signature = oss_sign::Signature(AccessSecret, verb + "\n\n\n" + expiry + "\n" + resource);
  return AnsiString(WideString("https://" + Bucket + "." + host + "/") + LHttpClient::UrlEncode(key) + u"?OSSAccessKeyId=" +
                    WideString(AccessKey) + u"&Expires=" + WideString(expiry) + u"&Signature=" + Enc(signature));
}

// Signs locally and sends nothing, so a URL comes back even for an object that does not exist.
// Empty text means that no access key is set.
WideString LOSSClient::GetWebUrl(const WideString& domain, const WideString& cloudPath, int32_t seconds) {
  if (AccessKey.empty()) {
    LogThrottled(u"LOSSClient::GetWebUrl", u"parameter error!");
    return WideString();
  }
  // A domain given with its scheme ("https://cdn.example") names the same host as without it.
  return WideString(UrlSignedRequest("GET", HostOf(AnsiString(domain)), cloudPath, seconds));
}

// Succeeds on status 200 alone. On failure ErrorCode_ becomes 1 for status 500 and 2 for
// everything else; success leaves ErrorCode_ as it was, so callers go by the return value.
bool LOSSClient::Head(const WideString& cloudPath, LHttpClient::HeaderMap& headers) {
  LHttpClient http(UrlSignedRequest("HEAD", EndpointHost(), cloudPath, kDefaultValidity));
  if (http.Head(&headers) && http.StateCode() == 200) return true;
  ErrorCode_ = http.StateCode() == 500 ? 1 : 2;
  return false;
}

// The ETag is passed on as the header carries it; the quotes that GetFiletList cuts off are not
// removed here. A failed request leaves etag untouched.
bool LOSSClient::GetMD5(const WideString& cloudPath, WideString& etag) {
  LHttpClient::HeaderMap headers;
  if (!Head(cloudPath, headers)) return false;
  etag = headers[u"ETAG"];
  return true;
}

// One HEAD request supplies all three values; when it fails, none of the output arguments is
// changed.
bool LOSSClient::GetFileInfo(const WideString& cloudPath, WideString& md5, uint64_t& length, WideString& lastModified) {
  LHttpClient::HeaderMap headers;
  if (!Head(cloudPath, headers)) return false;
  // Content-MD5 is by the HTTP standard the Base64 form of the digest, so this text does not
  // compare directly with the ETag from GetMD5.
  md5 = headers[u"CONTENT-MD5"];
  length = headers[u"CONTENT-LENGTH"].ToUInt64();
  lastModified = headers[u"LAST-MODIFIED"];
  return true;
}

// Sends nothing: it sets the state that Download reads and advances. BufferSize has to be set
// before, as the part count derives from it, and must keep its value until the last part. A
// fileSize of 0 means unknown; the answer to part 1 then supplies it.
void LOSSClient::InitiateMultipartDownload(const AnsiString& name, int32_t fileSize, int32_t firstPart) {
  ErrorStr_ = "0";
  if (name.empty()) return Refuse(2, u"LOSSClient::InitiateMultipartDownload", u"Name cannot be empty");
  ObjectKey = name;
  FileSize = fileSize;
  // Rounds up: 2500 bytes with a BufferSize of 1000 give 3499 / 1000 = 3 parts, the last one
  // shorter.
  PartCount = FileSize == 0 ? 0 : static_cast<uint32_t>((FileSize + BufferSize - 1) / BufferSize);
  // Parts count from 1; another firstPart resumes an earlier download, which needs the file size
  // as well.
  PartNumber = firstPart == 0 ? 1 : static_cast<uint32_t>(firstPart);
}

// Fetches one part per call and returns how many are left: callers repeat it until 0, and -1
// reports a failure. PartNumber advances only after the part is written, so a call after a failure
// asks for the same part again.
int32_t LOSSClient::Download(LStream* out) {
  ErrorCode_ = 0;
  const auto refuse = [&](int32_t code, const char16_t* text) {
    Refuse(code, u"LOSSClient::Download", text);
    return -1;
  };
  if (ObjectKey.empty()) return refuse(2, u"InitiateMultipartDownload, Name cannot be empty");
  // Only the answer to part 1 can fill in an unknown size; a later part would have no known end.
  if (FileSize == 0 && PartNumber > 1) return refuse(2, u"InitiateMultipartDownload, FileSize cannot be empty");
  if (BufferSize == 0) return refuse(2, u"InitiateMultipartDownload, BufferSize cannot be empty");
  if (AccessKey.empty()) return refuse(1, u"Parameter error!");

  const AnsiString url =
      ObjectKey.Contains("https://") ? ObjectKey : UrlSignedRequest("GET", EndpointHost(), WideString(ObjectKey), kDefaultValidity);
  // Widened before the multiplication, so that offsets beyond 32 bits do not wrap.
  const uint64_t first = static_cast<uint64_t>(PartNumber - 1) * BufferSize;
  // The range includes its last byte: with 2500 bytes in parts of 1000, part 1 is 0 to 999 and
  // part 3 is 2000 to 2499. With the size unknown PartCount is 0, so part 1 asks for a full
  // buffer.
  const uint64_t last = PartNumber == PartCount ? static_cast<uint64_t>(FileSize) - 1 : first + BufferSize - 1;
  LHttpClient http(url);
  LimitStalls(http);
  // Collected in memory first, so that an error document or a broken transfer never reaches the
  // caller's stream.
  LMemoryStream part(8192);
  const bool fetched = http.GetStream(u"", first, last, &part);
  // Signed URLs are secrets: the log names the address without its query values.
  const WideString shownUrl(LHttpClient::MaskUrlForLog(url));
  // Class 1 covers server errors and transfers that failed without an error status; a 4xx answer
  // goes on to class 2 below.
  if (http.StateCode() >= 500 || (!fetched && http.StateCode() < 400)) {
    ErrorCode_ = 1;
    const AnsiString text = http.ErrorStr();
    if (ErrorStr_.empty()) ErrorStr_ = WideString(text).ToUtf8();  // the client's text is in the system's code page
    LogThrottled(u"LOSSClient::Download", u"Net error:" + WideString(text) + u", url:" + shownUrl);
    return -1;
  }
  if (http.StateCode() >= 400) {
    ErrorCode_ = 2;
    // The service explains a refusal in its error document; the HTTP error text stands in for it.
    LXmlDocument document;
    AnsiString message;
    // The body has no terminating zero, so it is copied by its length before it is parsed as a C
    // string.
    if (part.GetSize() && document.LoadFromText(AnsiString(reinterpret_cast<const char*>(part.Memory()), part.GetSize()).c_str()))
      message = oss_xml::Text(oss_xml::Child(&document, "Error"), "Message");
    ErrorStr_ = message.empty() ? http.ErrorStr() : message;
    LogThrottled(u"LOSSClient::Download", u"Logic error:" + WideString(http.ErrorStr()) + u", url:" + shownUrl);
    return -1;
  }
  if (PartNumber == 1) {
    const WideString length = http.GetResponseHeader(u"Content-Length");
    const WideString range = http.GetResponseHeader(u"Content-Range");
    std::vector<WideString> pieces;
    range.Split(pieces, u'/');
    // "bytes 0-999/2500" splits into two pieces, and the second is the size of the whole object.
    // It replaces the size the caller gave, and PartCount follows it.
    if (!range.empty() && pieces.size() >= 2) {
      FileSize = pieces[1].ToInt64();
      PartCount = static_cast<uint32_t>((FileSize + BufferSize - 1) / BufferSize);
    } else if (range.empty()) {
      LogFunc(1, 0, u"LOSSClient::Download", u"Content-Length:" + length + u",Content-Range:" + range);
      // Without Content-Range the answer is the object itself; if it is shorter than one buffer,
      // this part is all of it and the call returns 0.
      if (length.ToInt64() < BufferSize) {
        PartCount = 1;
        FileSize = length.ToInt64();
      }
    }
  }
  // A short write throws instead of returning -1, and PartNumber still names this part.
  if (stream_util::WriteAll(*out, part.Memory(), part.GetSize()) != part.GetSize()) throw std::runtime_error("To write flow data error!");
  // Taken before PartNumber moves on: after part 1 of 3 it is 2, after part 3 it is 0.
  const int32_t remaining = static_cast<int32_t>(PartCount) - static_cast<int32_t>(PartNumber);
  ++PartNumber;
  return remaining;
}

// Takes the folder without a trailing slash and adds it: "a/b" is listed as prefix "a/b/". The
// delimiter makes the service report deeper keys as CommonPrefixes instead of single objects.
AnsiString LOSSClient::UrlGetFileList(const WideString& path, const WideString& marker) {
  if (path.empty()) {
    LogThrottled(u"LOSSClient::UrlGetFileList", u"ossPath cannot be empty");
    return AnsiString();
  }
  const AnsiString expiry(GetExpires(kDefaultValidity));
  // Only the bucket is signed; prefix, marker and max-keys are outside the signature and can
  // differ from page to page.
  const AnsiString signature = oss_sign::Signature(AccessSecret, "GET\n\n\n" + expiry + "\n/" + Bucket + "/");
  WideString url = WideString("https://" + Bucket + "." + EndpointHost() + "/?prefix=") + path + u"/&delimiter=/&OSSAccessKeyId=" +
                   WideString(AccessKey) + u"&Expires=" + WideString(expiry) + u"&Signature=" + Enc(signature) + u"&max-keys=1000";
  if (!marker.empty()) url += u"&marker=" + LHttpClient::UrlEncode(marker);
  return AnsiString(url);
}

// An error document is well-formed XML too, so the root element decides whether the answer is a
// listing.
bool LOSSClient::ParseListing(const WideString& text, LXmlDocument& document) {
  return !text.empty() && document.LoadFromText(AnsiString(text).c_str()) && oss_xml::Child(&document, "ListBucketResult");
}

// The four lists grow in step: the same index in each describes one object. Results are appended,
// and those already added stay when a later page fails. The return value speaks for this folder's
// own pages, not for its subfolders.
bool LOSSClient::GetFiletList(const WideString& path, LStringList& names, LVector<uint64_t>& sizes, LVector<LDateTime>& times,
                              LStringList& md5s, bool recursive) {
  // Every page of the folder: a listing ends only on a page without a next marker.
  WideString marker;
  for (;;) {
    const AnsiString url = UrlGetFileList(path, marker);
    if (url.empty()) return false;
    LHttpClient http(url);
    const WideString text = http.Get(u"");
    LXmlDocument document;
    if (http.StateCode() >= 400 || text.empty() || !ParseListing(text, document)) {
      LogThrottled(u"LOSSClient::GetFiletList", WideString(http.ErrorStr()));
      return false;
    }
    const LXmlElement* root = oss_xml::Child(&document, "ListBucketResult");
    for (const LXmlElement* entry = oss_xml::Child(root, "Contents"); entry; entry = oss_xml::Next(entry, "Contents")) {
      const AnsiString key = oss_xml::Text(entry, "Key");
      // Keys ending in "/" are folder placeholders; they are skipped before any list is touched,
      // which keeps the lists in step.
      if (key.empty() || key.back() == '/') continue;
      names.Add(WideString(key));
      sizes.push_back(ToUInt64(oss_xml::Text(entry, "Size")));
      times.push_back(ListingTime(oss_xml::Text(entry, "LastModified")));
      // The ETag text starts with a quote; the 32 characters from position 2 are the hex digits.
      md5s.Add(WideString(oss_xml::Text(entry, "ETag").Copy(2, 32)));
    }
    // The depth is kept in a member that is raised around each nested call: the folder asked for
    // is level 0, and level 32 is listed but not descended from.
    if (recursive && listDepth_ < kMaxListDepth) {
      for (const LXmlElement* folder = oss_xml::Child(root, "CommonPrefixes"); folder; folder = oss_xml::Next(folder, "CommonPrefixes")) {
        AnsiString prefix = oss_xml::Text(folder, "Prefix");
        // UrlGetFileList adds the slash again; left in place it would ask for "a/b//".
        if (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
        // A prefix equal to the listed folder would make the call descend into itself.
        if (prefix.empty() || WideString(prefix) == path) continue;
        ++listDepth_;
        GetFiletList(WideString(prefix), names, sizes, times, md5s, true);
        --listDepth_;
      }
    }
    const WideString next(oss_xml::Text(root, "NextMarker"));
    // A marker that repeats would fetch the same page forever, so it ends the listing as well.
    if (next.empty() || next == marker) return true;
    marker = next;
  }
}

// Uses the prefix exactly as given, with no slash added, and returns the body whatever the status;
// callers let ParseListing judge it.
AnsiString LOSSClient::GetListXml(const WideString& prefix, int32_t maxKeys, const WideString& marker) {
  const AnsiString expiry(GetExpires(kDefaultValidity));
  const AnsiString signature = oss_sign::Signature(AccessSecret, "GET\n\n\n" + expiry + "\n/" + Bucket + "/");
  WideString url = WideString("https://" + Bucket + "." + EndpointHost() + "/?prefix=") + LHttpClient::UrlEncode(prefix) +
                   u"&delimiter=" + LHttpClient::UrlEncode(u"/") + u"&max-keys=" + WideString(maxKeys);
  if (!marker.empty()) url += u"&marker=" + LHttpClient::UrlEncode(marker);
  url += u"&OSSAccessKeyId=" + WideString(AccessKey) + u"&Expires=" + WideString(expiry) + u"&Signature=" + Enc(signature);
  // The braces matter: with parentheses this line would declare a function named http.
  LHttpClient http{AnsiString(url)};
  return AnsiString(http.Get(u""));
}

// Appends the ids of the unfinished uploads of exactly this key; ids from earlier pages remain in
// the list when a later page fails.
bool LOSSClient::ListMultipartUploads(const AnsiString& key, std::vector<AnsiString>& ids) {
  const WideString name(key);
  AnsiString keyMarker, idMarker;
  for (;;) {
    const AnsiString expiry(GetExpires(kDefaultValidity));
    // The sub-resource is signed, the parameters are not.
    const AnsiString signature = oss_sign::Signature(AccessSecret, "GET\n\n\n" + expiry + "\n/" + Bucket + "/?uploads");
    WideString url = WideString("https://" + Bucket + "." + EndpointHost() + "/?uploads&prefix=") + LHttpClient::UrlEncode(name);
    if (!keyMarker.empty()) url += u"&key-marker=" + LHttpClient::UrlEncode(WideString(keyMarker));
    // One key can have several uploads, so a page may end between them; the id marker tells where
    // to go on within the key.
    if (!idMarker.empty()) url += u"&upload-id-marker=" + LHttpClient::UrlEncode(WideString(idMarker));
    url += u"&OSSAccessKeyId=" + WideString(AccessKey) + u"&Expires=" + WideString(expiry) + u"&Signature=" + Enc(signature);
    LHttpClient http{AnsiString(url)};
    const WideString text = http.Get(u"");
    LXmlDocument document;
    const LXmlElement* root = nullptr;
    if (http.StateCode() < 400 && !text.empty() && document.LoadFromText(AnsiString(text).c_str()))
      root = oss_xml::Child(&document, "ListMultipartUploadsResult");
    if (!root) {
      // Keys that may not list the uploads begun are refused for good; anything else may pass.
      ErrorCode_ = http.AnswerStatus() == 403 ? kObjErrorRefused : kObjErrorService;
      ErrorStr_ = "ListMultipartUploads: " + AnsiString(http.ErrorStr());
      return false;
    }
    // The prefix also finds longer keys that begin with this one.
    for (const LXmlElement* upload = oss_xml::Child(root, "Upload"); upload; upload = oss_xml::Next(upload, "Upload"))
      if (WideString(oss_xml::Text(upload, "Key")) == name) ids.push_back(oss_xml::Text(upload, "UploadId"));
    keyMarker = oss_xml::Text(root, "NextKeyMarker");
    idMarker = oss_xml::Text(root, "NextUploadIdMarker");
    // A truncated page without markers also ends the loop, since the next request would fetch the
    // first page again.
    if (oss_xml::Text(root, "IsTruncated") != "true" || (keyMarker.empty() && idMarker.empty())) return true;
  }
}

// A first page that cannot be read leaves keys unchanged and is not reported to the caller.
void LOSSClient::SearchDir(const WideString& prefix, const WideString& extension, LStringList& keys) {
  LXmlDocument document;
  if (ParseListing(WideString(GetListXml(prefix, 100, WideString())), document)) SearchDirXml(prefix, extension, document, keys);
}

// The caller has already fetched the first page; the rest are fetched here, 100 entries at a time.
void LOSSClient::SearchDirXml(const WideString& prefix, const WideString& extension, const LXmlNode& page, LStringList& keys, int32_t depth) {
  WideString marker = WalkListingPage(prefix, extension, page, keys, depth);
  // The following pages of the same prefix, as long as each names a new marker.
  LXmlDocument next;
  while (!marker.empty()) {
    if (!ParseListing(WideString(GetListXml(prefix, 100, marker)), next)) return;
    // The marker comes back as text of its own, so next can be loaded anew without leaving a
    // pointer into the old page.
    const WideString following = WalkListingPage(prefix, extension, next, keys, depth);
    if (following == marker) return;
    marker = following;
  }
}

// Walks the children of the listing once, in document order, collecting keys and descending into
// folders as they come, and returns the next marker, or empty text on the last page.
WideString LOSSClient::WalkListingPage(const WideString& prefix, const WideString& extension, const LXmlNode& page, LStringList& keys,
                                       int32_t depth) {
  WideString marker;
  const LXmlElement* root = oss_xml::Child(&page, "ListBucketResult");
  if (!root) return marker;
  const WideString wanted = u"." + extension;
  for (const LXmlElement* child = oss_xml::Found(root->FirstChildElement()); child; child = oss_xml::Found(child->NextSiblingElement())) {
    const AnsiString name = AnsiString(child->Value()).LowerCase();
    if (name == "nextmarker") {
      // An empty element has no text and yields a null pointer, which counts as no marker.
      const char* text = child->GetText();
      marker = WideString(text ? AnsiString(text) : AnsiString());
    } else if (name == "contents" && oss_xml::Child(child, "Key")) {
      const WideString key(oss_xml::Text(child, "Key"));
      // The extension with its dot may stand anywhere in the key; objects of size 0, such as
      // folder placeholders, are left out.
      if (key.Contains(wanted) && ToUInt64(oss_xml::Text(child, "Size")) != 0) keys.Add(key);
    } else if (name == "commonprefixes" && oss_xml::Child(child, "Prefix") && depth < kMaxListDepth) {
      const WideString folder(oss_xml::Text(child, "Prefix"));
      // Each folder gets its own document, because the page being walked is still in use.
      LXmlDocument sub;
      // The first page of a folder asks for only 10 entries; SearchDirXml continues from its
      // marker, so longer folders are still read on.
      if (folder != prefix && ParseListing(WideString(GetListXml(folder, 10, WideString())), sub)) SearchDirXml(folder, extension, sub, keys, depth + 1);
    }
  }
  return marker;
}
