// Compression and decompression of a data set's Pixel Data, and the switch between the
// uncompressed syntaxes. Both work on copies: the set's elements, its Pixel Data and (0002,0010)
// change only once the new pixel data is complete, so a failure leaves the set as it was.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "DicomSet/DataSet.h"
#include "DicomSet/PixelCodec.h"
#include "DicomSet/PixelTransforms.h"
#include "DicomSet/UIDs.h"
#include "DicomSet/VR.h"
#include "ElementStore.h"
#include "NativePixels.h"
#include "PixelAttributes.h"
#include "SysUtils/Log.h"
#include "SysUtils/MemoryStream.h"
#include "SysUtils/ParallelItems.h"
#include "SysUtils/QuoteStream.h"

namespace dicom {

namespace {

bool IsUncompressedSyntax(const AnsiString& uid) {
  return uid == uid::ImplicitVRLittleEndian || uid == uid::ExplicitVRLittleEndian || uid == uid::ExplicitVRBigEndian;
}

// The request needs nothing done when the data already is in the requested family and either lost
// information before (a lossy source is never re-encoded) or is lossless and lossless is asked.
bool AlreadyAsRequested(const TS& current, uint8_t quality, uint8_t isJpeg2000) {
  if (current.IsJpeg2000() != (isJpeg2000 != 0)) return false;
  return !current.IsLossless() || quality == 100;
}

// Takes an encoder's buffer into a stream that owns it. Items must have an even length: an odd
// code-stream gets one zero byte after its end marker, as decoders expect.
LStream* EvenLengthFragment(uint8_t* bytes, uint32_t length) {
  if (length % 2 == 0) return new LQuoteStream(bytes, length, true);
  std::unique_ptr<uint8_t[]> odd(bytes);
  auto* padded = new uint8_t[uint64_t{length} + 1];
  std::memcpy(padded, odd.get(), length);
  padded[length] = 0;
  return new LQuoteStream(padded, uint64_t{length} + 1, true);
}

void SetNumber(DataSet& set, uint32_t tag, int32_t value) {
  LDicomElement* e = set.FindElement(tag);
  if (!e->IsEmpty()) e->SetValue(LVariant(static_cast<uint16_t>(value)));
}

void SetText(DataSet& set, uint32_t tag, const AnsiString& value) {
  LDicomElement* e = set.FindElement(tag);
  if (!e->IsEmpty()) e->SetValue(LVariant(value));
}

// Appends one value to a multi-valued attribute (the lossy ratio and method list every lossy
// step applied to the image, oldest first).
void AppendValue(DataSet& set, uint32_t tag, const LVariant& value, bool keepOld) {
  LDicomElement* e = set.GetElement(tag);
  LVector<LVariant> values;
  const int32_t count = keepOld ? e->GetValueCount() : 0;
  e->First();
  for (int32_t i = 0; i < count; ++i) {
    values.push_back(e->GetValue());
    e->Next();
  }
  values.push_back(value);
  e->SetValues(values);
}

void MarkLossy(DataSet& set, uint64_t nativeBytes, uint64_t encodedBytes) {
  LDicomElement* flag = set.FindElement(kLossyCompressionTag);
  const bool wasLossy = !flag->IsEmpty() && flag->GetValue().ToAnsiString().TrimRight() == "01";
  set.GetElement(kLossyCompressionTag)->SetValue(LVariant("01"));
  const double ratio = encodedBytes ? static_cast<double>(nativeBytes) / static_cast<double>(encodedBytes) : 0.0;
  AppendValue(set, kLossyRatioTag, LVariant(ratio), wasLossy);
  AppendValue(set, kLossyMethodTag, LVariant("ISO_10918_1"), wasLossy);
}

// Writes the attributes that describe the prepared image where they changed.
void ApplyImageAttributes(DataSet& set, const PixelAttributes& before, const PixelAttributes& now) {
  if (now.samples != before.samples) SetNumber(set, kSamplesPerPixelTag, now.samples);
  if (now.photometric != before.photometric) SetText(set, kPhotometricTag, now.photometric);
  if (now.bitsAllocated != before.bitsAllocated) SetNumber(set, kBitsAllocatedTag, now.bitsAllocated);
  if (now.bitsStored != before.bitsStored) SetNumber(set, kBitsStoredTag, now.bitsStored);
  if (now.highBit != before.highBit) SetNumber(set, kHighBitTag, now.highBit);
  if (now.pixelRepresentation != before.pixelRepresentation)
    SetNumber(set, kPixelRepresentationTag, now.pixelRepresentation);
  // A colour image needs its Planar Configuration; one that became colour here gets it.
  LDicomElement* planar = now.samples > 1 ? set.GetElement(kPlanarConfigurationTag) : set.FindElement(kPlanarConfigurationTag);
  if (!planar->IsEmpty()) planar->SetValue(LVariant(uint16_t{0}));
}

std::atomic<size_t>& CompressThreadsSetting() {
  static std::atomic<size_t> threads{0};
  return threads;
}

// The bits the encoder is given for an image: Bits Stored above 8, else Bits Allocated. Lossy JPEG
// cannot carry more than 12 bits: such requests are written lossless, and the syntax UID says what
// was written.
int32_t EncodedBits(const PixelAttributes& a) { return a.bitsStored > 8 ? a.bitsStored : a.bitsAllocated; }

// Appends each frame's fragments to out in frame order when every frame was encoded; else releases
// them all, and out keeps what it held.
bool CollectFrames(std::vector<DicomFragmentList>& frames, bool ok, DicomFragmentList& out) {
  for (DicomFragmentList& frame : frames) {
    if (ok)
      out.insert(out.end(), frame.begin(), frame.end());
    else
      ::ReleaseFragments(frame);
  }
  return ok;
}

bool EncodeFrame(const PixelEncoder& encoder, DicomFragmentList& out, const uint8_t* frame, const PixelAttributes& a,
                 int32_t bits, uint8_t isJpeg2000, uint8_t quality) {
  return encoder.Encode(out, frame, static_cast<uint32_t>(a.ImageBytes(1)), a.rows, a.columns, bits, a.samples, 1,
                        isJpeg2000, quality, a.pixelRepresentation != 0 ? 1 : 0) &&
         !out.empty();
}

// Encodes the frames of image into out, one code-stream each, in frame order. Several frames are
// encoded at once, each by its own call of the encoder, so that a large multi-frame object does
// not wait for one processor; a frame that fails fails the whole, and out then holds what it held.
bool EncodeFrames(const PixelEncoder& encoder, DicomFragmentList& out, const NativeImage& image, uint8_t isJpeg2000,
                  uint8_t quality, size_t threads) {
  const int32_t bits = EncodedBits(image.a);
  const size_t had = out.size();
  if (image.frames <= 1 || threads <= 1) {
    return encoder.Encode(out, image.pixels->Memory(), static_cast<uint32_t>(image.a.ImageBytes(image.frames)),
                          image.a.rows, image.a.columns, bits, image.a.samples, image.frames, isJpeg2000, quality,
                          image.a.pixelRepresentation != 0 ? 1 : 0) &&
           out.size() > had;
  }
  const uint64_t frameBytes = image.a.ImageBytes(1);
  const uint8_t* pixels = image.pixels->Memory();
  std::vector<DicomFragmentList> frames(static_cast<size_t>(image.frames));
  const bool ok = RunItemsInParallel(
      frames.size(), threads,
      [&](size_t f) {
        return EncodeFrame(encoder, frames[f], pixels + f * frameBytes, image.a, bits, isJpeg2000, quality);
      },
      u"DicomDataSet::DicomJpegEncode");
  return CollectFrames(frames, ok, out);
}

// Copies and encodes the set's native frames one by one on threads threads: each thread holds one
// frame beside the set (a copy of all of them would double the memory a large multi-frame object
// takes) and takes the next frame as soon as it is done with its own. The set is read by one
// thread at a time. prepared: the attributes of the frames as the encoder took them.
bool EncodeNativeFrames(DataSet& set, int32_t byteOrder, const PixelEncoder& encoder, const PixelAttributes& before,
                        int32_t frameCount, uint8_t isJpeg2000, uint8_t quality, size_t threads, DicomFragmentList& out,
                        PixelAttributes& prepared) {
  std::mutex setLock;
  bool described = false;
  std::vector<DicomFragmentList> frames(static_cast<size_t>(frameCount));
  const bool ok = RunItemsInParallel(
      frames.size(), threads,
      [&](size_t f) {
        NativeImage frame;
        frame.a = before;
        {
          std::lock_guard<std::mutex> guard(setLock);
          if (!CopyNativeFrames(set, byteOrder, frame, static_cast<int32_t>(f), 1) ||
              !PrepareForEncoder(set, byteOrder, encoder, frame))
            return false;
          if (!described) prepared = frame.a;
          described = true;
        }
        return EncodeFrame(encoder, frames[f], frame.pixels->Memory(), frame.a, EncodedBits(frame.a), isJpeg2000,
                           quality);
      },
      u"DicomDataSet::Pixel");
  return CollectFrames(frames, ok, out);
}

}  // namespace

size_t CompressThreads() {
  const size_t set = CompressThreadsSetting().load();
  if (set != 0) return set;
  return std::min(UsableProcessors(), kMaxCompressThreads);
}

void SetCompressThreads(size_t threads) { CompressThreadsSetting().store(threads); }

bool DataSet::Compress(uint8_t quality, uint8_t isJpeg2000) {
  try {
    const PixelAttributes before = ReadPixelAttributes(*this);
    if (before.modality == "ECG") return true;
    const TS current(FindElement(kTransferSyntaxTag)->GetValue().ToAnsiString());
    const bool encapsulated = current.IsEncapsulated();
    if (encapsulated && AlreadyAsRequested(current, quality, isJpeg2000)) return true;
    // The codecs register when the program links them (DicomJpg).
    const PixelEncoder* encoder = FindPixelEncoder();
    if (!encoder) {
      Log(2, u"DicomDataSet::Pixel", u"Compression failure: no pixel encoder is linked.");
      return false;
    }

    NativeImage image;
    image.a = before;
    LDicomElement* pixelData = FindElement(kPixelDataTag);
    const bool noFragments = encapsulated && pixelData->GetValueCount() == 0;
    // Native frames of a multi-frame image are copied and encoded one at a time by each encoding
    // thread. The encoder writes one fragment per frame either way. (4:2:2 and palette images are
    // converted whole.)
    const size_t threads = CompressThreads();
    const int32_t allFrames = before.frames > 0 ? before.frames : 1;
    const bool byFrames = !encapsulated && allFrames > 1 && before.photometric != "YBR_FULL_422" &&
                          before.photometric != "PALETTE COLOR" && before.ImageBytes(allFrames) <= UINT32_MAX;
    DicomFragmentList encoded;
    NativeImage part;
    part.a = before;
    if (byFrames) {
      if (!EncodeNativeFrames(*this, byteOrder_, *encoder, before, allFrames, isJpeg2000, quality, threads, encoded,
                              part.a)) {
        Log(2, u"DicomDataSet::Pixel", u"Compression failure.");
        return false;
      }
      part.frames = allFrames;
    } else if (!noFragments) {
      const bool loaded =
          encapsulated ? DecodeEncapsulated(*this, current, part) : CopyNativeFrames(*this, byteOrder_, part, 0, 0);
      if (!loaded || !PrepareForEncoder(*this, byteOrder_, *encoder, part)) return false;
    }
    const int32_t bits = EncodedBits(part.a);
    const AnsiString target = encoder->EncodedSyntax(bits, isJpeg2000, quality);
    image.a = part.a;
    image.frames = part.frames;
    const uint64_t nativeBytes = image.a.ImageBytes(image.frames);
    if (!noFragments && !byFrames &&
        (nativeBytes == 0 || nativeBytes > UINT32_MAX ||
         !EncodeFrames(*encoder, encoded, part, isJpeg2000, quality, threads))) {
      ::ReleaseFragments(encoded);
      Log(2, encapsulated ? u"DicomDataSet::DicomJpegEncode" : u"DicomDataSet::Pixel", u"Compression failure.");
      return false;
    }

    LVector<LStream*> streams;
    uint64_t encodedBytes = 0;
    for (auto& [bytes, length] : encoded) {
      streams.push_back(EvenLengthFragment(bytes, length));
      bytes = nullptr;
      encodedBytes += length;
    }
    encoded.clear();

    // From here on the set changes.
    if (byteOrder_ != kLittleEndian) {
      store_->SetByteOrder(kLittleEndian);
      byteOrder_ = kLittleEndian;
    }
    ApplyImageAttributes(*this, before, image.a);
    if (encoder->IsLossy(bits, isJpeg2000, quality)) MarkLossy(*this, nativeBytes, encodedBytes);
    GetElement(kPixelDataTag)->SetFragments(streams);
    ReleaseFragments();
    ReleasePixelStream();
    fragmentStreams_ = std::move(streams);
    GetElement(kTransferSyntaxTag)->SetValue(LVariant(target));
    return true;
  }
  LOG_CATCH_ALL(u"DicomDataSet::Pixel")
  return false;
}

bool DataSet::Decompress() {
  try {
    const TS current(FindElement(kTransferSyntaxTag)->GetValue().ToAnsiString());
    if (!current.IsEncapsulated()) return true;
    // Without pixel data there is nothing to decode: the set only takes the native label, so that
    // a later switch of syntax relabels it too.
    if (FindElement(kPixelDataTag)->IsEmpty()) {
      GetElement(kTransferSyntaxTag)->SetValue(LVariant(uid::ExplicitVRLittleEndian));
      ReleaseFragments();
      return true;
    }
    NativeImage image;
    image.a = ReadPixelAttributes(*this);
    const PixelAttributes before = image.a;
    if (!DecodeEncapsulated(*this, current, image)) return false;
    // Decoded frames of colour RLE come plane by plane; they take the layout the set states.
    if (image.a.planar == 1 && before.planar == 0 && image.a.samples > 1) {
      if (!pixel::InterleavePlanes(image.pixels->Memory(), image.pixels->GetSize(), image.frames, image.a.rows,
                                   image.a.columns, image.a.samples, image.a.BytesPerSample()))
        return false;
      image.a.planar = 0;
    }
    if (image.a.photometric != before.photometric) SetText(*this, kPhotometricTag, image.a.photometric);
    if (!current.IsRLE()) SetNumber(*this, kPlanarConfigurationTag, 0);
    // Values have even lengths: an odd image gets one zero byte.
    const uint64_t size = image.pixels->GetSize();
    if (size % 2 != 0) {
      image.pixels->SetSize(size + 1);
      image.pixels->Memory()[size] = 0;
    }
    decodedPixelStream_ = std::move(image.pixels);
    GetElement(kPixelDataTag)->SetStream(decodedPixelStream_.get(), before.bitsAllocated > 8 ? vr::OW : vr::OB);
    GetElement(kTransferSyntaxTag)->SetValue(LVariant(uid::ExplicitVRLittleEndian));
    ReleaseFragments();
    return true;
  }
  LOG_CATCH_ALL(u"DicomDataSet::Pixel")
  return false;
}

void DataSet::ChangeTransferSyntax(const AnsiString& uid) {
  if (!IsUncompressedSyntax(uid)) return;
  // Encapsulated data that cannot be decoded stays under its own syntax: labelling it
  // uncompressed would make the file unreadable.
  if (!Decompress()) return;
  if (FindElement(kTransferSyntaxTag)->GetValue().ToAnsiString() == uid) return;
  const uint32_t newOrder = uid == uid::ExplicitVRBigEndian ? kBigEndian : kLittleEndian;
  GetElement(kTransferSyntaxTag)->SetValue(LVariant(uid));
  if (static_cast<uint32_t>(byteOrder_) == newOrder) return;
  store_->SetByteOrder(newOrder);
  SwapPixelUnits();
  byteOrder_ = static_cast<int32_t>(newOrder);
}

void DataSet::SwapPixelUnits() {
  // Read first: finding other elements may move the proxy that FindElement hands out.
  const int32_t bitsAllocated = ReadPixelAttributes(*this).bitsAllocated;
  LDicomElement* pixelData = FindElement(kPixelDataTag);
  const uint8_t* data = pixelData->GetData();
  const uint32_t length = pixelData->GetDataLength();
  const uint32_t unit = pixel::ByteOrderUnit(bitsAllocated, pixelData->GetVR() == vr::OW);
  if (!data || length == 0 || length == kUndefinedLength || unit == 0) return;
  // The bytes may belong to a stream lent by the caller: swap in a copy the set owns.
  if (!decodedPixelStream_ || data != decodedPixelStream_->Memory()) {
    auto copy = std::make_unique<LMemoryStream>(8192);
    copy->SetSize(length);
    std::memcpy(copy->Memory(), data, length);
    const uint32_t code = pixelData->GetVR();
    pixelData->SetStream(copy.get(), code);
    decodedPixelStream_ = std::move(copy);
  }
  pixel::SwapUnits(decodedPixelStream_->Memory(), length, unit);
}

}  // namespace dicom
