// The geometry values: the aspect fit of an image into an area and the zero tests of float points.
#include <gtest/gtest.h>

#include "SysUtils/Point3F.h"
#include "SysUtils/PointF.h"
#include "SysUtils/Rect.h"

TEST(LRect, AspectFitTable) {
  struct Case {
    LRect area;
    int32_t width, height;
    LRect fitted;
    float scale;
  };
  const Case cases[] = {
      {LRect(10, 20, 210, 120), 100, 100, LRect(60, 20, 160, 120), 1.0f},  // wider area
      {LRect(0, 0, 100, 300), 200, 100, LRect(0, 125, 100, 175), 0.5f},    // taller area
      {LRect(5, 5, 405, 205), 200, 100, LRect(5, 5, 405, 205), 2.0f},      // same proportions
      {LRect(0, 0, 101, 100), 3, 1, LRect(0, 33, 101, 66), 101.0f / 3},    // truncation of the height
      {LRect(0, 0, 0, 100), 10, 10, LRect(0, 0, 0, 0), 0.0f},              // no area
      {LRect(0, 0, 100, 100), 0, 10, LRect(0, 0, 0, 0), 0.0f},             // no image
  };
  for (const Case& c : cases) {
    float scale = -1;
    EXPECT_EQ(LRect::AspectFit(c.area, c.width, c.height, scale), c.fitted) << c.width << "x" << c.height;
    EXPECT_FLOAT_EQ(scale, c.scale);
  }
}

TEST(LPointF, IsZeroAtTheToleranceBound) {
  EXPECT_TRUE(LPointF(1e-6f, 0).IsZero());
  EXPECT_FALSE(LPointF(2e-6f, 0).IsZero());
  EXPECT_FALSE(LPointF(0, -2e-6f).IsZero());
  EXPECT_TRUE(LPoint3F(-1e-7f, 1e-7f, 0).IsZero());
  EXPECT_FALSE(LPoint3F(0, 0, 2e-6f).IsZero());
}
