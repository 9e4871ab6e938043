// jpg_tool j2k-encode|j2k-decode: frames through the JPEG 2000 codec, files in and out. Encoding
// writes one code-stream file per frame (out.0, out.1, ...).
#include <fstream>
#include <string>
#include <vector>

#include "DicomJpg/DicomJpeg2k.h"
#include "ToolCommand.h"

namespace {

// Takes rows, columns, bits, samples, frames, quality, input path and output prefix. The depth
// comes third here, whereas frames-encode takes it before the rows.
int EncodeJ2k(const std::vector<std::string>& a) {
  if (a.size() != 8) return 2;
  const int rows = std::stoi(a[0]), columns = std::stoi(a[1]), bits = std::stoi(a[2]), samples = std::stoi(a[3]);
  const int frames = std::stoi(a[4]), quality = std::stoi(a[5]);
  std::string input = tool::ReadFileBytes(a[6]);
  DicomFragmentList out;
  if (!DicomJpeg2kEncode(out, reinterpret_cast<const uint8_t*>(input.data()), static_cast<uint32_t>(input.size()),
                         rows, columns, bits, samples, frames, static_cast<uint8_t>(quality)))
    return 1;
  bool ok = true;
  for (size_t i = 0; i < out.size(); ++i) {
    std::ofstream file(a[7] + "." + std::to_string(i), std::ios::binary);
    file.write(reinterpret_cast<const char*>(out[i].first), out[i].second);
    // Remembers a failed open or write of any one file without leaving the loop, so the fragments
    // are still released.
    ok = ok && static_cast<bool>(file);
  }
  ReleaseFragments(out);
  return ok ? 0 : 1;
}

// j2k-decode rows columns bits samples out.raw in.0 [in.1 ...]
int DecodeJ2k(const std::vector<std::string>& a) {
  // Five fixed arguments and at least one code stream.
  if (a.size() < 6) return 2;
  const int rows = std::stoi(a[0]), columns = std::stoi(a[1]), bits = std::stoi(a[2]), samples = std::stoi(a[3]);
  std::vector<std::string> streams;
  DicomFragmentList fragments;
  for (size_t i = 5; i < a.size(); ++i) streams.push_back(tool::ReadFileBytes(a[i]));
  // A second loop, because the fragments point into the strings: the vector must have stopped
  // growing before their addresses are taken.
  for (auto& s : streams) fragments.emplace_back(reinterpret_cast<uint8_t*>(s.data()), static_cast<uint32_t>(s.size()));
  // Samples deeper than 8 bits take two bytes: 512 x 512 x 1 at 12 bits gives 524288. The cast
  // comes first so that the whole product is computed as size_t.
  const size_t frameSize = static_cast<size_t>(rows) * columns * samples * (bits > 8 ? 2 : 1);
  std::vector<uint8_t> out(frameSize * fragments.size());
  // Each input file counts as one frame, so the number of files sets both the buffer size and the
  // frame count.
  if (!DicomJpeg2kDecode(out.data(), static_cast<uint32_t>(out.size()), fragments, rows, columns, bits, samples,
                         static_cast<int32_t>(fragments.size())))
    return 1;
  std::ofstream file(a[4], std::ios::binary);
  file.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
  return file ? 0 : 1;
}

// The usage texts list the arguments in the order the handlers index them, so the two must change
// together.
tool::ToolCommand j2kEncodeCommand("j2k-encode", "rows columns bits samples frames quality in.raw out-prefix", EncodeJ2k);
tool::ToolCommand j2kDecodeCommand("j2k-decode", "rows columns bits samples out.raw in.0 [in.1 ...]", DecodeJ2k);

}  // namespace
