// The 8-bit JPEG encoder and decoder: the shared IJG logic over the 8-bit library build.
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "DicomJpg/DJCompressIJG.h"
#include "DicomJpg/DJDecompressIJG.h"
#include "DicomJpg/PhotometricModel.h"
#include "SysUtils/Log.h"

namespace ijg8 {
extern "C" {
#include <gdcm-3.0/gdcmjpeg/8/jpeglib.h>
#include <gdcm-3.0/gdcmjpeg/8/jerror.h>
}
}  // namespace ijg8

static_assert(BITS_IN_JSAMPLE == 8, "wrong IJG library build");

#define IJG_NS ijg8
#define IJG_ENCODER LDJCompressIJG8Bit
#define IJG_DECODER LDJDecompressIJG8Bit
#define IJG_ENCODER_TAG u"DJCompressIJG8Bit"
#define IJG_DECODER_TAG u"DJDecompressIJG8Bit"
#define IJG_SAMPLE_TYPE uint8_t
#include "IJGCodec.inl"
