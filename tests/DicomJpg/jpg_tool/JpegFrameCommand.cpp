// jpg_tool jpeg-encode|jpeg-decode: one JPEG frame through the IJG wrappers, files in and out.
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "DicomJpg/DJCompressIJG.h"
#include "DicomJpg/DJDecompressIJG.h"
#include "ToolCommand.h"

namespace {

// Returns false for a failed open as well as a failed write, since a stream that did not open
// stays in its failed state.
bool WriteFile(const std::string& path, const uint8_t* data, size_t size) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  return static_cast<bool>(out);
}

// Returns 2 for too few arguments, 3 for an input shorter than one frame, and 1 when encoding or
// writing fails.
int EncodeJpeg(const std::vector<std::string>& a) {
  if (a.size() < 10) return 2;
  const int bits = std::stoi(a[0]), mode = std::stoi(a[1]), quality = std::stoi(a[2]), conversion = std::stoi(a[3]);
  const int interpretation = std::stoi(a[4]), columns = std::stoi(a[5]), rows = std::stoi(a[6]), samples = std::stoi(a[7]);
  // The optional eleventh argument; 0 is passed on when it is absent.
  const int subsampling = a.size() > 10 ? std::stoi(a[10]) : 0;
  const std::string input = tool::ReadFileBytes(a[8]);
  // Bytes in one frame: 4 columns x 2 rows x 1 sample at 12 bits is 16. Extra input is ignored,
  // while a shorter file is refused because the copy below reads this many bytes.
  const size_t needed = static_cast<size_t>(columns) * rows * samples * (bits > 8 ? 2 : 1);
  if (input.size() < needed) return 3;
  std::unique_ptr<LDJCodecEncoder> encoder;
  // The depth picks the narrowest wrapper that holds it: 8 goes to the 8-bit class, 10 to the
  // 12-bit one and 16 to the 16-bit one.
  if (bits <= 8)
    encoder = std::make_unique<LDJCompressIJG8Bit>(conversion, mode, quality, 0, 0, subsampling);
  else if (bits <= 12)
    encoder = std::make_unique<LDJCompressIJG12Bit>(conversion, mode, quality, 0, 0, subsampling);
  else
    encoder = std::make_unique<LDJCompressIJG16Bit>(conversion, mode, quality, 0, 0, subsampling);
  // Gives the wider encoders properly aligned 16-bit storage in host byte order. Rounding up
  // leaves room for an odd 8-bit frame: 9 bytes need 5 words.
  std::vector<uint16_t> words((needed + 1) / 2);
  std::memcpy(words.data(), input.data(), needed);
  uint8_t* output = nullptr;
  uint32_t length = 0;
  // The pointer type selects the Encode overload, bytes up to 8 bits and words above, so this
  // split must match the choice of class.
  const bool ok = bits <= 8
                      ? encoder->Encode(columns, rows, interpretation, samples,
                                        reinterpret_cast<const uint8_t*>(input.data()), output, length)
                      : encoder->Encode(columns, rows, interpretation, samples, words.data(), output, length);
  if (!ok) return 1;
  const bool written = WriteFile(a[9], output, length);
  // The encoder hands over an array that the caller frees, which has to wait until the file is
  // written.
  delete[] output;
  return written ? 0 : 1;
}

// Prints the colour model the decoder reports.
int DecodeJpeg(const std::vector<std::string>& a) {
  if (a.size() != 6) return 2;
  const int precision = std::stoi(a[0]), conversion = std::stoi(a[1]);
  const uint8_t isYBR = static_cast<uint8_t>(std::stoi(a[2]));
  const uint32_t frameSize = static_cast<uint32_t>(std::stoul(a[3]));
  const std::string input = tool::ReadFileBytes(a[4]);
  std::unique_ptr<LDJCodecDecoder> decoder;
  if (precision <= 8)
    decoder = std::make_unique<LDJDecompressIJG8Bit>(conversion, isYBR);
  else if (precision <= 12)
    decoder = std::make_unique<LDJDecompressIJG12Bit>(conversion, isYBR);
  else
    decoder = std::make_unique<LDJDecompressIJG16Bit>(conversion, isYBR);
  std::vector<uint8_t> frame(frameSize);
  // Init has to succeed first; the short circuit keeps Decode from running after a failed Init.
  if (!decoder->Init() ||
      !decoder->Decode(reinterpret_cast<const uint8_t*>(input.data()), static_cast<uint32_t>(input.size()),
                       frame.data(), frameSize))
    return 1;
  // Asked only after a successful Decode, and printed before the frame is written, so the exit
  // code alone tells whether the output file was written.
  tool::WriteStdout(std::to_string(decoder->GetDecompressedColorModel()) + "\n");
  return WriteFile(a[5], frame.data(), frame.size()) ? 0 : 1;
}

// The brackets mark the one optional argument, in step with the size checks in EncodeJpeg.
tool::ToolCommand jpegEncodeCommand("jpeg-encode",
                                    "bits mode quality conversion interpretation columns rows samples in.raw out.jpg "
                                    "[subsampling]",
                                    EncodeJpeg);
tool::ToolCommand jpegDecodeCommand("jpeg-decode", "precision conversion isYBR frameSize in.jpg out.raw", DecodeJpeg);

}  // namespace
