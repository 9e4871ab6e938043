/*
 * Renders elements as log text: a head with tag, name and VR, followed by the values or, for
 * binary children, just a byte count. Children walks the nested elements depth first and logs one
 * line for each, using Head, ValueList and BatesText to build it. Reading values moves the
 * element's cursor, so a dump is not free of side effects on the element passed in.
 */
#include "ElementDump.h"

#include "DicomSet/CharsetTerms.h"
#include "DicomSet/DataDictionary.h"
#include "DicomSet/UIDNames.h"
#include "DicomSet/VR.h"
#include "SysUtils/DateTime.h"
#include "SysUtils/Log.h"

namespace dicom::dump {
namespace {

bool NamesUID(uint32_t tag) { return tag == 0x00080016 || tag == 0x00020010 || tag == 0x00020002 || tag == 0x00081150; }

WideString ValueText(const LVariant& value, uint32_t code) {
  if (code == vr::DA || code == vr::TM) {
    // Date and time values are held as numbers, so they are formatted through LDateTime instead of
    // being converted to text directly.
    const LDateTime when(value.ToDouble());
    return code == vr::DA ? when.DateString() : when.TimeString();
  }
  return value.ToWideString().TrimRight();
}

}  // namespace

WideString BatesText(uint32_t length) { return WideString(u"Bates<") + WideString(length) + u">"; }

WideString Head(uint32_t tag, const AnsiString& name, uint32_t code) {
  return WideString(TagToString(tag)) + u"(" + WideString(name) + u")" + WideString(VRToString(static_cast<uint16_t>(code))) + u":";
}

WideString ValueList(LDicomElement* e, bool charsetNames) {
  WideString text;
  const uint32_t tag = e->GetTag(), code = e->GetVR();
  const int32_t count = e->GetValueCount();
  // GetValue reads at the cursor, so the walk has to start from the first value.
  e->First();
  for (int32_t i = 0; i < count; ++i) {
    const LVariant value = e->GetValue();
    const WideString item = ValueText(value, code);
    text += item;
    if (NamesUID(tag)) text += WideString(u"(") + WideString(GetUIDName(AnsiString(item))) + u")";
    if (charsetNames && tag == 0x00080005) {
      const AnsiString description = GetCharsetDescription(AnsiString(item));
      if (!description.IsEmpty()) text += WideString(u"(") + WideString(description) + u")";
    }
    text += u";";
    e->Next();
  }
  // Leaves the cursor on the first value, not where the caller had it.
  e->First();
  return text;
}

void Children(const char16_t* logTag, const WideString& prefix, LDicomElement* e) {
  const int32_t count = e->GetChildCount();
  for (int32_t k = 0; k < count; ++k) {
    // The same child proxy comes back on each pass, pointed at another record, so c must not be
    // kept beyond its iteration. The recursion below uses c's own child proxy and leaves c in
    // place.
    LDicomElement* c = e->GetChildAt(k);
    const uint32_t code = c->GetVR();
    WideString line = prefix + Head(c->GetTag(), GetTagName(c->GetTag()), code);
    if (code == vr::OB || code == vr::OW || code == vr::UN)
      line += BatesText(c->GetDataLength());
    else
      line += ValueList(c, false);
    Log(0, logTag, line);
    if (c->GetChildCount() != 0) Children(logTag, prefix + u"   |", c);
  }
}

}  // namespace dicom::dump
