// Association items on arbitrary bytes: items are read one after another until the input ends or
// a read fails, each decoded item is copied, searched and encoded back into a window of its own
// reported length. Nothing may read or write outside the input or the output it sized.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

#include "DicomNet/AssociationItems.h"
#include "QuietLogSink.h"
#include "SysUtils/Log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static QuietSink quiet;
  SetLogSink(&quiet);
  if (size > 0x20000) return 0;
  std::vector<uint8_t> input(data, data + size);
  dicom::Buffer in(input.data(), 0, static_cast<uint32_t>(size), static_cast<uint32_t>(size), dicom::kBigEndian);
  try {
    while (in.GetPosition() < in.GetSize()) {
      std::unique_ptr<LItemBase> item(ReadItem(in));
      if (!item) continue;
      std::unique_ptr<LItemBase> copy(CloneItem(item.get()));
      (void)copy->FindByType(kItemTransferSyntax);
      std::vector<uint8_t> out(copy->GetLength());
      dicom::Buffer window(out.data(), 0, static_cast<uint32_t>(out.size()), static_cast<uint32_t>(out.size()), dicom::kBigEndian);
      copy->Encode(window);
      if (window.GetPosition() != out.size()) __builtin_trap();
    }
  } catch (const std::exception&) {
  }
  return 0;
}
