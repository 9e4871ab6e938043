// skin_render PAGE VALUE OUT.png: draws page PAGE of the uninstall window's skin with the progress
// bar at VALUE into a PNG file, for checks of what the window shows.
#include <cstdio>
#include <cstdlib>

#include "SkinPainter.h"
#include "SkinResources.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: skin_render PAGE VALUE OUT.png\n");
    return 2;
  }
  LSkin skin;
  if (!skin.Load(SkinXmlResource(134))) return 1;
  if (LSkinControl* tabs = skin.FindControl(u"tablayout")) tabs->selected = std::atoi(argv[1]);
  if (LSkinControl* bar = skin.FindControl(u"ProgressDown")) bar->value = std::atoi(argv[2]);
  LDeviceContext dc;
  PaintSkin(skin, dc);
  WideString out;
  out.AssignUtf8(argv[3], -1);
  return SaveDeviceContextPng(dc, out) ? 0 : 1;
}
