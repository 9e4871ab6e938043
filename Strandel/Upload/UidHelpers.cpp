// Text transforms of DICOM UIDs: the per-account suffix that keeps one clinic's UIDs apart from
// another's on the cloud side, and the letter-to-number rewrite of UIDs that vendors fill with
// letters. A suffixed UID cut to its length limit is mended so that it stays a valid UID.
#include "Strandel/UploadThread.h"
#include "SysUtils/Log.h"

namespace {

constexpr size_t kSuffixedUIDLimit = 62;

}  // namespace

WideString LUploadThread::UIDSuffix() const {
  std::lock_guard<std::mutex> guard(stateLock_);
  return lastAccount_.dentalid.empty() ? lastAccount_.GUID : lastAccount_.dentalid;
}

WideString LUploadThread::AppendUIDSuffix(const WideString& uid) { return AppendUIDSuffix(uid, GetUploadThread().UIDSuffix()); }

WideString LUploadThread::AppendUIDSuffix(const WideString& uid, const WideString& suffix) {
  if (suffix.empty() || (uid.size() >= suffix.size() && uid.compare(uid.size() - suffix.size(), suffix.size(), suffix) == 0))
    return uid;
  WideString suffixed = uid + u"." + suffix;
  if (suffixed.size() <= kSuffixedUIDLimit) return suffixed;
  suffixed.resize(kSuffixedUIDLimit);
  // The cut may end the UID with a dot or leave a last component with a leading zero ("1.05"),
  // neither of which is a valid UID: drop that piece.
  while (!suffixed.empty()) {
    const size_t dot = suffixed.rfind(u'.');
    const size_t start = dot == WideString::npos ? 0 : dot + 1;
    const bool emptyLast = start == suffixed.size();
    const bool leadingZero = suffixed.size() - start > 1 && suffixed[start] == u'0';
    if (!emptyLast && !leadingZero) break;
    suffixed.resize(dot == WideString::npos ? 0 : dot);
  }
  return suffixed;
}

WideString LUploadThread::ReplaceLetterToNumber(const WideString& text) {
  const WideString lower = text.LowerCase();
  WideString result;
  result.reserve(lower.size() + lower.size() / 2);
  bool replaced = false;
  for (const char16_t c : lower) {
    if (c >= u'a' && c <= u'z') {
      result += WideString(static_cast<int>(c - u'a'));
      replaced = true;
    } else {
      result += c;
    }
  }
  if (replaced) Log(0, u"LUploadThread::ReplaceLetterToNumber", text);
  return result;
}
