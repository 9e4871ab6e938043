// The 16-bit JPEG encoder and decoder: the shared IJG logic over the 16-bit library build.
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

namespace ijg16 {
extern "C" {
#include <gdcm-3.0/gdcmjpeg/16/jpeglib.h>
#include <gdcm-3.0/gdcmjpeg/16/jerror.h>
}
}  // namespace ijg16

static_assert(BITS_IN_JSAMPLE == 16, "wrong IJG library build");

#define IJG_NS ijg16
#define IJG_ENCODER LDJCompressIJG16Bit
#define IJG_DECODER LDJDecompressIJG16Bit
#define IJG_ENCODER_TAG u"DJCompressIJG16Bit"
#define IJG_DECODER_TAG u"DJDecompressIJG16Bit"
#define IJG_SAMPLE_TYPE uint16_t
#include "IJGCodec.inl"
