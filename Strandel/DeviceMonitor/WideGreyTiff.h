// Grey TIFF pictures of more than 8 bits per sample (vendor exports store 12-bit detector data in
// 16-bit samples). The general picture loader keeps the high byte of each sample, which leaves a
// 0-4095 picture almost black; here the samples are read whole and spread over the grey scale by
// the range they really use.
#pragma once

#include "SysUtils/Strings.h"

class LBitmap;

// True when path is a one-sample TIFF of 16 bits per sample in strips: bitmap then holds it as a
// 24-bit grey picture, the smallest sample black and the largest white. False (bitmap untouched)
// for any other file, which the general loader takes.
bool LoadWideGreyTiff(const WideString& path, LBitmap& bitmap);
