// The data-set decoder on arbitrary bytes, in each kind of syntax (the first byte picks it), then
// every record attached to an element proxy (values decoded) and the whole set encoded back.
// Nothing may read or write outside the input or the output it sized.
#include <cstddef>
#include <cstdint>
#include <exception>

#include "DicomSet/Decoder.h"
#include "DicomSet/Element.h"
#include "DicomSet/Encoder.h"
#include "DicomSet/UIDs.h"
#include "SysUtils/Log.h"
#include "SysUtils/MemoryStream.h"
#include "QuietLogSink.h"

namespace {

const char* const kSyntaxes[] = {dicom::uid::ImplicitVRLittleEndian, dicom::uid::ExplicitVRLittleEndian,
                                 dicom::uid::ExplicitVRBigEndian, "1.2.840.10008.1.2.4.70", "1.2.840.10008.1.2.5"};

// Visits every value and child the way callers do.
void Walk(LDicomElement* e) {
  const int32_t values = e->GetValueCount();
  for (int32_t i = 0; i < values; ++i, e->Next()) {
    (void)e->GetValue();
    (void)e->GetData();
    (void)e->GetDataLength();
  }
  const int32_t children = e->GetChildCount();
  for (int32_t i = 0; i < children; ++i) Walk(e->GetChildAt(i));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static QuietSink sink;
  static const bool quiet = (SetLogSink(&sink), true);
  (void)quiet;
  if (size < 1) return 0;
  const char* syntax = kSyntaxes[data[0] % (sizeof kSyntaxes / sizeof kSyntaxes[0])];
  const bool big = syntax == dicom::uid::ExplicitVRBigEndian;
  LMemoryStream source;
  stream_util::WriteAll(source, data + 1, size - 1);
  const auto n = static_cast<uint32_t>(size - 1);
  dicom::RecordMap records;
  dicom::Buffer buffer(n ? source.Memory() : nullptr, 0, n, n, big ? dicom::kBigEndian : dicom::kLittleEndian);
  try {
    dicom::Decoder::DecodeAll(buffer, records, syntax);
  } catch (const std::exception&) {
  }
  dicom::ValueRecord root(0, dicom::vr::SQ);
  root.Children() = std::move(records);
  dicom::Element top;
  top.Attach(source.Memory(), &root);
  try {
    Walk(&top);
    LMemoryStream out;
    dicom::Encoder(root.ExistingChildren(), &source, syntax, LStringList()).Write(&out);
  } catch (const std::exception&) {
  }
  return 0;
}
