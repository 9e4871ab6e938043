// draw_tool decode IN OUT.png [dc|stream] [cap=PIXELS]: loads a picture (PNG, JPEG, BMP, GIF, TIFF,
// ICO) into a bitmap and saves its pixels as PNG: directly, or with "dc" after drawing it at opacity
// 1 onto a device context, which goes through the device-independent bitmap copy. Prints the size as
// JSON. Pictures up to 256 MiB and 2^25 pixels, or up to the pixel cap given.
#include <cstdio>
#include <cstdlib>

#include "Graphics/Bitmap.h"
#include "Graphics/Canvas.h"
#include "PngOutput.h"
#include "SysUtils/MemoryStream.h"
#include "ToolCommand.h"

static tool::ToolCommand decode("decode", "IN OUT.png [dc|stream] [cap=PIXELS]", [](const std::vector<std::string>& args) {
  if (args.size() < 2 || args.size() > 4) return 2;
  LPictureCap cap{uint64_t{256} << 20, uint64_t{1} << 25};
  std::string mode;
  for (size_t i = 2; i < args.size(); ++i) {
    if (args[i].rfind("cap=", 0) == 0)
      cap.maxPixels = std::strtoull(args[i].c_str() + 4, nullptr, 10);
    else
      mode = args[i];
  }
  LBitmap bitmap;
  if (mode == "stream") {
    LMemoryStream stream;
    stream.LoadFromFile(WideString(args[0].c_str()));
    if (!bitmap.LoadFromStream(stream, cap)) return 1;
  } else if (!bitmap.LoadFromFile(WideString(args[0].c_str()), cap) || bitmap.IsEmpty()) {
    return 1;
  }
  char report[64];
  std::snprintf(report, sizeof(report), "{\"width\":%u,\"height\":%u}\n", bitmap.GetWidth(), bitmap.GetHeight());
  bool saved;
  if (mode == "dc") {
    LDeviceContext dc(static_cast<int32_t>(bitmap.GetWidth()), static_cast<int32_t>(bitmap.GetHeight()));
    {
      LCanvas canvas(&dc);
      canvas.DrawImage(0, 0, &bitmap, 1.0f);
    }
    saved = SaveDeviceContextPng(dc, args[1]);
  } else {
    bitmap.SetPixelFormat(PixelFormat24bppRGB);
    saved = SaveBitmapPng(bitmap, args[1]);
  }
  if (!saved) return 1;
  tool::WriteStdout(report);
  return 0;
});
