// Text transforms of DICOM UIDs: the per-account suffix that keeps one clinic's UIDs apart from
// another's on the cloud side, and the letter-to-number rewrite of UIDs that vendors fill with
// letters. The cloud registers these texts as they are built, so neither checks or repairs the
// result beyond the 62-character cut.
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
  if (suffixed.size() > kSuffixedUIDLimit) suffixed.resize(kSuffixedUIDLimit);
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
