#include "NativePixels.h"

#include <cstring>
#include <vector>

#include "DicomSet/DataSet.h"
#include "DicomSet/PixelCodec.h"
#include "DicomSet/PixelTransforms.h"
#include "DicomSet/TransferSyntax.h"
#include "DicomSet/ValueRecord.h"
#include "SysUtils/Log.h"

namespace dicom {

namespace {

constexpr const char16_t* kNativePixelsTag = u"DicomDataSet::Pixel";

bool Fail(const WideString& why) {
  Log(2, kNativePixelsTag, why);
  return false;
}

bool UsableGeometry(const PixelAttributes& a) {
  if (a.BytesPerSample() == 0)
    return Fail(WideString().Format("Bits Allocated %d is not supported.", a.bitsAllocated));
  if (a.rows <= 0 || a.columns <= 0 || (a.samples != 1 && a.samples != 3))
    return Fail(WideString().Format("Unusable image geometry: %d rows, %d columns, %d samples.", a.rows, a.columns,
                                    a.samples));
  return true;
}

bool IsYbr422(const PixelAttributes& a) { return a.samples == 3 && a.photometric == "YBR_FULL_422"; }

// Stored 4:2:2 data holds two luminance samples and one pair of chroma samples per two pixels.
uint64_t StoredBytes(const PixelAttributes& a, int32_t frames) {
  const uint64_t full = a.ImageBytes(frames);
  return IsYbr422(a) ? full / 3 * 2 : full;
}

// Y1 Y2 Cb Cr per pixel pair becomes Y1 Cb Cr Y2 Cb Cr (8-bit samples).
std::unique_ptr<LMemoryStream> Widen422(const uint8_t* in, uint64_t pairs) {
  auto out = std::make_unique<LMemoryStream>(8192);
  out->SetSize(pairs * 6);
  uint8_t* o = out->Memory();
  for (uint64_t i = 0; i < pairs; ++i, in += 4, o += 6) {
    o[0] = in[0];
    o[1] = o[4] = in[2];
    o[2] = o[5] = in[3];
    o[3] = in[1];
  }
  return out;
}

struct Palette {
  pixel::PaletteTable table;
  std::vector<uint8_t> data;  // little-endian copy of the table's words
};

bool ReadPalette(DataSet& set, uint32_t index, bool swap, Palette& p) {
  LDicomElement* descriptor = set.FindElement(kRedPaletteDescriptorTag + index);
  if (descriptor->IsEmpty() || descriptor->GetValueCount() < 3) return false;
  descriptor->First();
  p.table.entries = descriptor->GetValue().ToUInt() & 0xFFFF;
  descriptor->Next();
  p.table.firstMapped = descriptor->GetValue().ToInt();
  descriptor->Next();
  p.table.bits = descriptor->GetValue().ToUInt();
  descriptor->First();
  LDicomElement* data = set.FindElement(kRedPaletteDataTag + index);
  const uint8_t* bytes = data->GetData();
  const uint32_t length = data->GetDataLength();
  if (!bytes || length == 0 || length == kUndefinedLength) return false;
  p.data.assign(bytes, bytes + length);
  if (swap) pixel::SwapWords(p.data.data(), p.data.size());
  p.table.data = p.data.data();
  p.table.length = length;
  return true;
}

bool ExpandPalette(DataSet& set, int32_t byteOrder, NativeImage& image) {
  PixelAttributes& a = image.a;
  Palette red, green, blue;
  const bool swap = byteOrder != static_cast<int32_t>(kLittleEndian);
  if (!ReadPalette(set, 0, swap, red) || !ReadPalette(set, 1, swap, green) || !ReadPalette(set, 2, swap, blue))
    return Fail(u"PALETTE COLOR image without usable lookup tables.");
  const uint64_t count = a.ImageBytes(image.frames) / a.BytesPerSample();
  auto rgb = std::make_unique<LMemoryStream>(8192);
  rgb->SetSize(count * 3);
  if (!pixel::ExpandPalette(image.pixels->Memory(), count, a.BytesPerSample(), red.table, green.table, blue.table,
                            rgb->Memory()))
    return Fail(u"PALETTE COLOR lookup tables hold less than their descriptors say.");
  image.pixels = std::move(rgb);
  a.samples = 3;
  a.photometric = "RGB";
  a.bitsAllocated = a.bitsStored = 8;
  a.highBit = 7;
  a.pixelRepresentation = 0;
  a.planar = 0;
  return true;
}

}  // namespace

bool CopyNative(DataSet& set, int32_t byteOrder, NativeImage& image) { return CopyNativeFrames(set, byteOrder, image, 0, 0); }

bool CopyNativeFrames(DataSet& set, int32_t byteOrder, NativeImage& image, int32_t first, int32_t count) {
  PixelAttributes& a = image.a;
  if (!UsableGeometry(a)) return false;
  const int32_t frames = a.frames > 0 ? a.frames : 1;
  if (count == 0) count = frames;
  if (IsYbr422(a) && (a.bitsAllocated != 8 || a.columns % 2 != 0 || a.planar != 0))
    return Fail(u"YBR_FULL_422 pixel data must be 8-bit, by pixel, with an even number of columns.");
  if (IsYbr422(a) && count != frames) return Fail(u"YBR_FULL_422 pixel data is copied whole.");
  if (first < 0 || count < 0 || first > frames - count) return Fail(u"The frames asked for are not in the image.");
  image.frames = count;
  const uint64_t whole = StoredBytes(a, frames);
  LDicomElement* pixelData = set.FindElement(kPixelDataTag);
  const uint8_t* data = pixelData->GetData();
  const uint32_t length = pixelData->GetDataLength();
  if (!data || length == kUndefinedLength || whole == 0 || length < whole)
    return Fail(WideString().Format("The Pixel Data holds %u bytes where the image attributes need %llu.",
                                    data ? length : 0u, static_cast<unsigned long long>(whole)));
  const uint64_t needed = StoredBytes(a, count);
  const uint8_t* copied = data + StoredBytes(a, first);
  // Asked once: the widening below renames the photometric interpretation.
  const bool ybr422 = IsYbr422(a);
  if (ybr422) {
    image.pixels = Widen422(copied, needed / 4);
    a.photometric = "YBR_FULL";
  } else {
    image.pixels = std::make_unique<LMemoryStream>(8192);
    image.pixels->SetSize(needed);
    std::memcpy(image.pixels->Memory(), copied, needed);
  }
  // From here on the copy is what is read: a large object read from a mapped file does not stay in
  // memory beside it, frame after frame.
  set.ReleaseSourceBytes(copied, needed);
  if (ybr422) return true;
  if (byteOrder != static_cast<int32_t>(kLittleEndian))
    pixel::SwapUnits(image.pixels->Memory(), needed,
                     pixel::ByteOrderUnit(a.bitsAllocated, pixelData->GetVR() == vr::OW));
  return true;
}

bool DecodeEncapsulated(DataSet& set, const TS& syntax, NativeImage& image) {
  PixelAttributes& a = image.a;
  EncapsulatedFrames frames;
  if (!frames.Collect(set.FindElement(kPixelDataTag), a.frames, syntax)) return false;
  image.frames = a.frames > 0 ? a.frames : static_cast<int32_t>(frames.List().size());
  if (!UsableGeometry(a)) return false;
  const uint64_t size = a.ImageBytes(image.frames);
  // The decoders take 32-bit sizes; the attributes are outside input, so nothing larger is
  // allocated.
  if (size == 0 || size > UINT32_MAX)
    return Fail(WideString().Format("%d frames of %d x %d x %d samples do not fit one decoded image.", image.frames,
                                    a.rows, a.columns, a.samples));
  // The counts are outside input too: every frame must be there, and say it is such a frame,
  // before memory for all of them is taken.
  // (With no codec for the syntax, the decode below fails and says so.)
  const PixelDecoder* decoder = FindPixelDecoder(syntax);
  if (decoder &&
      !decoder->FramesFit(syntax, frames.List(), a.rows, a.columns, a.bitsAllocated, a.samples, image.frames))
    return false;
  image.pixels = std::make_unique<LMemoryStream>(8192);
  image.pixels->SetSize(size);
  if (!DecodeFrames(syntax, image.pixels->Memory(), static_cast<uint32_t>(size), frames.List(), a, image.frames)) {
    image.pixels.reset();
    return false;
  }
  if (syntax.IsRLE()) {
    if (a.samples > 1) a.planar = 1;
    return true;
  }
  a.planar = 0;
  if (a.photometric == "YBR_FULL" || a.photometric == "YBR_FULL_422" || a.photometric == "YBR_ICT" ||
      a.photometric == "YBR_RCT")
    a.photometric = "RGB";
  return true;
}

bool PrepareForEncoder(DataSet& set, int32_t byteOrder, const PixelEncoder& encoder, NativeImage& image) {
  PixelAttributes& a = image.a;
  uint8_t* pixels = image.pixels->Memory();
  const uint64_t size = image.pixels->GetSize();
  if (a.samples == 3 && a.planar == 1) {
    pixel::InterleavePlanes(pixels, size, image.frames, a.rows, a.columns, a.samples, a.BytesPerSample());
    a.planar = 0;
  }
  // The encoders write colour components as they are: YCbCr goes in as RGB, so it is converted
  // first rather than relabelled after decoding.
  if (a.samples == 3 && a.photometric == "YBR_FULL") {
    encoder.ConvertYbrToRgb(pixels, a.columns, a.rows, image.frames, a.bitsAllocated, a.bitsStored);
    a.photometric = "RGB";
  }
  if (a.samples == 1 && a.photometric == "PALETTE COLOR") return ExpandPalette(set, byteOrder, image);
  if (a.photometric == "MONOCHROME2" && a.bitsAllocated == 16)
    pixel::MaskToStoredBits(pixels, size, a.bitsStored, a.pixelRepresentation != 0);
  return true;
}

}  // namespace dicom
