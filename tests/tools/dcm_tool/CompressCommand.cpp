// dcm_tool compress IN OUT --ts UID [--quality N]: re-encodes the pixel data of IN and saves OUT.
// UID is one of the syntaxes the compressor writes: JPEG lossless ("1.2.840.10008.1.2.4.70"),
// baseline (".4.50") or extended (".4.51") lossy JPEG, JPEG 2000 lossless (".4.90") or lossy
// (".4.91"). Quality defaults to 100 for the lossless UIDs and 90 otherwise.
// dcm_tool decompress IN OUT: native pixel data under Explicit VR Little Endian.
// dcm_tool change-ts IN OUT UID: switches to one of the uncompressed syntaxes.
// Nothing is written unless the output is in the syntax asked for: exit code 1 when the file
// cannot be read, the operation fails or the data set cannot take that syntax; 2 for a malformed
// command line.
#include <charconv>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include "DataSetInput.h"
#include "DicomSet/UIDs.h"
#include "ToolCommand.h"

namespace {

namespace uid = dicom::uid;

struct Target {
  const char* uid;
  bool jpeg2000;
  bool lossless;
};

constexpr Target kCompressTargets[] = {
    {uid::JPEGLosslessSV1, false, true}, {uid::JPEGBaseline8Bit, false, false},
    {uid::JPEGExtended12Bit, false, false}, {uid::JPEG2000Lossless, true, true},
    {uid::JPEG2000, true, false},
};

constexpr const char* kUncompressed[] = {uid::ImplicitVRLittleEndian, uid::ExplicitVRLittleEndian,
                                         uid::ExplicitVRBigEndian};

std::string SyntaxOf(dicom::DataSetHandle& set) { return set.FindElement(0x00020010)->GetValue().ToAnsiString(); }

// Opens in, applies the operation, and saves out only when the set ends in the syntax wanted.
int Convert(const std::string& in, const std::string& out, const std::string& wanted,
            const std::function<bool(dicom::DataSetHandle&)>& operation) {
  const auto set = tool::OpenDataSet(in);
  if (!operation(*set)) throw std::runtime_error(in + ": the pixel data could not be converted");
  const std::string result = SyntaxOf(*set);
  if (!wanted.empty() && result != wanted)
    throw std::runtime_error(in + ": cannot be written as " + wanted + " (the result would be " + result +
                             "); nothing written");
  set->SaveToFile(AnsiString(tool::Utf8Path(out)));
  return 0;
}

std::string Choices() {
  std::string list;
  for (const Target& t : kCompressTargets) list += std::string(list.empty() ? "" : ", ") + t.uid;
  return list;
}

int Quality(const std::string& text) {
  int value = -1;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 0 || value > 100)
    throw tool::UsageError("--quality takes a number from 0 to 100; got '" + text + "'");
  return value;
}

}  // namespace

static tool::ToolCommand compress(
    "compress", "IN OUT --ts UID [--quality N]",
    "Re-encodes the pixel data as JPEG (.4.70 lossless, .4.50/.4.51 lossy) or JPEG 2000 (.4.90 lossless, .4.91 lossy).",
    [](const std::vector<std::string>& args) {
      tool::RequireArgCount(args, 4, 6);
      std::string wanted;
      int quality = -1;
      for (size_t i = 2; i < args.size(); i += 2) {
        if (i + 1 >= args.size()) throw tool::UsageError(args[i] + " needs a value");
        if (args[i] == "--ts")
          wanted = args[i + 1];
        else if (args[i] == "--quality")
          quality = Quality(args[i + 1]);
        else
          throw tool::UsageError("unknown option '" + args[i] + "'");
      }
      if (wanted.empty()) throw tool::UsageError("--ts UID is required");
      const Target* target = nullptr;
      for (const Target& t : kCompressTargets)
        if (wanted == t.uid) target = &t;
      if (!target)
        throw tool::UsageError("cannot compress to " + wanted + "; the syntaxes the compressor writes are " + Choices());
      if (quality < 0) quality = target->lossless ? 100 : 90;
      if (target->lossless != (quality == 100))
        throw tool::UsageError(std::string(target->lossless ? "a lossless syntax needs quality 100"
                                                            : "a lossy syntax needs a quality below 100"));
      return Convert(args[0], args[1], wanted, [&](dicom::DataSetHandle& set) {
        return set.Compress(static_cast<uint8_t>(quality), target->jpeg2000 ? 1 : 0);
      });
    });

static tool::ToolCommand decompress("decompress", "IN OUT", "Decodes encapsulated pixel data and saves it native.",
                                    [](const std::vector<std::string>& args) {
                                      tool::RequireArgCount(args, 2, 2);
                                      return Convert(args[0], args[1], "",
                                                     [](dicom::DataSetHandle& set) { return set.Decompress(); });
                                    });

static tool::ToolCommand changeTs(
    "change-ts", "IN OUT UID",
    "Saves the file in another uncompressed syntax (.1.2, .1.2.1 or .1.2.2), decoding compressed pixel data first.",
    [](const std::vector<std::string>& args) {
      tool::RequireArgCount(args, 3, 3);
      bool known = false;
      for (const char* u : kUncompressed) known = known || args[2] == u;
      if (!known)
        throw tool::UsageError("cannot change to " + args[2] + "; the uncompressed syntaxes are " +
                               uid::ImplicitVRLittleEndian + ", " + uid::ExplicitVRLittleEndian + " and " +
                               uid::ExplicitVRBigEndian + " (compress writes the compressed ones)");
      return Convert(args[0], args[1], args[2], [&](dicom::DataSetHandle& set) {
        set.ChangeTransferSyntax(AnsiString(args[2].c_str()));
        return true;
      });
    });
