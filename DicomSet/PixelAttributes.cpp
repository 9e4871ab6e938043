/*
 * Reads the image attributes of a data set, turns the fragments of encapsulated Pixel Data into
 * one entry per frame, and hands those entries to the decoder registered for the transfer syntax.
 * Collect fills the list that DecodeFrames takes as its frames. The entries are pointers with
 * lengths, so both the EncapsulatedFrames object and the memory GetData returned must stay valid
 * until decoding is done.
 */
#include "PixelAttributes.h"

#include <cstring>

#include "DicomSet/DataSet.h"
#include "DicomSet/PixelCodec.h"
#include "DicomSet/PixelTransforms.h"
#include "DicomSet/TransferSyntax.h"
#include "DicomSet/UIDs.h"
#include "SysUtils/Log.h"

namespace dicom {

namespace {

int32_t ReadNumber(DataSet& set, uint32_t tag) {
  LDicomElement* e = set.FindElement(tag);
  if (e->IsEmpty() || e->GetValueCount() == 0) return 0;
  return static_cast<int32_t>(e->GetValue().ToUInt());
}

AnsiString ReadText(DataSet& set, uint32_t tag) {
  LDicomElement* e = set.FindElement(tag);
  if (e->IsEmpty() || e->GetValueCount() == 0) return AnsiString();
  return e->GetValue().ToAnsiString().TrimRight();
}

// The second marker byte tells the two families apart: FF 4F opens a JPEG 2000 code-stream, FF D8
// a JPEG or JPEG-LS one. Fragments shorter than two bytes never count as a start.
bool StartsCodeStream(const DicomFragment& f, bool jpeg2000) {
  if (!f.first || f.second < 2 || f.first[0] != 0xFF) return false;
  return f.first[1] == (jpeg2000 ? 0x4F : 0xD8);
}

}  // namespace

// Gives 1, 2 or 4. A 0, as for 12 bits allocated, carries on into ImageBytes, whose product is
// then 0 as well.
uint32_t PixelAttributes::BytesPerSample() const {
  return bitsAllocated == 8 || bitsAllocated == 16 || bitsAllocated == 32 ? static_cast<uint32_t>(bitsAllocated) / 8 : 0;
}

uint64_t PixelAttributes::ImageBytes(int32_t frameCount) const {
  return pixel::ImageBytes(frameCount, rows, columns, samples, BytesPerSample());
}

PixelAttributes ReadPixelAttributes(DataSet& set) {
  PixelAttributes a;
  a.modality = ReadText(set, kModalityTag).UpperCase();
  a.photometric = ReadText(set, kPhotometricTag);
  a.samples = ReadNumber(set, kSamplesPerPixelTag);
  a.planar = ReadNumber(set, kPlanarConfigurationTag);
  a.frames = ReadNumber(set, kNumberOfFramesTag);
  a.rows = ReadNumber(set, kRowsTag);
  a.columns = ReadNumber(set, kColumnsTag);
  a.bitsAllocated = ReadNumber(set, kBitsAllocatedTag);
  a.bitsStored = ReadNumber(set, kBitsStoredTag);
  a.highBit = ReadNumber(set, kHighBitTag);
  a.pixelRepresentation = ReadNumber(set, kPixelRepresentationTag);
  return a;
}

bool EncapsulatedFrames::Collect(LDicomElement* pixelData, int32_t frames, const TS& syntax) {
  fragments_.clear();
  list_.clear();
  joined_.clear();
  const int32_t count = pixelData->GetValueCount();
  pixelData->First();
  for (int32_t i = 0; i < count; ++i) {
    fragments_.emplace_back(const_cast<uint8_t*>(pixelData->GetData()), pixelData->GetDataLength());
    pixelData->Next();
  }
  pixelData->First();
  const size_t n = fragments_.size();
  const size_t wanted = frames > 0 ? static_cast<size_t>(frames) : n;
  if (n <= wanted) {
    // Fewer fragments than frames: refused, with the missing count, before anything is decoded.
    list_ = fragments_;
    return true;
  }
  if (wanted == 1) {
    Join(0, n);
    return true;
  }
  // RLE data has no start marker to split at, so it goes straight to the refusal below.
  if (!syntax.IsRLE()) {
    const bool jpeg2000 = syntax.IsJpeg2000();
    size_t start = 0;
    // Fragment 0 opens the first frame untested, and i == n closes the last one. With 5 fragments,
    // 2 wanted and a start marker in fragment 3, Join(0, 3) and Join(3, 5) give the two frames.
    for (size_t i = 1; i <= n; ++i) {
      if (i < n && !StartsCodeStream(fragments_[i], jpeg2000)) continue;
      Join(start, i);
      start = i;
    }
    if (list_.size() == wanted) return true;
  }
  Log(2, u"DicomDataSet::Pixel",
      WideString().Format("%u fragments cannot be split into %u frames.", static_cast<uint32_t>(n),
                          static_cast<uint32_t>(wanted)));
  list_.clear();
  return false;
}

void EncapsulatedFrames::Join(size_t first, size_t end) {
  if (end - first == 1) {
    list_.push_back(fragments_[first]);
    return;
  }
  // Growing joined_ moves the inner vectors but keeps their heap buffers, so the pointers already
  // placed in list_ stay valid. A frame must be complete before its pointer is taken.
  std::vector<uint8_t>& frame = joined_.emplace_back();
  for (size_t i = first; i < end; ++i)
    if (fragments_[i].first) frame.insert(frame.end(), fragments_[i].first, fragments_[i].first + fragments_[i].second);
  list_.emplace_back(frame.data(), static_cast<uint32_t>(frame.size()));
}

// The count comes as its own argument because a.frames is 0 when the set gives none. A syntax
// without a registered decoder fails and logs like a failed decode.
bool DecodeFrames(const TS& syntax, uint8_t* out, uint32_t size, const DicomFragmentList& frames,
                  const PixelAttributes& a, int32_t frameCount) {
  const char16_t* tag = syntax.IsRLE()                     ? u"DicomDataSet::Pixel"
                        : syntax.GetUID() == uid::JPEGLSLossless ? u"DicomDataSet::DicomJpegLsDecode"
                                                                 : u"DicomDataSet::DicomJpegDecode";
  const PixelDecoder* decoder = FindPixelDecoder(syntax);
  const bool ok = decoder && decoder->Decode(syntax, out, size, frames, a.rows, a.columns, a.bitsAllocated,
                                             a.samples, frameCount);
  if (!ok) Log(2, tag, u"Decompression failed.");
  return ok;
}

}  // namespace dicom
