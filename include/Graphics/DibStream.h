// LDibStream: one device-independent bitmap in memory: the 40-byte header, the palette (8 bits) or
// colour masks (16 bits), then the pixel rows, bottom-up, each padded to 4 bytes. Kind is an index
// into the bits-per-pixel table 8, 16 (5-5-5), 16 (5-6-5), 24, 32. Each change of width, height or
// kind rebuilds the (zeroed) content when both sizes are non-zero; setting a value it has keeps it.
#pragma once

#include <cstdint>

#include "SysUtils/DeviceContext.h"
#include "SysUtils/MemoryStream.h"

class LDibStream : public LMemoryStream {
 public:
  LDibStream() : LMemoryStream(8192) {}

  void SetWidth(int32_t width);
  void SetHeight(int32_t height);
  void SetKind(int32_t kind);
  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  int32_t Kind() const { return kind_; }
  int32_t BitsPerPixel() const;
  // Bytes per row, padded to 4.
  int32_t RowSize() const;

  // Null until built.
  LBitmapInfoHeader* Header() { return header_; }
  uint8_t* Palette() { return palette_; }
  uint8_t* Rows() { return rows_; }

 private:
  void Rebuild();

  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t kind_ = 3;
  LBitmapInfoHeader* header_ = nullptr;
  uint8_t* palette_ = nullptr;
  uint8_t* rows_ = nullptr;
};
