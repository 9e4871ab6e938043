// The DICOM file reader on arbitrary bytes: every heuristic of the meta group and of bare data
// sets, deflated bodies included; then the metadata, the body, the dump and a save of what was
// read. Exceptions are the reader's way of refusing input; memory errors are not.
#include <cstddef>
#include <cstdint>
#include <exception>

#include "DicomSet/DataSet.h"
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
    (void)set.GetMetaInfo();
    (void)set.GetDataStream();
    (void)set.GetFileLength();
    (void)set.FindElementDeep(0x00081155);
    try {
      set.Dump();
    } catch (const std::exception&) {
    }
    LMemoryStream out;
    set.SaveToStream(&out);
  } catch (const std::exception&) {
  }
  return 0;
}
