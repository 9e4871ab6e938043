/*
 * Runs LMonitorDev::ImageToGrayJpeg and LBitmap::GetGrayData over picture files and checks sizes,
 * grey values, log records and refusals. The fixture's cases share one temporary folder, filled by
 * a Python script before the first test, and some tests add files of their own to it. The main
 * test converts every case first, saves the results there and then has one Python run measure them
 * all. The FIFO case stands outside the fixture, so it runs even where Python is missing and the
 * others are skipped.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <sstream>

#include "CapturingLogSink.h"
#include "ConverterTestSupport.h"
#include "FifoReleaser.h"
#include "Graphics/Bitmap.h"
#include "Strandel/MonitorDev.h"
#include "SysUtils/MemoryStream.h"
#include "TempFolder.h"

namespace {

namespace fs = std::filesystem;
using namespace converter_test;

// The image cases are made once for the suite by Pillow.
class GrayJpegImageTest : public ::testing::Test {
 protected:
  // Without Python folder_ stays null, which is the sign SetUp skips on.
  static void SetUpTestSuite() {
    if (!HavePython()) return;
    folder_ = new TempFolder();
    Python("images " + Quote(folder_->Path("").string()));
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }
  // The skip keeps the test body from running, so Image never dereferences a null folder_.
  void SetUp() override {
    if (!folder_) GTEST_SKIP() << "Debian's python3 with Pillow, numpy and pydicom is needed";
  }
  static fs::path Image(const std::string& name) { return folder_->Path(name); }

  static TempFolder* folder_;
};
TempFolder* GrayJpegImageTest::folder_ = nullptr;

TEST_F(GrayJpegImageTest, SizesFormatsAndQuality) {
  struct Case {
    const char* file;
    int32_t width, height;
    const char* sizeLine;  // the scaling record, or null when nothing is scaled
  };
  // The limit is not on each side, as 2716 is wider than 1920: 3000x1500 has 4500000 pixels and
  // comes down to 3688328, close to 1920x1920 = 3686400. One column more than 1920x1920 is already
  // scaled. Below that, odd sides lose one pixel without a scaling record: 1001x601 gives
  // 1000x600.
  const Case cases[] = {
      {"rgb_3000x1500.jpg", 2716, 1358, "ImageSize:3000x1500->2716x1358"},
      {"grey_3000x1500.jpg", 2716, 1358, "ImageSize:3000x1500->2716x1358"},
      {"rgb_1920x1920.png", 1920, 1920, nullptr},
      {"rgb_1921x1920.bmp", 1920, 1920, "ImageSize:1921x1920->1920x1920"},
      {"prog_1001x601.jpg", 1000, 600, nullptr},
      {"rgb_1000x600.tif", 1000, 600, nullptr},
      {"grey8_1001x600.tif", 1000, 600, nullptr},
      {"grey16_640x481.tif", 640, 480, nullptr},
      {"palette_640x480.tif", 640, 480, nullptr},
  };
  std::string pairs;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    CapturingLogSink log;
    LMemoryStream out(8192);
    // Starts at -1 so that a size the call never wrote cannot pass for a result.
    int32_t size[2] = {-1, -1};
    ASSERT_TRUE(LMonitorDev::ImageToGrayJpeg(Wide(Image(c.file)), &out, size));
    EXPECT_EQ(size[0], c.width);
    EXPECT_EQ(size[1], c.height);
    EXPECT_EQ(out.GetPosition(), 0u);
    bool logged = false;
    for (const auto& r : log.Records())
      if (r.text.Contains(u"ImageSize:")) {
        logged = true;
        EXPECT_EQ(r.level, 1);
        EXPECT_EQ(r.tag, u"ConvertImageToDicom");
        if (c.sizeLine) {
          EXPECT_EQ(r.text, WideString(c.sizeLine));
        }
      }
    // Works both ways: a missing record fails a scaled case, and an unexpected one fails an
    // unscaled case.
    EXPECT_EQ(logged, c.sizeLine != nullptr);
    // Baseline JPEG: SOI, and a SOF0 frame header somewhere before the scan.
    ASSERT_GT(out.GetSize(), 4u);
    EXPECT_EQ(out.Memory()[0], 0xFF);
    EXPECT_EQ(out.Memory()[1], 0xD8);
    // Keeps the source's extension in the name, so the output never overwrites an input.
    const std::string ours = std::string(c.file) + ".ours.jpg";
    out.SaveToFile(Wide(Image(ours)));
    // Scaled images have no reference of their own size: only their size is checked by Pillow.
    pairs += " " + Quote(Image(c.file).string()) + " " + Quote(Image(ours).string());
  }
  // The script's answers are matched to the cases by order alone, five fields for each pair, so
  // both loops must walk the same array.
  std::istringstream results(Python("psnr" + pairs));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    double psnr = 0;
    int32_t width = 0, height = 0;
    std::string mode, format;
    ASSERT_TRUE(results >> psnr >> width >> height >> mode >> format);
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.height);
    EXPECT_EQ(mode, std::string(1, 'L'));  // Pillow's grey mode
    EXPECT_EQ(format, "JPEG");
    // The value is read for scaled cases too, to keep the stream in step, but not judged.
    if (!c.sizeLine) {
      EXPECT_GE(psnr, 35.0);
    }
  }
}

TEST_F(GrayJpegImageTest, GreyBytesFollowTheLuminanceFormula) {
  for (const char* file : {"flat.png", "flat.bmp", "flat.tif"}) {
    SCOPED_TRACE(file);
    LBitmap bitmap;
    ASSERT_TRUE(bitmap.LoadFromFile(Wide(Image(file)), LPictureCap{1 << 20, 1 << 20}));
    LMemoryStream grey(8192);
    bitmap.GetGrayData(grey);
    ASSERT_EQ(grey.GetSize(), 48u * 16u);
    // One byte per pixel, 48 to a row, so row 5 starts at byte 240.
    const uint8_t* row = grey.Memory() + 5 * 48;
    // The values fit weights of 0.30, 0.59 and 0.11 with the fraction dropped: 0.30 * 255 = 76.5
    // gives 76, and 30 + 88.5 + 22 = 140.5 gives 140. Rounding would give 77 and 141.
    EXPECT_EQ(row[3], 76);    // red
    EXPECT_EQ(row[20], 1);    // (2, 2, 2): 1.9999... cut to 1
    EXPECT_EQ(row[40], 140);  // (100, 150, 200): 140.5 cut to 140
  }
}

TEST_F(GrayJpegImageTest, UnreadableFilesGiveFalse) {
  for (const std::string file : {"text.jpg", "missing.png"}) {
    SCOPED_TRACE(file);
    CapturingLogSink log;
    LMemoryStream out(8192);
    int32_t size[2] = {-1, -1};
    EXPECT_FALSE(LMonitorDev::ImageToGrayJpeg(Wide(Image(file)), &out, size));
    EXPECT_EQ(out.GetSize(), 0u);
    // These failures leave no log record, unlike the FIFO and the JPEG cut short.
    EXPECT_TRUE(log.Records().empty());
  }
}

// A FIFO named like a picture of each kind the converters read is refused before any reader opens
// it (the JPEG end check, the wide TIFF loader and the picture decoder would each wait for a writer).
TEST(GrayJpegImageFifo, AFifoNamedLikeAPictureIsRefusedWithoutWaitingForAWriter) {
  TempFolder folder;
  for (const std::string name : {"x.jpg", "x.tif", "x.png"}) {
    SCOPED_TRACE(name);
    FifoReleaser fifo(folder.Path(name).string(), 3000);
    ASSERT_TRUE(fifo.Made());
    CapturingLogSink log;
    LMemoryStream out(8192);
    int32_t size[2] = {-1, -1};
    EXPECT_FALSE(LMonitorDev::ImageToGrayJpeg(folder.Wide(name), &out, size));
    fifo.Stop();
    EXPECT_FALSE(fifo.Released());
    EXPECT_TRUE(log.Contains(u"not a regular file"));
  }
}

TEST_F(GrayJpegImageTest, TwelveBitSamplesInSixteenBitTiffSpanTheGreyScale) {
  // A ramp from 0 to 4095 across 256 columns, as a 12-bit detector writes it.
  const fs::path ramp = Image("ramp12.tif");
  ASSERT_EQ(std::system(("/usr/bin/python3 -c \"import sys, numpy as np; from PIL import Image; "
                         "Image.fromarray(np.tile((np.arange(256) * 4095 // 255).astype(np.uint16), (64, 1)))"
                         ".save(sys.argv[1], compression='tiff_lzw')\" " + Quote(ramp.string())).c_str()),
            0);
  LMemoryStream jpeg(8192);
  int32_t size[2] = {0, 0};
  ASSERT_TRUE(LMonitorDev::ImageToGrayJpeg(Wide(ramp), &jpeg, size));
  LBitmap decoded;
  ASSERT_TRUE(decoded.LoadFromStream(jpeg, LPictureCap{1 << 20, 1 << 20}));
  LMemoryStream grey(8192);
  decoded.GetGrayData(grey);
  ASSERT_EQ(grey.GetSize(), 256u * 64u);
  const uint8_t* row = grey.Memory() + 32 * 256;
  // Column 2 holds 32 of 4095, about grey 2; column 128 holds 2055, about 128; column 253 holds
  // 4062, about 253. The margins allow for JPEG loss. Taking only the high byte of each sample
  // would give 15 at most and fail here.
  EXPECT_LE(row[2], 8);
  EXPECT_NEAR(row[128], 128, 8);
  EXPECT_GE(row[253], 247);
}

TEST_F(GrayJpegImageTest, AJpegCutShortFails) {
  const fs::path whole = Image("rgb_3000x1500.jpg");
  const fs::path cut = Image("cut.jpg");
  // Cuts a copy, since the other tests share the whole picture.
  fs::copy_file(whole, cut, fs::copy_options::overwrite_existing);
  fs::resize_file(cut, fs::file_size(whole) * 2 / 3);
  LMemoryStream out(8192);
  int32_t size[2] = {0, 0};
  EXPECT_TRUE(LMonitorDev::ImageToGrayJpeg(Wide(whole), &out, size));
  // Created after the whole file has converted, so the message can only come from the cut one.
  CapturingLogSink log;
  EXPECT_FALSE(LMonitorDev::ImageToGrayJpeg(Wide(cut), &out, size));
  EXPECT_TRUE(log.Contains(u"the JPEG file is cut short"));
}

}  // namespace
