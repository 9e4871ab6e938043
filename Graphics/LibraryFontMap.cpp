#include "LibraryFontMap.h"

#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>
#include <sys/stat.h>

#include "SysUtils/Log.h"
#include "SysUtils/Paths.h"

namespace {

constexpr const char* kAliasFile = "StrandelFonts.conf";

PangoFontMap* MakeFontMap() {
  PangoFontMap* map = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
  if (!map || !PANGO_IS_FC_FONT_MAP(map)) return map;
  FcConfig* config = FcInitLoadConfigAndFonts();
  const std::string path = (ExtractFileDir(GetModulePath()) + u"/").ToUtf8() + kAliasFile;
  struct stat info;
  if (config && ::stat(path.c_str(), &info) == 0) {
    if (!FcConfigParseAndLoad(config, reinterpret_cast<const FcChar8*>(path.c_str()), FcTrue))
      Log(1, u"LibraryFontMap", u"The font aliases cannot be read: " + WideString(path.c_str()));
  } else {
    Log(1, u"LibraryFontMap", u"No font aliases beside the module: " + WideString(path.c_str()));
  }
  if (config) {
    pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(map), config);
    FcConfigDestroy(config);  // the map holds its own reference
  }
  return map;
}

}  // namespace

PangoFontMap* LibraryFontMap() {
  static PangoFontMap* const map = MakeFontMap();
  return map;
}

// The font map and fontconfig's caches under it live as long as the process by design; a leak
// check at exit (address-sanitizer builds) would report them on every run.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libpango-1.0.so\nleak:libpangoft2-1.0.so\n";
}

// Pango initialises fontconfig on a thread of its own; fontconfig's own synchronisation is not
// visible to the thread checker (the system library is not instrumented).
extern "C" __attribute__((visibility("default"), used)) const char* __tsan_default_suppressions() {
  return "called_from_lib:libfontconfig.so\nrace:libfontconfig.so\n";
}
