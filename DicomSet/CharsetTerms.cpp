// The Specific Character Set term table: a short constant list searched in order.
#include "DicomSet/CharsetTerms.h"

#include <cstring>

namespace dicom {
namespace {

// Both pointers refer to string literals, so rows need no cleanup and stay valid for the whole
// run.
struct CharsetTerm {
  const char* term;
  const char* description;
};

// Each term stands once, so the order of rows does not affect the result. The "ISO_IR" and "ISO
// 2022 IR" forms of a set need separate rows because terms are compared whole.
constexpr CharsetTerm kTerms[] = {
    {"ISO_IR 100", "Latin alphabet No. 1"},
    {"ISO_IR 101", "Latin alphabet No. 2"},
    {"ISO_IR 109", "Latin alphabet No. 3"},
    {"ISO_IR 110", "Latin alphabet No. 4"},
    {"ISO_IR 144", "Cyrillic"},
    {"ISO_IR 127", "Arabic"},
    {"ISO_IR 126", "Greek"},
    {"ISO_IR 138", "Hebrew"},
    {"ISO_IR 148", "Latin alphabet No. 5"},
    {"ISO_IR 13", "Japanese"},
    {"ISO_IR 166", "Thai"},
    {"ISO 2022 IR 6", "Default repertoire"},
    {"ISO 2022 IR 100", "Latin alphabet No. 1"},
    {"ISO 2022 IR 101", "Latin alphabet No. 2"},
    {"ISO 2022 IR 109", "Latin alphabet No. 3"},
    {"ISO 2022 IR 110", "Latin alphabet No. 4"},
    {"ISO 2022 IR 144", "Cyrillic"},
    {"ISO 2022 IR 127", "Arabic"},
    {"ISO 2022 IR 126", "Greek"},
    {"ISO 2022 IR 138", "Hebrew"},
    {"ISO 2022 IR 148", "Latin alphabet No. 5"},
    {"ISO 2022 IR 13", "Japanese"},
    {"ISO 2022 IR 166", "Thai"},
    {"ISO 2022 IR 87", "Japanese"},
    {"ISO 2022 IR 159", "Japanese"},
    {"ISO 2022 IR 149", "Korean"},
    {"ISO_IR 192", "Unicode in UTF-8"},
    {"GB18030", "China"},
};

}  // namespace

// The match is exact, including case and blanks: "ISO_IR 100" finds its row, but with a trailing
// space it yields the empty string, as any unknown term does. A value holding several terms must
// be split beforehand.
AnsiString GetCharsetDescription(const AnsiString& term) {
  for (const CharsetTerm& row : kTerms)
    if (std::strcmp(row.term, term.c_str()) == 0) return row.description;
  return AnsiString();
}

}  // namespace dicom
