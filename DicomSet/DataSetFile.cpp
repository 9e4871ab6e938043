// The file form of a data set: reading DICOM files and bare data sets (with the heuristics for
// missing or odd meta groups), and writing DICOM files with their exact header.
#include <cstring>
#include <optional>
#include <stdexcept>

#include "DicomSet/Buffer.h"
#include "DicomSet/DataSet.h"
#include "DicomSet/Decoder.h"
#include "DicomSet/Element.h"
#include "DicomSet/Encoder.h"
#include "DicomSet/ReadSettings.h"
#include "DicomSet/UIDs.h"
#include "Deflate.h"
#include "ElementsFit.h"
#include "ElementStore.h"
#include "SysUtils/AtomicFile.h"
#include "SysUtils/FileStream.h"
#include "SysUtils/Log.h"
#include "SysUtils/MemoryStream.h"
#include "SysUtils/QuoteStream.h"

namespace dicom {
namespace {

constexpr uint32_t kGroupLengthTag = 0x00020000;
constexpr uint32_t kMaxSourceSize = 0xFFFFFFFFu;
// The first read of a header: most objects' elements before their pixel data fit in it.
constexpr uint64_t kFirstHeaderRead = 64 * 1024;
// Meta elements tried when a file has no group length to say where its meta group ends.
constexpr int kMetaElementsWithoutLength = 10;

[[noreturn]] void Fail(const char* text) { throw std::runtime_error(text); }

// A window over the source's memory from its position to its end.
Buffer WindowAt(LMemoryStream& source, uint32_t size, uint32_t byteOrder) {
  const auto position = static_cast<uint32_t>(source.GetPosition());
  const auto total = static_cast<uint32_t>(source.GetSize());
  return Buffer(source.Memory(), position, total, std::min(size, total - position), byteOrder);
}

Buffer WindowAt(LMemoryStream& source, uint32_t byteOrder) { return WindowAt(source, kMaxSourceSize, byteOrder); }

void Advance(LStream& s, uint32_t n) { s.SetPosition(s.GetPosition() + n); }

}  // namespace

DataSet::DataSet(LStream* s) {
  Init();
  if (s && s->StreamType() == kMemoryStreamType && dynamic_cast<LMemoryStream*>(s)) {
    source_ = s;
    source_->SetPosition(0);
  } else if (s) {
    auto copy = std::make_unique<LMemoryStream>(8192);
    copy->LoadFromStream(*s);
    source_ = copy.release();
    ownsSource_ = true;
  }
  store_->SetBase(SourceMemory());
  try {
    Parse();
  } catch (...) {
    // No destructor runs for a constructor that throws: release what the set made.
    store_->Discard();
    if (ownsSource_) delete source_;
    source_ = nullptr;
    throw;
  }
}

DataSet::DataSet(const WideString& path) {
  Init();
  if (path.TrimRight().IsEmpty()) Fail("File name is empty.");
  source_ = new LMemoryStream(8192);
  ownsSource_ = true;
  try {
    static_cast<LMemoryStream*>(source_)->LoadFromFile(path);
    store_->SetBase(SourceMemory());
    Parse();
  } catch (const std::exception& e) {
    store_->Discard();
    delete source_;
    source_ = nullptr;
    ownsSource_ = false;
    throw std::runtime_error(e.what());
  }
}

DataSet::DataSet(std::unique_ptr<LMemoryStream> source, uint32_t stopTag) {
  Init();
  stopTag_ = stopTag;
  source_ = source.release();
  ownsSource_ = true;
  try {
    store_->SetBase(SourceMemory());
    Parse();
  } catch (...) {
    store_->Discard();
    delete source_;
    source_ = nullptr;
    throw;
  }
}

std::unique_ptr<DataSet> DataSet::ReadBefore(const WideString& path, uint32_t tag) {
  if (path.TrimRight().IsEmpty()) Fail("File name is empty.");
  LFileStream file(path, CFile::modeRead | CFile::shareDenyNone);
  return ReadBefore(file, tag);
}

std::unique_ptr<DataSet> DataSet::ReadBefore(LStream& file, uint32_t tag) {
  const uint64_t size = std::min<uint64_t>(file.GetSize(), kMaxSourceSize);
  // Headers are a few KB; one with long private or sequence elements takes a few more reads.
  for (uint64_t want = kFirstHeaderRead;; want *= 4) {
    const uint64_t take = std::min(want, size);
    auto prefix = std::make_unique<LMemoryStream>(8192);
    prefix->SetSize(take);
    file.SetPosition(0);
    if (stream_util::ReadAll(file, prefix->Memory(), take) != take) Fail("DicomSet:Couldn't read the file.");
    // A prefix cut inside the header reads as an error, or as a body that ends before the tag.
    std::unique_ptr<DataSet> set;
    try {
      set.reset(new DataSet(std::move(prefix), tag));
    } catch (const std::exception&) {
      if (take == size) throw;
      continue;
    }
    if (take == size || (set->errorText_.IsEmpty() && set->stoppedAtTag_)) {
      set->CheckTheRest(file);
      return set;
    }
  }
}

void DataSet::CheckTheRest(LStream& file) {
  LTransferSyntax* syntax = GetTransferSyntax();
  if (!stoppedAtTag_ || !errorText_.IsEmpty() || !syntax || syntax->IsDeflated()) return;
  if (!ElementsFit(file, stopOffset_, syntax->IsExplicitVR(), byteOrder_ == kBigEndian))
    errorText_ = WideString("DataSet::Parse error:") + WideString(AnsiString(kBufferOverrun));
}

void DataSet::DecodeBody(Buffer& window, const AnsiString& syntaxUid) {
  if (stopTag_ == 0) {
    Decoder::DecodeDataSet(window, store_->Records(), syntaxUid);
    return;
  }
  stoppedAtTag_ = Decoder::DecodeDataSetBefore(window, store_->Records(), syntaxUid, stopTag_);
  stopOffset_ = uint64_t{window.GetOffset()} + window.GetPosition();
}

void DataSet::DecodeOneAt(const AnsiString& syntaxUid) {
  auto& source = static_cast<LMemoryStream&>(*source_);
  Buffer window = WindowAt(source, kLittleEndian);
  Decoder::DecodeOne(window, store_->Records(), syntaxUid);
  Advance(source, window.GetPosition());
}

bool DataSet::ReadFileHeader(LStream* s) {
  if (!s) Fail("DicomSet:Input stream not open.");
  if (s->GetSize() == 0) Fail("DicomSet:Couldn't find beginning of stream.");
  auto* memory = dynamic_cast<LMemoryStream*>(s);
  if (!memory || s != source_) Fail("DicomSet:Input stream not open.");
  // Offsets into the bytes are 32-bit numbers in DICOM and in the records.
  if (s->GetSize() > kMaxSourceSize) Fail("DicomSet:Stream too large.");
  uint8_t preamble[128];
  if (s->Read(preamble, sizeof preamble) == 0) Fail("DicomSet:Couldn't read preamble.");
  char prefix[4] = {};
  const uint32_t got = s->Read(prefix, sizeof prefix);
  if (got == 0) Fail("DicomSet:Couldn't read prefix.");
  RecordMap& records = store_->Records();
  AnsiString tsMeta = uid::ExplicitVRLittleEndian;

  if (got == 4 && std::memcmp(prefix, "DICM", 4) == 0) {
    Buffer first = WindowAt(*memory, kLittleEndian);
    Decoder::DecodeOne(first, records, tsMeta);
    if (!records.empty() && records.begin()->tag == kGroupLengthTag) {
      if (records.begin()->vr == vr::UL) {
        Advance(*s, first.GetPosition());
      } else {
        // The meta group was written in implicit VR.
        store_->Discard();
        tsMeta = uid::ImplicitVRLittleEndian;
        DecodeOneAt(tsMeta);
      }
      const uint32_t groupLength = FindElement(kGroupLengthTag)->GetValue().ToUInt();
      Buffer window = WindowAt(*memory, groupLength, kLittleEndian);
      Decoder::DecodeAll(window, records, tsMeta);
      Advance(*s, groupLength);
      const uint64_t position = s->GetPosition();
      bodyView_ = std::make_unique<LQuoteStream>(memory->Memory() + position, s->GetSize() - position, false);
      const AnsiString syntax = FindElement(kTransferSyntaxTag)->GetValue().ToAnsiString();
      if (!syntax.Contains("1.2.840.10008.")) GetElement(kTransferSyntaxTag)->SetValue(LVariant(tsMeta));
      return true;
    }
    store_->Discard();
  } else {
    s->SetPosition(0);
  }

  // No group length, or no meta header at all.
  try {
    DecodeOneAt(tsMeta);
    if (!FindElement(kTransferSyntaxTag)->IsEmpty()) return ReadRestOfMetaGroup(tsMeta);
    if (!records.empty() && (records.begin()->tag >> 16) == 0x0008) {
      // A bare data set: read as Implicit VR Little Endian from its first byte.
      store_->Discard();
      AddElement(kTransferSyntaxTag)->SetValue(LVariant(uid::ImplicitVRLittleEndian));
      s->SetPosition(0);
      return false;
    }
    for (int i = 0; i < kMetaElementsWithoutLength && FindElement(kTransferSyntaxTag)->IsEmpty(); ++i) DecodeOneAt(tsMeta);
    return ReadRestOfMetaGroup(tsMeta);
  } catch (const std::exception&) {
    // Not explicit VR after all: look for the syntax element in implicit VR from the start.
    s->SetPosition(0);
    for (int i = 0; i < kMetaElementsWithoutLength && FindElement(kTransferSyntaxTag)->IsEmpty(); ++i)
      DecodeOneAt(uid::ImplicitVRLittleEndian);
    return true;
  }
}

bool DataSet::ReadRestOfMetaGroup(const AnsiString& tsMeta) {
  // Meta elements after (0002,0010) are still in the meta group's syntax, not the body's.
  auto& source = static_cast<LMemoryStream&>(*source_);
  while (source.GetSize() - source.GetPosition() >= 2) {
    const uint8_t* next = source.Memory() + source.GetPosition();
    if ((next[0] | next[1] << 8) != 0x0002) break;
    DecodeOneAt(tsMeta);
  }
  return true;
}

void DataSet::ReadAsExplicit() {
  // What an implicit-VR attempt decoded before it failed is garbage: start from nothing.
  store_->Discard();
  GetElement(kTransferSyntaxTag)->SetValue(LVariant(uid::ExplicitVRLittleEndian));
  source_->SetPosition(0);
  byteOrder_ = kLittleEndian;
  Buffer window = WindowAt(static_cast<LMemoryStream&>(*source_), kLittleEndian);
  DecodeBody(window, uid::ExplicitVRLittleEndian);
}

void DataSet::InflateBody() {
  auto& old = static_cast<LMemoryStream&>(*source_);
  const uint64_t bodyStart = old.GetPosition();
  auto inflated = std::make_unique<LMemoryStream>(8192);
  inflated->WriteBuffer(old.Memory(), static_cast<uint32_t>(bodyStart));
  const uint64_t limit = std::min(LDicomReadSettings::Instance().MaxInflatedSize(), kMaxSourceSize - bodyStart);
  InflateAppend(old.Memory() + bodyStart, old.GetSize() - bodyStart, *inflated, limit);
  inflated->SetPosition(bodyStart);
  // The header's records keep their offsets: the bytes before the body are copied as they are.
  store_->Proxy()->Detach();
  bodyView_.reset();
  if (ownsSource_) delete source_;
  source_ = inflated.release();
  ownsSource_ = true;
  store_->SetBase(SourceMemory());
}

void DataSet::Parse() {
  bool headerRead = ReadFileHeader(source_);
  AnsiString syntax = FindElement(kTransferSyntaxTag)->GetValue().ToAnsiString();
  if (syntax.IsEmpty()) {
    store_->Discard();
    headerRead = false;
  }
  try {
    const TS ts(syntax);
    byteOrder_ = ts.IsBigEndian() ? kBigEndian : kLittleEndian;
    if (ts.IsDeflated()) InflateBody();
    Buffer window = WindowAt(static_cast<LMemoryStream&>(*source_), static_cast<uint32_t>(byteOrder_));
    DecodeBody(window, syntax);
  } catch (const std::exception& e) {
    if (headerRead) {
      LoadCharacterSets();
      errorText_ = WideString("DataSet::Parse error:") + WideString(AnsiString(e.what()));
      LogException(e, __FILE__, __LINE__);
      return;
    }
    try {
      ReadAsExplicit();
    } catch (const std::exception& e1) {
      LoadCharacterSets();
      errorText_ = WideString("DataSet::Parse1 error:") + WideString(AnsiString(e1.what()));
      LogException(e1, __FILE__, __LINE__);
      return;
    } catch (...) {
      LoadCharacterSets();
      errorText_ = u"DataSet::Parse1 An unknown exception error!";
      Log(2, u"Decoder", u"An unknown exception error!");
      return;
    }
  } catch (...) {
    throw std::runtime_error("Some unknown abnormal error!");
  }
  LoadCharacterSets();
}

FileMetaInfo* DataSet::GetMetaInfo() {
  if (!metaInfo_) metaInfo_ = std::make_unique<FileMetaInfo>();
  auto text = [this](uint32_t tag) { return FindElement(tag)->GetValue().ToAnsiString(); };
  FileMetaInfo& m = *metaInfo_;
  m.mediaStorageSOPClassUID = text(0x00020002);
  if (m.mediaStorageSOPClassUID.IsEmpty()) m.mediaStorageSOPClassUID = text(0x00080016);
  m.mediaStorageSOPInstanceUID = text(0x00020003);
  if (m.mediaStorageSOPInstanceUID.IsEmpty()) m.mediaStorageSOPInstanceUID = text(0x00080018);
  m.transferSyntaxUID = text(kTransferSyntaxTag);
  m.implementationClassUID = text(0x00020012);
  m.implementationVersionName = text(0x00020013);
  m.sourceApplicationEntityTitle = text(0x00020016);
  m.privateInformationCreatorUID = text(0x00020100);
  // An OB value has no text form: its bytes are taken as they are.
  LDicomElement* info = FindElement(0x00020102);
  const uint8_t* bytes = info->GetData();
  m.privateInformation.assign(bytes ? reinterpret_cast<const char*>(bytes) : "", bytes ? info->GetDataLength() : 0);
  return metaInfo_.get();
}

bool DataSet::BodyIsDeflated() { return GetMetaInfo()->transferSyntaxUID == uid::DeflatedExplicitVRLittleEndian; }

void DataSet::EncodeBody(LStream* out, const AnsiString& syntaxUid, LMemoryStream* header) {
  store_->AlignByteOrder(TS(syntaxUid).IsBigEndian() ? kBigEndian : kLittleEndian);
  // Encoding stores offsets counted from wherever the body lands (the start of a bare body, or
  // inside the inflated form): they are file offsets again only after the next offset request.
  offsetsReady_ = false;
  Encoder encoder(store_->Records(), source_, syntaxUid, store_->CharacterSets());
  if (syntaxUid != uid::DeflatedExplicitVRLittleEndian) {
    if (header)
      encoder.Write(out, static_cast<const uint8_t*>(header->Memory()), static_cast<uint32_t>(header->GetSize()));
    else
      encoder.Write(out);
    return;
  }
  if (header) {
    out->Seek(0, 2);
    out->WriteBuffer(header->Memory(), static_cast<uint32_t>(header->GetSize()));
  }
  LMemoryStream plain(8192);
  encoder.Write(&plain);
  out->Seek(0, 2);
  DeflateAppend(plain.Memory(), plain.GetSize(), *out);
}

LStream* DataSet::GetDataStream() {
  if (!modified_ && !BodyIsDeflated()) {
    if (bodyView_) return bodyView_.get();
    RecordMap& records = store_->Records();
    uint64_t start = 0;
    bool body = false;
    for (ValueRecord& record : records) {
      if ((record.tag >> 16) != 0x0002) {
        body = true;
        break;
      }
      start = uint64_t{record.sourceOffset} + record.length;
    }
    uint8_t* memory = SourceMemory();
    const uint64_t size = source_ ? source_->GetSize() : 0;
    if (!body || !memory || start > size)
      bodyView_ = std::make_unique<LQuoteStream>(nullptr, 0, false);
    else
      bodyView_ = std::make_unique<LQuoteStream>(memory + start, size - start, false);
    return bodyView_.get();
  }
  if (encodedBody_) return encodedBody_.get();
  const AnsiString syntax = GetMetaInfo()->transferSyntaxUID;
  const TS checked(syntax);
  auto body = std::make_unique<LMemoryStream>(8192);
  EncodeBody(body.get(), syntax);
  body->SetPosition(0);
  encodedBody_ = std::move(body);
  return encodedBody_.get();
}

uint32_t DataSet::GetFileLength() {
  if (!modified_ && !BodyIsDeflated()) return static_cast<uint32_t>(source_ ? source_->GetSize() : 0);
  const uint64_t length = uint64_t{GetMetaInfo()->GetTotalLength()} + GetDataStream()->GetSize();
  if (length > 0xFFFFFFFFu) throw std::length_error(kEncodedTooLarge);
  return static_cast<uint32_t>(length);
}

void DataSet::SaveToStream(LStream* s) {
  if (!s) return;
  LoadCharacterSets();
  const uint64_t position = s->GetPosition();
  FileMetaInfo* meta = GetMetaInfo();
  const AnsiString syntax = meta->transferSyntaxUID;
  const TS checked(syntax);
  const uint32_t bodyStart = meta->GetTotalLength();
  // An empty file gets the header in the body's first write: one write for a small object.
  std::optional<LMemoryStream> header;
  if (s->StreamType() != kMemoryStreamType && s->GetSize() == 0) {
    header.emplace(8192);
    header->SetSize(bodyStart);
    meta->WriteTo(&*header);
  } else {
    meta->Write(s);
  }
  KeepDirectoryOffsets(bodyStart, syntax);
  EncodeBody(s, syntax, header ? &*header : nullptr);
  s->SetPosition(position);
}

void DataSet::SaveToFile(const WideString& path) {
  // Written through to a temporary file beside the target: the encoded file is never held in
  // memory beside the set, and a failed save leaves the old file as it was.
  LAtomicFile file(path);
  SaveToStream(&file.Stream());
  file.Commit();
}

}  // namespace dicom
