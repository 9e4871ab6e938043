// Photometric model numbers shared by the JPEG wrappers and the codec front ends: the
// interpretation handed to an encoder and the colour model a decoder reports.
#pragma once

#include <cstdint>

enum PhotometricModel : int32_t {
  kPhotometricUnknown = 0,
  kPhotometricMonochrome1 = 1,
  kPhotometricMonochrome2 = 2,
  kPhotometricPaletteColor = 3,
  kPhotometricRGB = 4,
  kPhotometricHSV = 5,
  kPhotometricARGB = 6,
  kPhotometricCMYK = 7,
  kPhotometricYBRFull = 8,
  kPhotometricYBRFull422 = 9,
  kPhotometricYBRPartial422 = 10,
};

// The model number of a name of the name table ("MONOCHROME1", "MONOCHROME2", "PALETTECOLOR",
// "RGB", "HSV", "ARGB", "CMYK", "YBRFULL", "YBRFULL422", "YBRPARTIAL422"), compared without
// regard to ASCII letter case; 0 when the name is not there.
int32_t PhotometricModelFromName(const char* name);
