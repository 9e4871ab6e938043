#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>
#include <utility>

#include "DicomSet/ImageInfo.h"
#include "DicomSet/Photometric.h"
#include "SysUtils/MemoryStream.h"

namespace {

using dicom::ImageInfo;

static_assert(!std::is_copy_constructible_v<ImageInfo> && !std::is_copy_assignable_v<ImageInfo>,
              "two records must never share one pixel buffer");
static_assert(std::is_nothrow_move_constructible_v<ImageInfo> && std::is_nothrow_move_assignable_v<ImageInfo>);

// A stream that counts its destructions, so a test sees each fragment released exactly once.
struct CountedStream : LMemoryStream {
  explicit CountedStream(int& deaths) : deaths_(deaths) {}
  ~CountedStream() override { ++deaths_; }
  int& deaths_;
};

void ExpectDefaults(const ImageInfo& info) {
  EXPECT_EQ(info.rows, 0u);
  EXPECT_EQ(info.columns, 0u);
  EXPECT_EQ(info.bitsAllocated, 8u);
  EXPECT_EQ(info.bitsStored, 8u);
  EXPECT_EQ(info.highBit, 7u);
  EXPECT_EQ(info.samplesPerPixel, 1u);
  EXPECT_EQ(info.frames, 1u);
  EXPECT_EQ(info.reserved1, -1);
  EXPECT_EQ(info.pixelRepresentation, 0u);
  EXPECT_EQ(info.photometric, 1u);
  EXPECT_EQ(info.byteOrder, 1234);
  EXPECT_EQ(info.reserved2, 0u);
  EXPECT_EQ(info.pixelLength, 0u);
  EXPECT_EQ(info.pixels, nullptr);
  EXPECT_TRUE(info.fragments.empty());
}

// A filled 16-bit record with a C-allocated buffer and two fragment streams.
void Fill(ImageInfo& info, int& deaths) {
  info.rows = 4;
  info.columns = 2;
  info.bitsAllocated = info.bitsStored = 16;
  info.highBit = 15;
  info.reserved1 = 9;
  info.reserved2 = 9;
  info.photometric = 0;
  info.byteOrder = 4321;
  info.pixelLength = 16;
  info.pixels.reset(static_cast<uint8_t*>(std::malloc(16)));
  std::memset(info.pixels.get(), 0x5A, 16);
  info.fragments.emplace_back(std::make_unique<CountedStream>(deaths));
  info.fragments.emplace_back(std::make_unique<CountedStream>(deaths));
}

TEST(ImageInfo, DefaultsAndClear) {
  ImageInfo info;
  ExpectDefaults(info);
  info.Clear();  // a fresh record: nothing to free, nothing changes
  ExpectDefaults(info);
  int deaths = 0;
  Fill(info, deaths);
  info.Clear();
  EXPECT_EQ(deaths, 2);
  ExpectDefaults(info);
  info.Clear();
  EXPECT_EQ(deaths, 2);
}

TEST(ImageInfo, MoveHandsOverOwnership) {
  int deaths = 0;
  {
    ImageInfo first;
    Fill(first, deaths);
    const uint8_t* buffer = first.pixels.get();
    ImageInfo second(std::move(first));
    ExpectDefaults(first);  // nothing left behind that could be released twice
    EXPECT_EQ(second.pixels.get(), buffer);
    EXPECT_EQ(second.pixelLength, 16u);
    EXPECT_EQ(second.byteOrder, 4321);
    EXPECT_EQ(second.reserved1, 9);
    EXPECT_EQ(second.fragments.size(), 2u);

    // Assigning over a filled record releases what that record held first.
    ImageInfo third;
    int thirdDeaths = 0;
    Fill(third, thirdDeaths);
    third = std::move(second);
    EXPECT_EQ(thirdDeaths, 2);
    EXPECT_EQ(deaths, 0);
    EXPECT_EQ(third.pixels.get(), buffer);
    ExpectDefaults(second);
  }
  // The one owner released the fragments once, at its end, without an explicit Clear.
  EXPECT_EQ(deaths, 2);
}

TEST(Photometric, NamesAndCodes) {
  const struct {
    uint32_t code;
    const char* name;
  } toName[] = {{0, "MONOCHROME1"}, {1, "MONOCHROME2"}, {2, "RGB"}, {3, "YBR"}, {4, ""}, {5, ""}, {7, ""},
                {0xFFFFFFFF, ""}};
  for (const auto& c : toName) EXPECT_EQ(dicom::PhotometricToName(c.code), AnsiString(c.name)) << c.code;

  const struct {
    const char* name;
    uint32_t code;
  } fromName[] = {{"monochrome1", 0},   {"MONOCHROME2", 1}, {"Rgb", 2},         {"ybr", 3}, {"", 4},
                  {"PALETTE COLOR", 1}, {"YBR_FULL", 1},    {"MONOCHROME1 ", 1}};
  for (const auto& c : fromName) EXPECT_EQ(dicom::PhotometricFromName(c.name), c.code) << c.name;
}

}  // namespace
