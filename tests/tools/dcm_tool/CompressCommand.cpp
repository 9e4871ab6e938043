// dcm_tool compress IN OUT --ts UID [--quality N]: re-encodes the pixel data of IN and saves OUT.
// UID picks the kind: a JPEG 2000 UID ("1.2.840.10008.1.2.4.90"/".91") asks for JPEG 2000, any
// other for JPEG; quality defaults to 100 for the lossless UIDs and 90 otherwise.
// dcm_tool decompress IN OUT: native pixel data under Explicit VR Little Endian.
// dcm_tool change-ts IN OUT UID: switches to one of the uncompressed syntaxes.
// Exit code 1 when the file cannot be read or the operation fails (the reason is in the log).
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>

#include "DicomSet/DataSetHandle.h"
#include "DicomSet/TransferSyntax.h"
#include "ToolCommand.h"
#include "ToolPaths.h"

namespace {

// Opens in, applies the operation and saves out when it succeeded.
int Convert(const std::string& in, const std::string& out,
            const std::function<bool(dicom::DataSetHandle&)>& operation) {
  try {
    dicom::DataSetHandle set(tool::Utf8Path(in));
    if (!set.GetErrorText().IsEmpty()) {
      std::fprintf(stderr, "%s\n", set.GetErrorText().ToUtf8().c_str());
      return 1;
    }
    if (!operation(set)) {
      std::fprintf(stderr, "the pixel data could not be converted\n");
      return 1;
    }
    set.SaveToFile(AnsiString(tool::Utf8Path(out)));
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}

}  // namespace

static tool::ToolCommand compress("compress", "IN OUT --ts UID [--quality N]", [](const std::vector<std::string>& args) {
  std::string uid;
  int quality = -1;
  for (size_t i = 2; i + 1 < args.size(); i += 2) {
    if (args[i] == "--ts") uid = args[i + 1];
    else if (args[i] == "--quality") quality = std::atoi(args[i + 1].c_str());
  }
  if (args.size() < 4 || uid.empty() || quality > 255) {
    std::fprintf(stderr, "compress needs IN OUT --ts UID [--quality 0..255]\n");
    return 2;
  }
  const dicom::TS ts(uid.c_str());
  const uint8_t isJpeg2000 = ts.IsJpeg2000() ? 1 : 0;
  if (quality < 0) quality = ts.IsLossless() ? 100 : 90;
  return Convert(args[0], args[1],
                 [&](dicom::DataSetHandle& set) { return set.Compress(static_cast<uint8_t>(quality), isJpeg2000); });
});

static tool::ToolCommand decompress("decompress", "IN OUT", [](const std::vector<std::string>& args) {
  if (args.size() != 2) {
    std::fprintf(stderr, "decompress needs an input and an output file\n");
    return 2;
  }
  return Convert(args[0], args[1], [](dicom::DataSetHandle& set) { return set.Decompress(); });
});

static tool::ToolCommand changeTs("change-ts", "IN OUT UID", [](const std::vector<std::string>& args) {
  if (args.size() != 3) {
    std::fprintf(stderr, "change-ts needs IN OUT UID\n");
    return 2;
  }
  return Convert(args[0], args[1], [&](dicom::DataSetHandle& set) {
    set.ChangeTransferSyntax(AnsiString(args[2].c_str()));
    return true;
  });
});
