// The 12-bit JPEG encoder and decoder: the shared IJG logic over the 12-bit library build.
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

namespace ijg12 {
extern "C" {
#include <gdcm-3.0/gdcmjpeg/12/jpeglib.h>
#include <gdcm-3.0/gdcmjpeg/12/jerror.h>
}
}  // namespace ijg12

static_assert(BITS_IN_JSAMPLE == 12, "wrong IJG library build");

#define IJG_NS ijg12
#define IJG_ENCODER LDJCompressIJG12Bit
#define IJG_DECODER LDJDecompressIJG12Bit
#define IJG_ENCODER_TAG u"DJCompressIJG12Bit"
#define IJG_DECODER_TAG u"DJDecompressIJG12Bit"
#define IJG_SAMPLE_TYPE uint16_t
#include "IJGCodec.inl"
