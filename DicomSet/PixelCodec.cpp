#include "DicomSet/PixelCodec.h"

#include <mutex>
#include <vector>

namespace dicom {

namespace {

struct PixelCodecList {
  std::mutex lock;
  std::vector<const PixelDecoder*> decoders;
  const PixelEncoder* encoder = nullptr;
};

// Built on first use: the codecs register from static constructors of other files, whose order
// is not known. Never destroyed: images may still be decoded from other static destructors.
PixelCodecList& Codecs() {
  static PixelCodecList* const list = new PixelCodecList;
  return *list;
}

}  // namespace

void RegisterPixelDecoder(const PixelDecoder& decoder) {
  PixelCodecList& list = Codecs();
  std::lock_guard<std::mutex> hold(list.lock);
  list.decoders.push_back(&decoder);
}

void RegisterPixelEncoder(const PixelEncoder& encoder) {
  PixelCodecList& list = Codecs();
  std::lock_guard<std::mutex> hold(list.lock);
  list.encoder = &encoder;
}

const PixelDecoder* FindPixelDecoder(const TS& syntax) {
  PixelCodecList& list = Codecs();
  std::lock_guard<std::mutex> hold(list.lock);
  for (const PixelDecoder* decoder : list.decoders)
    if (decoder->Reads(syntax)) return decoder;
  return nullptr;
}

const PixelEncoder* FindPixelEncoder() {
  PixelCodecList& list = Codecs();
  std::lock_guard<std::mutex> hold(list.lock);
  return list.encoder;
}

}  // namespace dicom
