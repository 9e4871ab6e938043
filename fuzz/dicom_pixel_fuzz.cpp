// Pixel data of arbitrary files through decompression, re-compression and the byte-order switch:
// image attributes, fragment counts and code-streams all come from the input, so every size the
// data set computes from them is exercised. Refusals are logged failures; memory errors are not.
#include <cstddef>
#include <cstdint>
#include <exception>

#include "DicomSet/DataSet.h"
#include "DicomSet/UIDs.h"
#include "SysUtils/Log.h"
#include "SysUtils/MemoryStream.h"
#include "QuietLogSink.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static QuietSink sink;
  SetLogSink(&sink);
  LMemoryStream input;
  if (size) input.WriteBuffer(data, static_cast<uint32_t>(size));
  try {
    dicom::DataSet set(&input);
    if (!set.Decompress()) (void)set.Compress(100, 0);
    set.ChangeTransferSyntax(dicom::uid::ExplicitVRBigEndian);
    (void)set.Compress(90, 0);
    LMemoryStream out;
    set.SaveToStream(&out);
  } catch (const std::exception&) {
  }
  return 0;
}
