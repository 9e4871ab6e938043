// The computations of the geometry values LRect, LPointF and LPoint3F.
#include <cmath>

#include "SysUtils/Point3F.h"
#include "SysUtils/PointF.h"
#include "SysUtils/Rect.h"

namespace {

// The limit is inclusive, and a NaN coordinate does not count as zero.
bool NearZero(float c) { return std::fabs(static_cast<double>(c)) <= 1e-6; }

}  // namespace

bool LPointF::IsZero() const { return NearZero(x) && NearZero(y); }

bool LPoint3F::IsZero() const { return NearZero(x) && NearZero(y) && NearZero(z); }

LRect LRect::AspectFit(const LRect& area, int32_t width, int32_t height, float& scale) {
  const int32_t areaWidth = area.right - area.left, areaHeight = area.bottom - area.top;
  // The proportions are undefined without extent; nothing fits.
  if (width <= 0 || height <= 0 || areaWidth <= 0 || areaHeight <= 0) {
    scale = 0;
    return LRect(area.left, area.top, area.left, area.top);
  }
  const float W = static_cast<float>(areaWidth), H = static_cast<float>(areaHeight);
  const float wanted = (1.0f / static_cast<float>(height)) * static_cast<float>(width);
  const float actual = W / H;
  int32_t fittedWidth = areaWidth, fittedHeight = areaHeight;
  if (actual > wanted) {
    fittedWidth = static_cast<int32_t>(H * wanted);
    scale = (1.0f / static_cast<float>(height)) * H;
  } else if (wanted > actual) {
    fittedHeight = static_cast<int32_t>(W / wanted);
    scale = W / static_cast<float>(width);
  } else {
    scale = W / static_cast<float>(width);
  }
  // The halving drops the remainder, so an odd spare unit falls on the right or bottom side: 5
  // spare units split into 2 and 3.
  const int32_t left = area.left + (areaWidth - fittedWidth) / 2;
  const int32_t top = area.top + (areaHeight - fittedHeight) / 2;
  return LRect(left, top, left + fittedWidth, top + fittedHeight);
}
