// The character-set pass of held SH, LO, PN, LT and ST values: values to stored bytes.
#include <algorithm>
#include <vector>

#include "DicomSet/CharacterSet.h"
#include "SysUtils/MemoryStream.h"
#include "SysUtils/StringList.h"
#include "SysUtils/Variant.h"
#include "SysUtils/Vector.h"

namespace dicom {

// Values are joined with a backslash and each is split at '=', so that every group is written with
// its own conversion. The caller owns the returned stream, which stands at position 0, and terms
// may come back longer.
LMemoryStream* EncodeCharsetValues(LStringList& terms, const LVector<LVariant>& values) {
  std::string out;
  for (size_t v = 0; v < values.size(); ++v) {
    if (v > 0) out += '\\';
    std::vector<WideString> groups;
    // A value with more groups than terms repeats the last term, so GroupConversion finds an entry
    // for each j.
    values.at(v).ToWideString().Split(groups, u'=');
    while (terms.Count() < groups.size()) terms.Add(terms.Count() == 0 ? WideString() : terms.Strings(terms.Count() - 1));
    for (size_t j = 0; j < groups.size(); ++j) {
      const uint32_t conversion = charset::GroupConversion(terms, j);
      std::u16string group = groups[j];
      std::replace(group.begin(), group.end(), u' ', u'^');
      charset::AppendGroup(conversion, group, out);
      if (j + 1 < groups.size()) charset::AppendGroupSeparator(conversion, out);
    }
  }
  // Pads to even length: 5 bytes gain one space, 6 stay.
  if (out.size() % 2) out += ' ';
  auto* stream = new LMemoryStream(8192);
  stream_util::WriteAll(*stream, out.data(), out.size());
  stream->SetPosition(0);
  return stream;
}

}  // namespace dicom
