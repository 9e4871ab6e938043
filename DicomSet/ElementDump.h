// The one-line text form of an element used by the data-set dumps in the log:
//   tag "(" name ")" VR ":" value text
// and the indented lines of its children.
#pragma once

#include "DicomSet/DicomElement.h"
#include "SysUtils/Strings.h"

namespace dicom::dump {

// The values joined, each followed by ";": DA and TM as date and time texts, trailing blanks
// removed, the names of the UIDs of four tags appended, and with charsetNames the description of
// each (0008,0005) term.
WideString ValueList(LDicomElement* e, bool charsetNames);
// "Bates<" length ">".
WideString BatesText(uint32_t length);
// "%04X,%04X(name)VR:".
WideString Head(uint32_t tag, const AnsiString& name, uint32_t vr);
// One level-0 record per child under logTag, prefix before each line, then the child's own
// children with three more columns of indent.
void Children(const char16_t* logTag, const WideString& prefix, LDicomElement* e);

}  // namespace dicom::dump
