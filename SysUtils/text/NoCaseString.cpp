/*
 * Holds a text in narrow or wide form beside an upper-cased copy, so that comparisons ignore ASCII
 * case without converting on each call. The setters choose the form and clear the fields of the
 * other one. Two texts of the same form compare directly; mixed forms meet in GB18030.
 */
#include "SysUtils/NoCaseString.h"

#include <utility>

namespace {

// The whole stored text (embedded NULs included), ASCII letters upper-cased; GB18030 multi-byte
// characters are left alone by AnsiString::UpperCase.
AnsiString UpperAsciiGB18030(const std::string& text) {
  AnsiString whole;
  whole.std::string::assign(text);
  return whole.UpperCase();
}

WideString UpperAsciiWide(const std::u16string& text) { return WideString(text).UpperCase(); }

}  // namespace

NoCaseString::NoCaseString(const char* text) { SetNarrow(text ? text : ""); }
NoCaseString::NoCaseString(const AnsiString& text) { SetNarrow(text.c_str()); }
NoCaseString::NoCaseString(const std::string& text) { SetNarrow(text); }
NoCaseString::NoCaseString(const char16_t* text) { SetWide(text ? text : u""); }
NoCaseString::NoCaseString(const WideString& text) { SetWide(text); }

NoCaseString& NoCaseString::operator=(const char* text) {
  SetNarrow(text ? text : "");
  return *this;
}

NoCaseString& NoCaseString::operator=(const WideString& text) {
  SetWide(text);
  return *this;
}

// Takes its text by value, so the caller's string may be moved in. The upper-cased copy must be
// made first, because the move leaves text in an unspecified state.
void NoCaseString::SetNarrow(std::string text) {
  form_ = kNarrow;
  upper_ = UpperAsciiGB18030(text);
  text_.std::string::assign(std::move(text));
  wideText_.clear();
  wideUpper_.clear();
}

// Clearing text_ also drops the narrow copy cached by c_str, which would otherwise still show the
// previous value.
void NoCaseString::SetWide(const std::u16string& text) {
  form_ = kWide;
  text_.clear();
  upper_.clear();
  wideText_ = WideString(text);
  wideUpper_ = UpperAsciiWide(text);
}

// Converts the upper-cased wide copy, so the result needs no second case pass.
AnsiString NoCaseString::NarrowUpper() const { return form_ == kNarrow ? upper_ : AnsiString(wideUpper_); }

// Comparison goes through c_str, so anything after an embedded NUL does not count. The mixed case
// builds temporaries, which live until the comparison is done.
bool NoCaseString::operator<(const NoCaseString& other) const {
  if (form_ == kNarrow && other.form_ == kNarrow) return CompareCString(upper_.c_str(), other.upper_.c_str()) < 0;
  if (form_ == kWide && other.form_ == kWide) return CompareCString(wideUpper_.c_str(), other.wideUpper_.c_str()) < 0;
  return CompareCString(NarrowUpper().c_str(), other.NarrowUpper().c_str()) < 0;
}

bool NoCaseString::operator!=(const NoCaseString& other) const {
  if (form_ == kNarrow && other.form_ == kNarrow) return CompareCString(upper_.c_str(), other.upper_.c_str()) != 0;
  if (form_ == kWide && other.form_ == kWide) return CompareCString(wideUpper_.c_str(), other.wideUpper_.c_str()) != 0;
  return CompareCString(NarrowUpper().c_str(), other.NarrowUpper().c_str()) != 0;
}

// The argument is brought to this object's form, so the stored copy is used as it is.
bool NoCaseString::operator==(const char* text) const {
  if (form_ == kNarrow) return CompareCString(upper_.c_str(), UpperAsciiGB18030(text ? text : "").c_str()) == 0;
  return CompareCString(wideUpper_.c_str(), UpperAsciiWide(WideString(text)).c_str()) == 0;
}

// In wide form the narrow text is made on first use and kept in text_, even though the method is
// const. The pointer refers to that member, so a later assignment to the object can invalidate it.
const char* NoCaseString::c_str() const {
  if (form_ == kWide && text_.empty()) text_ = AnsiString(wideText_);
  return text_.c_str();
}

// Uses the copy cached by c_str if there is one, but does not create it.
AnsiString NoCaseString::ToAnsiString() const {
  if (form_ == kWide && text_.empty()) return AnsiString(wideText_);
  return text_;
}

WideString NoCaseString::ToWideString() const {
  if (form_ == kWide || !wideText_.empty()) return wideText_;
  return WideString(text_);
}
