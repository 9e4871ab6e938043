#include "VendorTable.h"

namespace {

constexpr LVendor kVendors[] = {
    {u"美亚", 1, u"Meyer"},
    {u"有方", 2, u"YOFO"},
    {u"博爵", 3, u"Bondent"},
    {u"登特菲", 4, u"Feelin"},
    {u"Vatech", 5, u"Vatech"},
    {u"PointNix", 6, u"PointNix"},
    {u"Kavo(Instrumentarium)", 7, u"Kavo"},
    {u"Carestream(CS Imaging 7.0)", 8, u"Carestream7"},
    {u"Sirona(SIDEXIS XG 2.56)", 9, u"Sirona"},
    {u"Sirona(SIDEXIS XG 2.61)", 10, u"Sirona2_6"},
    {u"Sirona(SIDEXIS 4)", 11, u"Sirona4"},
    {u"<DICOM>", 12, u"DICOM"},
    {u"GENORAY CO.LTD", 13, u"GENORAY"},
};

}  // namespace

const LVendor* FindVendor(const WideString& entry) {
  for (const LVendor& row : kVendors)
    if (entry == row.entry) return &row;
  return nullptr;
}
