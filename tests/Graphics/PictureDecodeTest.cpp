// What the picture decoder accepts: six formats told by their first bytes (whatever the file is
// called), pictures within the caller's cap, and whole pictures only, the same from a file as from
// memory. The pixels of each format are checked against PIL and ImageMagick in peer_draw_pil.sh.
#include <cairo.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "FifoReleaser.h"
#include "TempFolder.h"
#include "Graphics/Bitmap.h"
#include "../../Graphics/PictureFormat.h"
#include "SysUtils/MemoryStream.h"

namespace {

constexpr LPictureCap kGenerous{uint64_t{64} << 20, uint64_t{1} << 24};

// CTest runs each test in a process of its own, several at once: each process has a folder of its
// own, removed with everything in it when the process ends.
std::string Scratch(const std::string& name) {
  static TempFolder folder;
  return folder.Path("picture_decode_" + name).string();
}

void WriteBytes(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A PNG of the given size written by Cairo, as bytes.
std::string PngOfSize(int width, int height) {
  const std::string path = Scratch("cairo.png");
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_surface_write_to_png(surface, path.c_str());
  cairo_surface_destroy(surface);
  return ReadBytes(path);
}

// A 1 by 1 BMP of 24 bits (one red pixel) with a 40-byte info header.
std::string OnePixelBmp() {
  std::string bytes("BM\x3A\0\0\0\0\0\0\0\x36\0\0\0", 14);
  bytes += std::string("\x28\0\0\0\1\0\0\0\1\0\0\0\1\0\x18\0\0\0\0\0\4\0\0\0", 24);
  bytes += std::string(16, '\0');
  bytes += std::string("\0\0\xFF\0", 4);
  return bytes;
}

// The picture loaded from a file and from a memory stream: {width, height} of each (0 by 0 when
// it did not decode).
struct Loaded {
  uint32_t fileWidth, fileHeight, streamWidth, streamHeight;
};

Loaded LoadBothWays(const std::string& bytes, const std::string& name, const LPictureCap& cap) {
  const std::string path = Scratch(name);
  WriteBytes(path, bytes);
  LBitmap fromFile, fromStream;
  EXPECT_TRUE(fromFile.LoadFromFile(WideString(path.c_str()), cap));  // true even when nothing decodes
  LMemoryStream stream;
  stream.Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
  const bool decoded = fromStream.LoadFromStream(stream, cap);
  EXPECT_EQ(decoded, fromStream.GetWidth() != 0);
  return {fromFile.GetWidth(), fromFile.GetHeight(), fromStream.GetWidth(), fromStream.GetHeight()};
}

}  // namespace

TEST(PictureDecode, OnlyTheSixFormatsAreReadWhateverTheName) {
  struct Case {
    const char* what;
    std::string bytes;
    uint32_t width;  // 0: refused
  };
  const Case cases[] = {
      {"SVG named .png", R"(<svg xmlns="http://www.w3.org/2000/svg" width="40" height="30"><rect width="40" height="30"/></svg>)", 0},
      {"XPM named .png", "/* XPM */\nstatic char *x[] = {\"2 1 1 1\", \"a c #FF0000\", \"aa\"};\n", 0},
      {"TGA named .png", std::string("\0\0\2\0\0\0\0\0\0\0\0\0\1\0\1\0\x18\0\0\0\xFF", 21), 0},
      {"PNM named .png", "P6\n2 1\n255\n\xFF\0\0\xFF\0\0", 0},
      {"PNG", PngOfSize(40, 30), 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Loaded loaded = LoadBothWays(c.bytes, "named.png", kGenerous);
    EXPECT_EQ(loaded.fileWidth, c.width);
    EXPECT_EQ(loaded.streamWidth, c.width);
  }
}

// A FIFO named like a picture (a device's export folder can hold anything) is refused before it is
// opened: opening it for reading would wait for a writer that never comes.
TEST(PictureDecode, AFifoNamedLikeAPictureIsRefusedWithoutWaitingForAWriter) {
  FifoReleaser fifo(Scratch("fifo.png"), 3000);
  ASSERT_TRUE(fifo.Made());
  LBitmap bitmap;
  bitmap.LoadFromFile(WideString(Scratch("fifo.png").c_str()), kGenerous);
  fifo.Stop();
  EXPECT_FALSE(fifo.Released());
  EXPECT_EQ(bitmap.GetWidth(), 0u);
}

TEST(PictureDecode, APictureOverTheCallersCapIsRefused) {
  const std::string png = PngOfSize(300, 200);
  struct Case {
    const char* what;
    LPictureCap cap;
    uint32_t width;
  };
  const Case cases[] = {
      {"within the cap", LPictureCap{png.size(), 300 * 200}, 300},
      {"one pixel too many", LPictureCap{png.size(), 300 * 200 - 1}, 0},
      {"one byte too many", LPictureCap{png.size() - 1, 300 * 200}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Loaded loaded = LoadBothWays(png, "capped.png", c.cap);
    EXPECT_EQ(loaded.fileWidth, c.width);
    EXPECT_EQ(loaded.streamWidth, c.width);
  }
}

TEST(PictureDecode, ATruncatedPngGivesTheSameFromAFileAndAStream) {
  const std::string png = PngOfSize(64, 64);
  for (size_t keep : {png.size() / 2, png.size() - 12, png.size()}) {
    SCOPED_TRACE(keep);
    const Loaded loaded = LoadBothWays(png.substr(0, keep), "cut.png", kGenerous);
    const uint32_t expected = keep == png.size() ? 64 : 0;  // cut short: not decoded either way
    EXPECT_EQ(loaded.fileWidth, expected);
    EXPECT_EQ(loaded.fileHeight, expected);
    EXPECT_EQ(loaded.streamWidth, expected);
    EXPECT_EQ(loaded.streamHeight, expected);
  }
}

TEST(PictureDecode, ABmpWhoseHeadersPointPastItsEndIsRefusedBeforeTheLoaderSeesIt) {
  const std::string bmp = OnePixelBmp();
  std::string huge = bmp;
  huge.replace(14, 4, "\xB3\xB3\xB3\xB3", 4);  // 3 GB of header the loader would make room for
  std::string farPixels = bmp;
  farPixels.replace(10, 4, "\x36\0\0\xFA", 4);  // pixels 4 GB in
  struct Case {
    const char* what;
    std::string bytes;
    bool complete;
  };
  const Case cases[] = {
      {"whole", bmp, true},
      {"header of gigabytes", huge, false},
      {"pixels gigabytes in", farPixels, false},
      {"pixels just past the end", std::string(bmp).replace(10, 1, "\x3B", 1), false},
      {"cut inside the info header", bmp.substr(0, 30), false},
      {"cut before the header length", bmp.substr(0, 16), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto* bytes = reinterpret_cast<const uint8_t*>(c.bytes.data());
    EXPECT_EQ(PictureIsComplete("bmp", bytes, c.bytes.size()), c.complete);
    EXPECT_EQ(LoadBothWays(c.bytes, "header.bmp", kGenerous).streamWidth, c.complete ? 1u : 0u);
  }
}
