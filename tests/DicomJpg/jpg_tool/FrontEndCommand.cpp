// jpg_tool frames-encode|frames-decode: whole multi-frame images through the codec front ends,
// one file per fragment.
#include <fstream>
#include <string>
#include <vector>

#include "DicomJpg/DicomJpegCodec.h"
#include "DicomJpg/DicomJpegLs.h"
#include "DicomJpg/DicomRLE.h"
#include "ToolCommand.h"

namespace {

// isJpeg2000 quality bits rows columns samples frames in.raw outPrefix -> outPrefix.0, .1, ...
// Prints the transfer syntax UID of the result.
int EncodeFrames(const std::vector<std::string>& a) {
  // The count is exact: seven numbers, the input path and the output prefix. Returns 2 for a wrong
  // count, 1 for a failed encode or write and 0 for success.
  if (a.size() != 9) return 2;
  const int isJpeg2000 = std::stoi(a[0]), quality = std::stoi(a[1]), bits = std::stoi(a[2]);
  const int rows = std::stoi(a[3]), columns = std::stoi(a[4]), samples = std::stoi(a[5]), frames = std::stoi(a[6]);
  const std::string input = tool::ReadFileBytes(a[7]);
  DicomFragmentList out;
  if (!DicomJpegEncode(out, reinterpret_cast<const uint8_t*>(input.data()), static_cast<uint32_t>(input.size()), rows,
                       columns, bits, samples, frames, static_cast<uint8_t>(isJpeg2000), static_cast<uint8_t>(quality)))
    return 1;
  bool ok = true;
  // Files are numbered by fragment index in list order, so prefix x and three fragments give x.0,
  // x.1 and x.2, the order in which frames-decode must get them back.
  for (size_t i = 0; i < out.size(); ++i) {
    std::ofstream file(a[8] + "." + std::to_string(i), std::ios::binary);
    file.write(reinterpret_cast<const char*>(out[i].first), out[i].second);
    // A stream that failed to open stays failed through the write, so this one test covers both
    // cases. The loop carries on after a failure so that the release below is still reached.
    ok = ok && static_cast<bool>(file);
  }
  // Must follow the loop, which writes straight from the fragment pointers.
  ReleaseFragments(out);
  // The UID is derived from the depth, codec flag and quality, so these must be the same values
  // the encoder was given.
  tool::WriteStdout(std::string(DicomJpegEncodedSyntax(bits, static_cast<uint8_t>(isJpeg2000),
                                                       static_cast<uint8_t>(quality))) + "\n");
  return ok ? 0 : 1;
}

// kind (jpeg, j2k, jls, rle) bits rows columns samples frames outSize out.raw fragment...
int DecodeFrames(const std::vector<std::string>& a) {
  // Eight fixed arguments and at least one fragment file.
  if (a.size() < 9) return 2;
  const std::string kind = a[0];
  const int bits = std::stoi(a[1]), rows = std::stoi(a[2]), columns = std::stoi(a[3]), samples = std::stoi(a[4]);
  const int frames = std::stoi(a[5]);
  // The caller states the output size; it is not computed from the dimensions. Two 2 x 2 frames of
  // three 8-bit samples need 24.
  std::vector<uint8_t> out(std::stoul(a[6]));
  std::vector<std::string> data;
  // All files are read before any pointer is taken: a growing vector moves its strings, and a
  // short string may keep its characters inside the object, so earlier pointers could dangle.
  for (size_t i = 8; i < a.size(); ++i) data.push_back(tool::ReadFileBytes(a[i]));
  DicomFragmentList fragments;
  for (auto& d : data) fragments.emplace_back(reinterpret_cast<uint8_t*>(d.data()), static_cast<uint32_t>(d.size()));
  const uint32_t size = static_cast<uint32_t>(out.size());
  bool ok = false;
  if (kind == "jpeg" || kind == "j2k")
    ok = DicomJpegDecode(out.data(), size, fragments, rows, columns, bits, samples, frames, kind == "j2k" ? 1 : 0);
  else if (kind == "jls")
    ok = DicomJpegLsDecode(out.data(), size, fragments, rows, columns, bits, samples, frames);
  else if (kind == "rle")
    ok = DicomRLEDecode(out.data(), size, fragments, rows, columns, bits, samples, frames);
  else
    return 2;
  if (!ok) return 1;
  // Opened only after a successful decode, so a failed one leaves an existing output file
  // untouched.
  std::ofstream file(a[7], std::ios::binary);
  file.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
  return file ? 0 : 1;
}

tool::ToolCommand framesEncodeCommand("frames-encode",
                                      "isJpeg2000 quality bits rows columns samples frames in.raw outPrefix",
                                      EncodeFrames);
tool::ToolCommand framesDecodeCommand("frames-decode",
                                      "jpeg|j2k|jls|rle bits rows columns samples frames outSize out.raw fragment...",
                                      DecodeFrames);

}  // namespace
