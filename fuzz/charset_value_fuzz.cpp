// Stored SH/LO/PN/LT/ST bytes decoded through the Specific Character Set conversion (the first
// byte picks the term list, ISO 2022 code extensions among them), and the text written back.
// Escape sequences and two-byte cells may be cut anywhere; nothing may read outside the input.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>

#include "DicomSet/CharacterSet.h"
#include "SysUtils/MemoryStream.h"
#include "SysUtils/StringList.h"
#include "SysUtils/Variant.h"
#include "SysUtils/Vector.h"

namespace {

const std::initializer_list<const char16_t*> kTermLists[] = {
    {},
    {u"ISO 2022 IR 87"},
    {u"ISO 2022 IR 6", u"ISO 2022 IR 87"},
    {u"ISO 2022 IR 13", u"ISO 2022 IR 87"},
    {u"ISO 2022 IR 87", u"ISO 2022 IR 159"},
    {u"ISO_IR 100", u"ISO 2022 IR 87"},
    {u"ISO 2022 IR 149"},
    {u"ISO 2022 IR 58"},
    {u"GB18030", u"ISO 2022 IR 87"},
    {u"ISO_IR 100", u"GB18030"},
    {u"ISO_IR 192"},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const auto& list = kTermLists[data[0] % (sizeof kTermLists / sizeof kTermLists[0])];
  LStringList terms;
  for (const char16_t* term : list) terms.Add(term);
  WideString value;
  if (!dicom::DecodeCharsetValue(terms, reinterpret_cast<const char*>(data + 1), static_cast<uint32_t>(size - 1), value)) return 0;
  LVector<LVariant> values;
  values.push_back(LVariant(value));
  std::unique_ptr<LMemoryStream> stream(dicom::EncodeCharsetValues(terms, values));
  return 0;
}
