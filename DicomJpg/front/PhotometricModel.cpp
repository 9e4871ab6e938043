/*
 * Maps a photometric interpretation name to its number, ignoring case; a null or unlisted name
 * gives kPhotometricUnknown.
 */
#include "DicomJpg/PhotometricModel.h"

#include <strings.h>

int32_t PhotometricModelFromName(const char* name) {
  // The order is the numbering: a match returns its index plus one, so RGB at index 3 gives 4.
  static const char* const kNames[] = {"MONOCHROME1", "MONOCHROME2", "PALETTECOLOR", "RGB",        "HSV",
                                       "ARGB",        "CMYK",        "YBRFULL",      "YBRFULL422", "YBRPARTIAL422"};
  if (!name) return kPhotometricUnknown;
  for (int32_t i = 0; i < static_cast<int32_t>(sizeof(kNames) / sizeof(kNames[0])); ++i)
    if (strcasecmp(name, kNames[i]) == 0) return i + 1;
  return kPhotometricUnknown;
}
