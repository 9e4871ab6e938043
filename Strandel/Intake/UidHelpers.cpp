// Text transforms of DICOM UIDs: the per-account suffix that keeps one clinic's UIDs apart from
// another's on the cloud side, and the letter-to-number rewrite of UIDs that vendors fill with
// letters. The suffix goes through the foundation's UID derivation, so a suffixed UID is always
// valid, never cut, and no two UIDs share a suffixed one.
#include "DicomSet/DerivedUid.h"
#include "Strandel/UploadThread.h"
#include "SysUtils/Log.h"

WideString LUploadThread::AppendUIDSuffix(const WideString& uid) { return AppendUIDSuffix(uid, GetUploadThread().UIDSuffix()); }

WideString LUploadThread::AppendUIDSuffix(const WideString& uid, const WideString& suffix) {
  // UIDs are ASCII; a suffix of other text is only hashed, so its UTF-8 bytes serve.
  return WideString(AnsiString(derived_uid::SuffixedUid(AnsiString(uid), suffix.ToUtf8())));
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
