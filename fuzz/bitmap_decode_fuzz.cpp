// Picture bytes of any kind through LBitmap::LoadFromStream; a decoded picture is then converted to
// 24 bits, its grey values taken, copied into a DIB and drawn onto a device context, so sizes the
// decoder reports are exercised by every consumer of the pixels.
#include <cstddef>
#include <cstdint>

#include "Graphics/Bitmap.h"
#include "Graphics/Canvas.h"
#include "Graphics/DibStream.h"
#include "QuietLogSink.h"
#include "SysUtils/MemoryStream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static QuietSink quiet;
  static LLogSink* const previous = SetLogSink(&quiet);
  (void)previous;
  LMemoryStream stream;
  stream.Write(data, static_cast<uint32_t>(size));
  LBitmap bitmap;
  // Keep the work per input bounded: a cap of a megapixel, as for the library's small pictures.
  if (!bitmap.LoadFromStream(stream, LPictureCap{uint64_t{1} << 20, uint64_t{1} << 20})) return 0;
  LMemoryStream grey;
  bitmap.GetGrayData(grey);
  LDibStream dib;
  bitmap.CopyToDib(dib);
  LDeviceContext dc(64, 64);
  LCanvas canvas(&dc);
  canvas.DrawImage(LRect(0, 0, 64, 64), &bitmap, 1.0f);
  return 0;
}
