#include "DicomSet/ImageInfo.h"

#include <utility>

namespace dicom {

ImageInfo::ImageInfo(ImageInfo&& other) noexcept { *this = std::move(other); }

ImageInfo& ImageInfo::operator=(ImageInfo&& other) noexcept {
  if (this == &other) return *this;
  Clear();
  static_cast<ImageLayout&>(*this) = other;
  pixels = std::move(other.pixels);
  fragments = std::move(other.fragments);
  // The other record keeps nothing it could release a second time, nor a length without pixels.
  other.Clear();
  return *this;
}

void ImageInfo::Clear() noexcept {
  pixels.reset();
  fragments.clear();
  static_cast<ImageLayout&>(*this) = ImageLayout{};
}

}  // namespace dicom
