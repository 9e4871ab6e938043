// The encoder and decoder logic shared by the three IJG library builds. Each width's source file
// includes its own jpeglib.h inside namespace IJG_NS, defines the macros below and includes this
// file once, so the logic exists once as text and the builds never meet in one translation unit.
//
//   IJG_NS           namespace holding the width's library declarations
//   IJG_ENCODER      encoder class, IJG_ENCODER_TAG its log tag
//   IJG_DECODER      decoder class, IJG_DECODER_TAG its log tag
//   IJG_SAMPLE_TYPE  sample type of the encoder's input (uint8_t or uint16_t)
//
// Library errors leave the library through longjmp. Every function that calls setjmp is a small
// C-style function over plain structs: no object with a destructor is alive across the jump, and
// all state the jump must see lives in heap records, never in registers of the jumping frame.

namespace IJG_NS {

constexpr int kBytesPerSample = BITS_IN_JSAMPLE > 8 ? 2 : 1;

// Error record: the library's standard manager whose exit jumps back to the operation.
struct ErrorRecord {
  jpeg_error_mgr pub;  // first: the library sees only this part
  jmp_buf jump;
  void (*emit)(void* owner, j_common_ptr cinfo) noexcept;
  void* owner;
};

void ErrorExit(j_common_ptr cinfo) { longjmp(reinterpret_cast<ErrorRecord*>(cinfo->err)->jump, 1); }

void OutputMessage(j_common_ptr cinfo) {
  ErrorRecord* err = reinterpret_cast<ErrorRecord*>(cinfo->err);
  err->emit(err->owner, cinfo);
}

// Every warning and trace message goes to the log, whatever its level.
void EmitAllMessages(j_common_ptr cinfo, int msgLevel) {
  if (msgLevel < 0) cinfo->err->num_warnings++;
  (*cinfo->err->output_message)(cinfo);
}

void InstallErrorManager(ErrorRecord* err, void* owner, void (*emit)(void*, j_common_ptr) noexcept) {
  jpeg_std_error(&err->pub);
  err->pub.error_exit = ErrorExit;
  err->pub.output_message = OutputMessage;
  err->pub.emit_message = EmitAllMessages;
  err->emit = emit;
  err->owner = owner;
}

// Logs the library's current message at level 0 under tag; never lets an exception out.
void LogLibraryMessage(j_common_ptr cinfo, const char16_t* tag) noexcept {
  try {
    char text[JMSG_LENGTH_MAX] = {};
    (*cinfo->err->format_message)(cinfo, text);
    Log(0, tag, WideString(text));
  } catch (...) {
  }
}

// ---------------------------------------------------------------------------------------------
// Encoder

struct CompressRecord {
  jpeg_compress_struct cinfo;
  ErrorRecord err;
  jpeg_destination_mgr dest;
  IJG_ENCODER* owner;
  // The frame to encode.
  uint16_t columns;
  uint16_t rows;
  int32_t interpretation;
  uint16_t samples;
  const uint8_t* frame;  // sample bytes, kBytesPerSample per sample
  // Settings of the encoder.
  int32_t conversion, mode, quality, optimise, smoothing, subsampling, predictor, pointTransform;
  char message[JMSG_LENGTH_MAX];
};

IJG_ENCODER* EncoderOf(j_compress_ptr cinfo) { return static_cast<IJG_ENCODER*>(cinfo->client_data); }

void InitDestination(j_compress_ptr cinfo) {
  IJG_ENCODER* self = EncoderOf(cinfo);
  self->ReleaseBlocks();
  uint8_t* block = self->AddBlock();
  cinfo->dest->next_output_byte = block;
  cinfo->dest->free_in_buffer = block ? LDJCompressIJG::kBlockSize : 0;
}

boolean EmptyOutputBuffer(j_compress_ptr cinfo) {
  uint8_t* block = EncoderOf(cinfo)->AddBlock();
  if (!block) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
  EncoderOf(cinfo)->SetBytesInLastBlock(0);
  cinfo->dest->next_output_byte = block;
  cinfo->dest->free_in_buffer = LDJCompressIJG::kBlockSize;
  return TRUE;
}

void TermDestination(j_compress_ptr cinfo) {
  EncoderOf(cinfo)->SetBytesInLastBlock(
      static_cast<uint32_t>(LDJCompressIJG::kBlockSize - cinfo->dest->free_in_buffer));
}

J_COLOR_SPACE InputColourSpace(int32_t interpretation) {
  switch (interpretation) {
    case 1:
    case 2:
      return JCS_GRAYSCALE;
    case 4:
    case 6:
      return JCS_RGB;
    case 7:
      return JCS_CMYK;
    case 8:
    case 9:
    case 10:
      return JCS_YCbCr;
    default:
      return JCS_UNKNOWN;
  }
}

void SetScan(jpeg_scan_info* scan, int count, int first, int Ss, int Se) {
  scan->comps_in_scan = count;
  for (int i = 0; i < count; ++i) scan->component_index[i] = first + i;
  scan->Ss = Ss;
  scan->Se = Se;
  scan->Ah = 0;
  scan->Al = 0;
}

// Spectral selection: DC of all components first, then AC bands per component.
void SetSpectralSelectionScript(j_compress_ptr cinfo) {
  const int n = cinfo->num_components;
  const bool ycc = n == 3 && cinfo->jpeg_color_space == JCS_YCbCr;
  const int count = ycc ? 7 : 1 + 2 * n;
  jpeg_scan_info* scans = static_cast<jpeg_scan_info*>(
      (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE, count * sizeof(jpeg_scan_info)));
  if (ycc) {
    SetScan(&scans[0], 3, 0, 0, 0);
    SetScan(&scans[1], 1, 0, 1, 2);
    SetScan(&scans[2], 1, 0, 3, 5);
    SetScan(&scans[3], 1, 1, 1, 63);
    SetScan(&scans[4], 1, 2, 1, 63);
    SetScan(&scans[5], 1, 0, 6, 9);
    SetScan(&scans[6], 1, 0, 10, 63);
  } else {
    // More than four components cannot share one scan; the library reports that.
    SetScan(&scans[0], n, 0, 0, 0);
    for (int c = 0; c < n; ++c) SetScan(&scans[1 + c], 1, c, 1, 5);
    for (int c = 0; c < n; ++c) SetScan(&scans[1 + n + c], 1, c, 6, 63);
  }
  cinfo->scan_info = scans;
  cinfo->num_scans = count;
}

void SetSamplingFactors(j_compress_ptr cinfo, int32_t subsampling) {
  for (int c = 0; c < cinfo->num_components && c < 10; ++c) {
    cinfo->comp_info[c].h_samp_factor = 1;
    cinfo->comp_info[c].v_samp_factor = 1;
  }
  if (cinfo->jpeg_color_space != JCS_YCbCr) return;
  jpeg_component_info& first = cinfo->comp_info[0];
  switch (subsampling) {
    case 0:
      break;
    case 1:
      first.h_samp_factor = 2;
      break;
    case 2:
      first.h_samp_factor = 2;
      first.v_samp_factor = 2;
      break;
    default:  // the library's default (2x2 after jpeg_set_colorspace)
      first.h_samp_factor = 2;
      first.v_samp_factor = 2;
      break;
  }
}

// Copies row r of the frame into the library's row; wide samples arrive as little-endian words
// and are held to the build's sample range, so no out-of-range value reaches the library's tables.
JSAMPROW InputRow(CompressRecord* r, JSAMPROW scratch, JDIMENSION row) {
  const size_t count = static_cast<size_t>(r->columns) * r->samples;
  const uint8_t* src = r->frame + static_cast<size_t>(row) * count * kBytesPerSample;
  if constexpr (kBytesPerSample == 1) {
    return const_cast<JSAMPROW>(reinterpret_cast<const JSAMPLE*>(src));
  } else {
    for (size_t i = 0; i < count; ++i)
      scratch[i] = static_cast<JSAMPLE>((src[2 * i] | (src[2 * i + 1] << 8)) & MAXJSAMPLE);
    return scratch;
  }
}

// Runs the whole compression. 1: done; 0: a library error, its text in r->message.
int RunCompress(CompressRecord* r) {
  j_compress_ptr cinfo = &r->cinfo;
  cinfo->err = &r->err.pub;
  if (setjmp(r->err.jump)) {
    (*cinfo->err->format_message)(reinterpret_cast<j_common_ptr>(cinfo), r->message);
    jpeg_destroy_compress(cinfo);
    return 0;
  }
  jpeg_create_compress(cinfo);
  cinfo->client_data = r->owner;
  r->dest.init_destination = InitDestination;
  r->dest.empty_output_buffer = EmptyOutputBuffer;
  r->dest.term_destination = TermDestination;
  cinfo->dest = &r->dest;

  cinfo->image_width = r->columns;
  cinfo->image_height = r->rows;
  cinfo->input_components = r->samples;
  cinfo->in_color_space = InputColourSpace(r->interpretation);
  jpeg_set_defaults(cinfo);
  if (r->conversion != 0) jpeg_set_colorspace(cinfo, cinfo->in_color_space);
  cinfo->optimize_coding = r->optimise ? TRUE : FALSE;

  switch (r->mode) {
    case kJpegModeBaseline:
    case kJpegModeExtended:
      jpeg_set_quality(cinfo, r->quality, FALSE);
      break;
    case kJpegModeSpectralSelection:
      jpeg_set_quality(cinfo, r->quality, FALSE);
      SetSpectralSelectionScript(cinfo);
      break;
    case kJpegModeProgressive:
      jpeg_set_quality(cinfo, r->quality, FALSE);
      jpeg_simple_progression(cinfo);
      break;
    case kJpegModeLossless:
      if (cinfo->num_components > MAX_COMPS_IN_SCAN)
        ERREXIT2(cinfo, JERR_COMPONENT_COUNT, cinfo->num_components, MAX_COMPS_IN_SCAN);
      // One scan over all components in order; no colour transform.
      jpeg_simple_lossless(cinfo, r->predictor, r->pointTransform);
      jpeg_set_colorspace(cinfo, cinfo->in_color_space);
      break;
    default:
      break;
  }
  cinfo->smoothing_factor = r->smoothing;
  SetSamplingFactors(cinfo, r->subsampling);

  jpeg_start_compress(cinfo, TRUE);
  JSAMPROW scratch = nullptr;
  if (kBytesPerSample > 1)
    scratch = (*cinfo->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE,
                                          static_cast<JDIMENSION>(r->columns) * r->samples, 1)[0];
  while (cinfo->next_scanline < cinfo->image_height) {
    JSAMPROW row = InputRow(r, scratch, cinfo->next_scanline);
    jpeg_write_scanlines(cinfo, &row, 1);
  }
  jpeg_finish_compress(cinfo);
  jpeg_destroy_compress(cinfo);
  return 1;
}

void EmitEncoderMessage(void* owner, j_common_ptr cinfo) noexcept {
  static_cast<IJG_ENCODER*>(owner)->EmitMessage(cinfo);
}

// ---------------------------------------------------------------------------------------------
// Decoder

// Source manager over the one buffer handed to Decode; running out of data is a suspension.
struct SourceRecord {
  jpeg_source_mgr pub;  // first: the library sees only this part
  uint32_t pendingSkip;
  const JOCTET* waiting;
  uint32_t waitingLength;
};

struct DecompressRecord {
  jpeg_decompress_struct cinfo;
  ErrorRecord err;
  SourceRecord src;
  IJG_DECODER* owner;
  char message[JMSG_LENGTH_MAX];
};

void InitSource(j_decompress_ptr) {}
void TermSource(j_decompress_ptr) {}

boolean FillInputBuffer(j_decompress_ptr cinfo) {
  SourceRecord* src = reinterpret_cast<SourceRecord*>(cinfo->src);
  if (!src->waiting) return FALSE;
  const JOCTET* data = src->waiting;
  uint32_t length = src->waitingLength;
  src->waiting = nullptr;
  src->waitingLength = 0;
  if (src->pendingSkip >= length) {
    src->pendingSkip -= length;
    return FALSE;
  }
  data += src->pendingSkip;
  length -= src->pendingSkip;
  src->pendingSkip = 0;
  src->pub.next_input_byte = data;
  src->pub.bytes_in_buffer = length;
  return TRUE;
}

void SkipInputData(j_decompress_ptr cinfo, long count) {
  SourceRecord* src = reinterpret_cast<SourceRecord*>(cinfo->src);
  if (count <= 0) return;
  const size_t n = static_cast<size_t>(count);
  if (n > src->pub.bytes_in_buffer) {
    const size_t rest = n - src->pub.bytes_in_buffer;
    src->pendingSkip = rest > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(rest);
    src->pub.next_input_byte += src->pub.bytes_in_buffer;
    src->pub.bytes_in_buffer = 0;
  } else {
    src->pub.next_input_byte += n;
    src->pub.bytes_in_buffer -= n;
  }
}

void EmitDecoderMessage(void* owner, j_common_ptr) noexcept { static_cast<IJG_DECODER*>(owner)->EmitMessage(); }

// Creates the decompressor. 1: done; 0: a library error, its text in r->message.
int RunCreateDecompress(DecompressRecord* r) {
  j_decompress_ptr cinfo = &r->cinfo;
  InstallErrorManager(&r->err, r->owner, EmitDecoderMessage);
  cinfo->err = &r->err.pub;
  if (setjmp(r->err.jump)) {
    (*cinfo->err->format_message)(reinterpret_cast<j_common_ptr>(cinfo), r->message);
    jpeg_destroy_decompress(cinfo);
    return 0;
  }
  jpeg_create_decompress(cinfo);
  cinfo->client_data = r->owner;
  r->src.pub.init_source = InitSource;
  r->src.pub.fill_input_buffer = FillInputBuffer;
  r->src.pub.skip_input_data = SkipInputData;
  r->src.pub.resync_to_restart = jpeg_resync_to_restart;
  r->src.pub.term_source = TermSource;
  r->src.pub.bytes_in_buffer = 0;
  r->src.pub.next_input_byte = nullptr;
  cinfo->src = &r->src.pub;
  return 1;
}

enum DecodeResult { kDecoded, kSuspended, kLibraryError, kFrameTooSmall };

// Chooses the output colour handling after the header (see LDJDecompressIJG::conversion_).
int32_t SetUpColour(j_decompress_ptr cinfo, int32_t conversion, bool isYBR) {
  const bool convert = (conversion == 0 && isYBR) || (conversion == 1 && cinfo->process != JPROC_LOSSLESS) ||
                       conversion == 2;
  if (convert) {
    switch (cinfo->out_color_space) {
      case JCS_GRAYSCALE:
        return kPhotometricMonochrome2;
      case JCS_RGB:
        cinfo->jpeg_color_space = JCS_YCbCr;
        return kPhotometricRGB;
      case JCS_YCbCr:
        cinfo->jpeg_color_space = JCS_YCbCr;
        cinfo->out_color_space = JCS_RGB;
        return kPhotometricRGB;
      default:
        return kPhotometricUnknown;
    }
  }
  int32_t model = kPhotometricUnknown;
  switch (cinfo->jpeg_color_space) {
    case JCS_GRAYSCALE:
      model = kPhotometricMonochrome2;
      break;
    case JCS_RGB:
      model = kPhotometricRGB;
      break;
    case JCS_YCbCr:
      model = kPhotometricYBRFull;
      break;
    default:
      break;
  }
  cinfo->jpeg_color_space = JCS_UNKNOWN;
  cinfo->out_color_space = JCS_UNKNOWN;
  return model;
}

void StoreRow(const JSAMPLE* row, size_t count, uint8_t* out) {
  if constexpr (kBytesPerSample == 1) {
    std::memcpy(out, row, count);
  } else {
    for (size_t i = 0; i < count; ++i) {
      const unsigned v = static_cast<unsigned>(row[i]) & 0xFFFFu;
      out[2 * i] = static_cast<uint8_t>(v);
      out[2 * i + 1] = static_cast<uint8_t>(v >> 8);
    }
  }
}

struct DecodeJob {
  const uint8_t* stream;
  uint32_t length;
  uint8_t* frame;
  uint32_t frameSize;
  int32_t conversion;
  bool isYBR;
  // In and out: progress kept by the decoder object.
  int32_t stage;
  JSAMPROW row;
  int32_t colourModel;
};

// Runs (or continues) one decode. On kLibraryError the text is in r->message and the
// decompressor is destroyed.
DecodeResult RunDecode(DecompressRecord* r, DecodeJob* job) {
  j_decompress_ptr cinfo = &r->cinfo;
  if (setjmp(r->err.jump)) {
    (*cinfo->err->format_message)(reinterpret_cast<j_common_ptr>(cinfo), r->message);
    jpeg_destroy_decompress(cinfo);
    return kLibraryError;
  }
  r->src.waiting = job->stream;
  r->src.waitingLength = job->length;

  if (job->stage < LDJDecompressIJG::kStarting) {
    if (jpeg_read_header(cinfo, TRUE) == JPEG_SUSPENDED) {
      job->stage = LDJDecompressIJG::kInHeader;
      return kSuspended;
    }
    job->colourModel = SetUpColour(cinfo, job->conversion, job->isYBR);
  }
  if (job->stage < LDJDecompressIJG::kReadingRows) {
    if (!jpeg_start_decompress(cinfo)) {
      job->stage = LDJDecompressIJG::kStarting;
      return kSuspended;
    }
    job->row = (*cinfo->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE,
                                           cinfo->output_width * cinfo->output_components, 1)[0];
    job->stage = LDJDecompressIJG::kReadingRows;
  }
  const size_t rowSamples = static_cast<size_t>(cinfo->output_width) * cinfo->output_components;
  const uint64_t rowBytes = static_cast<uint64_t>(rowSamples) * kBytesPerSample;
  if (job->frameSize < rowBytes * cinfo->output_height) return kFrameTooSmall;
  while (cinfo->output_scanline < cinfo->output_height) {
    const JDIMENSION k = cinfo->output_scanline;
    if (jpeg_read_scanlines(cinfo, &job->row, 1) != 1) {
      job->stage = LDJDecompressIJG::kReadingRows;
      return kSuspended;
    }
    StoreRow(job->row, rowSamples, job->frame + k * rowBytes);
  }
  if (!jpeg_finish_decompress(cinfo)) {
    job->stage = LDJDecompressIJG::kFinishing;
    return kSuspended;
  }
  job->stage = LDJDecompressIJG::kFresh;
  return kDecoded;
}

}  // namespace IJG_NS

// ---------------------------------------------------------------------------------------------
// Public classes

bool IJG_ENCODER::Encode(uint16_t columns, uint16_t rows, int32_t interpretation, uint16_t samples,
                         const IJG_SAMPLE_TYPE* frame, uint8_t*& output, uint32_t& length) {
  using namespace IJG_NS;
  if (!frame) return false;
  try {
    std::unique_ptr<CompressRecord> r(new CompressRecord{});
    InstallErrorManager(&r->err, this, EmitEncoderMessage);
    r->owner = this;
    r->columns = columns;
    r->rows = rows;
    r->interpretation = interpretation;
    r->samples = samples;
    r->frame = reinterpret_cast<const uint8_t*>(frame);
    r->conversion = conversion_;
    r->mode = mode_;
    r->quality = quality_;
    r->optimise = optimise_;
    r->smoothing = smoothing_;
    r->subsampling = subsampling_;
    r->predictor = predictor_;
    r->pointTransform = pointTransform_;
    if (!RunCompress(r.get())) {
      Log(2, IJG_ENCODER_TAG, WideString(r->message));
      return false;
    }
    return TakeOutput(IJG_ENCODER_TAG, output, length);
  }
  LOG_CATCH_ALL(IJG_ENCODER_TAG)
  ReleaseBlocks();
  return false;
}

void IJG_ENCODER::EmitMessage(void* compressionRecord) {
  IJG_NS::LogLibraryMessage(static_cast<IJG_NS::j_common_ptr>(compressionRecord), IJG_ENCODER_TAG);
}

IJG_DECODER::~IJG_DECODER() { Release(); }

void IJG_DECODER::Release() noexcept {
  auto* r = static_cast<IJG_NS::DecompressRecord*>(decompressor_);
  if (r) {
    IJG_NS::jpeg_destroy_decompress(&r->cinfo);
    delete r;
  }
  decompressor_ = nullptr;
  rowBuffer_ = nullptr;
}

bool IJG_DECODER::Init() {
  using namespace IJG_NS;
  stage_ = kFresh;
  colourModel_ = 0;
  Release();
  DecompressRecord* r = new (std::nothrow) DecompressRecord{};
  if (!r) return false;
  r->owner = this;
  decompressor_ = r;  // so the library's messages reach EmitMessage while it is created
  if (!RunCreateDecompress(r)) {
    Log(2, IJG_DECODER_TAG, WideString(r->message));
    delete r;
    decompressor_ = nullptr;
    return false;
  }
  return true;
}

bool IJG_DECODER::Decode(const uint8_t* stream, uint32_t length, uint8_t* frame, uint32_t frameSize) {
  using namespace IJG_NS;
  auto* r = static_cast<DecompressRecord*>(decompressor_);
  if (!r || !stream || !frame) return false;
  DecodeJob job{stream, length, frame, frameSize, conversion_, isYBR_ != 0, stage_, static_cast<JSAMPROW>(rowBuffer_),
                colourModel_};
  const DecodeResult result = RunDecode(r, &job);
  stage_ = job.stage;
  rowBuffer_ = job.row;
  colourModel_ = job.colourModel;
  switch (result) {
    case kDecoded:
      return true;
    case kFrameTooSmall:
      return false;
    case kSuspended:
      Log(2, IJG_DECODER_TAG, u"IJG codec suspension return");
      return false;
    case kLibraryError:
      Log(2, IJG_DECODER_TAG, WideString(r->message));
      delete r;  // the library record was destroyed by RunDecode
      decompressor_ = nullptr;
      rowBuffer_ = nullptr;
      return false;
  }
  return false;
}

void IJG_DECODER::EmitMessage() {
  auto* r = static_cast<IJG_NS::DecompressRecord*>(decompressor_);
  if (r) IJG_NS::LogLibraryMessage(reinterpret_cast<IJG_NS::j_common_ptr>(&r->cinfo), IJG_DECODER_TAG);
}
