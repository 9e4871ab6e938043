/*
 * Converts Universal tooth numbers to FDI numbers, singly or as a comma-separated list, and tells
 * whether a text names a primary tooth. Both conversions go through one table, built on first use
 * and not changed afterwards. A number outside it is logged and yields -1, which the list
 * conversion leaves out.
 */
#include "Strandel/ToothID.h"

#include <map>
#include <vector>

#include "SysUtils/Log.h"

namespace {

// Universal number to FDI number; the static's initialisation is thread-safe.
const std::map<int32_t, int32_t>& UniversalToFDI() {
  static const std::map<int32_t, int32_t> table = [] {
    std::map<int32_t, int32_t> made;
    // Each run: the first Universal number, how many follow, the first FDI number and its step.
    struct Run {
      int32_t universal, count, fdi, step;
    };
    // Steps of -1 count down towards the midline: 1 to 8 become 18 to 11, and 33 to 37 become 55
    // to 51.
    const Run runs[] = {
        {1, 8, 18, -1},  {9, 8, 21, 1},  {17, 8, 38, -1}, {25, 8, 41, 1},  // permanent teeth
        {33, 5, 55, -1}, {38, 5, 61, 1}, {43, 5, 75, -1}, {48, 5, 81, 1},  // primary teeth A to T
    };
    for (const Run& run : runs)
      for (int32_t k = 0; k < run.count; ++k) made[run.universal + k] = run.fdi + k * run.step;
    // Lets -1 pass through ToFDI without an error record.
    made[-1] = -1;
    return made;
  }();
  return table;
}

}  // namespace

WideString ToothID::GetToothKind(WideString text) {
  static const char16_t* const kPrimary[] = {u"51", u"52", u"53", u"54", u"55", u"61", u"62", u"63", u"64", u"65",
                                             u"71", u"72", u"73", u"74", u"75", u"81", u"82", u"83", u"84", u"85"};
  // A code counts wherever it stands in the text, even inside a longer number.
  for (const char16_t* code : kPrimary)
    if (text.Contains(code)) return u"1";
  return u"0";
}

int32_t ToothID::ToFDI(int32_t universal) {
  const auto& table = UniversalToFDI();
  const auto found = table.find(universal);
  if (found != table.end()) return found->second;
  Log(2, u"ToothID::ToFDI", u"Input parameter error :" + WideString(universal));
  return -1;
}

AnsiString ToothID::ToFDIList(AnsiString list) {
  // A list already marked, in either case, is returned unchanged, so converting twice does no
  // harm.
  if (list.UpperCase().Contains("FDI")) return list;
  std::vector<WideString> items;
  WideString(list).Split(items, u',');
  AnsiString result = "FDI:";
  bool first = true;
  for (const WideString& item : items) {
    const int32_t fdi = ToFDI(item.ToInt());
    // "1,99,9" gives "FDI:18,21"; when no item converts, the bare prefix is left.
    if (fdi == -1) continue;
    if (!first) result += ",";
    result += AnsiString(fdi);
    first = false;
  }
  return result;
}
