// One JPEG 2000 frame in, one out, through OpenJPEG.
#include <openjpeg.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "DicomJpg/DicomJpeg2k.h"
#include "J2kMemoryStream.h"
#include "SysUtils/Log.h"

namespace {

constexpr int kDecompositionLevels = 6;
constexpr int kQualityLayers = 5;
// Quality of the layers as PSNR in dB; the last (0) keeps everything, so the code-stream ends
// lossless. Layers by distortion cost the codec far less search than layers by byte rate, which
// re-encodes the packets at every step of its search.
constexpr float kLayerPsnr[kQualityLayers] = {40.0f, 50.0f, 60.0f, 70.0f, 0.0f};

struct CodecDeleter {
  void operator()(opj_codec_t* codec) const { opj_destroy_codec(codec); }
};
struct ImageDeleter {
  void operator()(opj_image_t* image) const { opj_image_destroy(image); }
};
using CodecPtr = std::unique_ptr<opj_codec_t, CodecDeleter>;
using ImagePtr = std::unique_ptr<opj_image_t, ImageDeleter>;

// Collects the codec's error texts; the frame function throws them once the codec returned.
struct ErrorText {
  std::string text;
};

void OnError(const char* message, void* user) {
  try {
    std::string& text = static_cast<ErrorText*>(user)->text;
    if (!text.empty()) text += "; ";
    text += message ? message : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  } catch (...) {
  }
}

void OnMessage(const char*, void*) {}

void AttachHandlers(opj_codec_t* codec, ErrorText& errors) {
  opj_set_error_handler(codec, OnError, &errors);
  opj_set_warning_handler(codec, OnMessage, nullptr);
  opj_set_info_handler(codec, OnMessage, nullptr);
}

[[noreturn]] void ThrowCodecError(const ErrorText& errors, const char* what) {
  throw std::runtime_error(std::string("JPEG 2000 codec error: ") + (errors.text.empty() ? what : errors.text));
}

int BytesPerSample(int32_t bits) { return bits > 8 ? 2 : 1; }

// Decomposition levels the frame can carry: six, or fewer when a side is shorter than 2^6 (the
// codec refuses levels a tile side cannot halve into).
int LevelsFor(int32_t rows, int32_t columns) {
  int levels = kDecompositionLevels;
  const int32_t side = std::min(rows, columns);
  while (levels > 0 && (int64_t{1} << levels) > side) --levels;
  return levels;
}

bool RejectFrame() {
  Log(2, u"DicomJpeg2kDecode", u"The code-stream does not match the frame's rows, columns and samples.");
  return false;
}

}  // namespace

bool DicomJpeg2kEncodeFrame(const uint8_t* frame, uint32_t frameSize, int32_t rows, int32_t columns, int32_t bits,
                            int32_t samples, uint8_t* output, uint32_t& outputLength, uint8_t quality, bool isSigned) {
  const uint32_t capacity = outputLength;
  outputLength = 0;
  if (!frame || !output || rows <= 0 || columns <= 0 || bits <= 0 || bits > 16 || samples <= 0)
    return false;
  const int bytes = BytesPerSample(bits);
  const uint64_t pixels = static_cast<uint64_t>(rows) * static_cast<uint64_t>(columns);
  if (pixels * samples * bytes > frameSize) return false;

  // The image: one component per sample, the sample masked to the precision and, for signed
  // data, sign-extended from it: negative values stay small numbers instead of wrapping to large
  // ones, which keeps them exact and the code-stream compact.
  std::vector<opj_image_cmptparm_t> parms(static_cast<size_t>(samples));
  for (auto& p : parms) {
    p = {};
    p.dx = p.dy = 1;
    p.w = static_cast<OPJ_UINT32>(columns);
    p.h = static_cast<OPJ_UINT32>(rows);
    p.prec = static_cast<OPJ_UINT32>(bits);
    p.sgnd = isSigned ? 1 : 0;
  }
  const OPJ_COLOR_SPACE space = samples == 3 ? OPJ_CLRSPC_SRGB : samples == 1 ? OPJ_CLRSPC_GRAY : OPJ_CLRSPC_UNSPECIFIED;
  ImagePtr image(opj_image_create(static_cast<OPJ_UINT32>(samples), parms.data(), space));
  if (!image) throw std::bad_alloc();
  image->x0 = image->y0 = 0;
  image->x1 = static_cast<OPJ_UINT32>(columns);
  image->y1 = static_cast<OPJ_UINT32>(rows);
  const uint32_t mask = (1u << bits) - 1;
  const uint32_t signBit = isSigned ? 1u << (bits - 1) : 0;
  for (int c = 0; c < samples; ++c) {
    OPJ_INT32* dst = image->comps[c].data;
    const uint8_t* src = frame + static_cast<size_t>(c) * bytes;
    const size_t stride = static_cast<size_t>(samples) * bytes;
    for (uint64_t i = 0; i < pixels; ++i, src += stride) {
      const uint32_t v = (bytes == 1 ? src[0] : static_cast<uint32_t>(src[0] | (src[1] << 8))) & mask;
      dst[i] = (v & signBit) ? static_cast<OPJ_INT32>(v) - static_cast<OPJ_INT32>(mask) - 1 : static_cast<OPJ_INT32>(v);
    }
  }

  opj_cparameters_t params;
  opj_set_default_encoder_parameters(&params);
  params.tcp_numlayers = kQualityLayers;
  for (int i = 0; i < kQualityLayers; ++i) params.tcp_distoratio[i] = kLayerPsnr[i];
  params.cp_fixed_quality = 1;
  params.irreversible = 0;
  params.numresolution = LevelsFor(rows, columns) + 1;
  params.prog_order = OPJ_RLCP;
  params.tcp_mct = samples == 3 ? 1 : 0;
  (void)quality;  // every quality writes the same layers; the last one is lossless

  ErrorText errors;
  CodecPtr codec(opj_create_compress(OPJ_CODEC_J2K));
  if (!codec) throw std::bad_alloc();
  AttachHandlers(codec.get(), errors);
  if (!opj_setup_encoder(codec.get(), &params, image.get())) ThrowCodecError(errors, "encoder set-up failed");

  j2k::MemoryCursor cursor;
  cursor.data = output;
  cursor.capacity = capacity;
  j2k::StreamPtr stream = j2k::CreateTargetStream(cursor);
  if (!stream) throw std::bad_alloc();
  const bool ok = opj_start_compress(codec.get(), image.get(), stream.get()) &&
                  opj_encode(codec.get(), stream.get()) && opj_end_compress(codec.get(), stream.get());
  stream.reset();  // flushes what the stream still buffers
  if (cursor.overflowed) return false;
  if (!ok) ThrowCodecError(errors, "encoding failed");
  outputLength = static_cast<uint32_t>(cursor.written);
  return true;
}

bool DicomJpeg2kDecodeFrame(uint8_t* frame, uint32_t frameSize, const DicomFragment& fragment, int32_t rows,
                            int32_t columns, int32_t samples) {
  const auto start = std::chrono::steady_clock::now();
  if (!frame || !fragment.first || fragment.second == 0) return false;

  ErrorText errors;
  if (!DicomJpeg2kSizeFits(fragment, rows, columns, samples)) return RejectFrame();
  // DICOM asks for bare code-streams, but some writers store whole JP2 files; both decode.
  static const uint8_t kJp2Signature[] = {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50, 0x20, 0x20};
  const bool isJp2 = fragment.second >= sizeof kJp2Signature &&
                     std::equal(kJp2Signature, kJp2Signature + sizeof kJp2Signature, fragment.first);
  CodecPtr codec(opj_create_decompress(isJp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K));
  if (!codec) throw std::bad_alloc();
  AttachHandlers(codec.get(), errors);
  opj_dparameters_t params;
  opj_set_default_decoder_parameters(&params);
  if (!opj_setup_decoder(codec.get(), &params)) ThrowCodecError(errors, "decoder set-up failed");

  j2k::MemoryCursor cursor;
  cursor.data = fragment.first;
  cursor.capacity = fragment.second;
  j2k::StreamPtr stream = j2k::CreateSourceStream(cursor);
  if (!stream) throw std::bad_alloc();
  opj_image_t* raw = nullptr;
  if (!opj_read_header(stream.get(), codec.get(), &raw)) {
    opj_image_destroy(raw);
    ThrowCodecError(errors, "cannot read the code-stream header");
  }
  ImagePtr image(raw);
  // Refuse a code-stream whose header describes another frame before decoding it: a forged size
  // would otherwise have the codec decode (and allocate for) an image of any size.
  if (static_cast<int32_t>(image->numcomps) != samples || rows <= 0 || columns <= 0 || image->x1 < image->x0 ||
      image->y1 < image->y0 || image->x1 - image->x0 != static_cast<OPJ_UINT32>(columns) ||
      image->y1 - image->y0 != static_cast<OPJ_UINT32>(rows))
    return RejectFrame();
  if (!opj_decode(codec.get(), stream.get(), image.get()) || !opj_end_decompress(codec.get(), stream.get()))
    ThrowCodecError(errors, "decoding failed");

  // The code-stream must describe exactly the frame the caller expects.
  if (static_cast<int32_t>(image->numcomps) != samples || rows <= 0 || columns <= 0) return RejectFrame();
  // The frame's sample width is what frameSize holds: two bytes when it has room for them (an
  // image of 16-bit samples, into which 8-bit components are widened), else one.
  const uint64_t pixels = static_cast<uint64_t>(rows) * static_cast<uint64_t>(columns);
  const int bytes = pixels * samples * 2 <= frameSize ? 2 : 1;
  for (OPJ_UINT32 c = 0; c < image->numcomps; ++c) {
    const opj_image_comp_t& comp = image->comps[c];
    if (comp.w != static_cast<OPJ_UINT32>(columns) || comp.h != static_cast<OPJ_UINT32>(rows) || comp.dx != 1 ||
        comp.dy != 1 || comp.prec < 1 || comp.prec > 16 || !comp.data ||
        BytesPerSample(static_cast<int32_t>(comp.prec)) > bytes)
      return RejectFrame();
  }
  if (pixels * samples > frameSize) return RejectFrame();

  for (int c = 0; c < samples; ++c) {
    const opj_image_comp_t& comp = image->comps[c];
    const int32_t lo = comp.sgnd ? -(1 << (comp.prec - 1)) : 0;
    const int32_t hi = comp.sgnd ? (1 << (comp.prec - 1)) - 1 : static_cast<int32_t>((1u << comp.prec) - 1);
    uint8_t* dst = frame + static_cast<size_t>(c) * bytes;
    const size_t stride = static_cast<size_t>(samples) * bytes;
    for (uint64_t i = 0; i < pixels; ++i, dst += stride) {
      const uint32_t v = static_cast<uint32_t>(std::clamp<int32_t>(comp.data[i], lo, hi));
      dst[0] = static_cast<uint8_t>(v);
      if (bytes == 2) dst[1] = static_cast<uint8_t>(v >> 8);
    }
  }

  if (LogLevelEnabled(2)) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    WideString text;
    text.Format("Data decoding time (ms):%d, size (bytes):%d", static_cast<int32_t>(ms), static_cast<int32_t>(frameSize));
    Log(0, u"DicomJpeg2kDecode", text);
  }
  return true;
}
