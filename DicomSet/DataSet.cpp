// The data set as a container: lookups, editing, change tracking, offsets, character sets and
// the dump. Reading and writing the file form are in DataSetFile.cpp.
#include "DicomSet/DataSet.h"


#include "DicomSet/DataDictionary.h"
#include "DicomSet/Element.h"
#include "DicomSet/Encoder.h"
#include "DicomSet/VR.h"
#include "ElementDump.h"
#include "ElementStore.h"
#include "SysUtils/Log.h"
#include "SysUtils/MappedFileStream.h"
#include "SysUtils/MemoryStream.h"

namespace dicom {

DataSet::DataSet() { Init(); }

// The constructors start here, so a set without a source is a valid state: source_ is null and
// nothing is owned until a constructor says otherwise.
void DataSet::Init() {
  store_ = std::make_unique<ElementStore>(this);
  source_ = nullptr;
  byteOrder_ = kLittleEndian;
  offsetsReady_ = ownsSource_ = modified_ = false;
}

DataSet::~DataSet() {
  ReleasePixelStream();
  ReleaseFragments();
  transferSyntax_.reset();
  metaInfo_.reset();
  encodedBody_.reset();
  bodyView_.reset();
  // The records go before the source their offsets point into.
  store_.reset();
  // A memory stream handed in by pointer is used in place and stays the caller's; only a source
  // the set made or took over is deleted.
  if (ownsSource_) delete source_;
}

// Null when there is no source or it has no memory form.
uint8_t* DataSet::SourceMemory() {
  auto* memory = dynamic_cast<LMemoryStream*>(source_);
  return memory ? memory->Memory() : nullptr;
}

// Does nothing unless the source is a mapped file.
void DataSet::ReleaseSourceBytes(const uint8_t* bytes, uint64_t count) {
  if (auto* mapped = dynamic_cast<LMappedFileStream*>(source_)) mapped->Release(bytes, count);
}

LDicomElement* DataSet::FindElement(uint32_t tag) { return store_->FindElement(tag); }
LDicomElement* DataSet::GetElement(uint32_t tag) { return store_->GetElement(tag, byteOrder_); }
LDicomElement* DataSet::AddElement(uint32_t tag) { return store_->AddElement(tag, byteOrder_); }
void DataSet::RemoveElement(uint32_t tag) { store_->RemoveElement(tag); }
LDicomElement* DataSet::GetElementAt(uint32_t index) { return store_->GetElementAt(index); }
uint32_t DataSet::GetCount() { return store_->GetCount(); }
LDicomElement* DataSet::FindElementDeep(uint32_t tag) { return store_->FindElementDeep(tag); }
void DataSet::LoadCharacterSets() { store_->LoadCharacterSets(); }

// Each call builds a new object and destroys the last one, so a pointer from an earlier call must
// not be kept.
LTransferSyntax* DataSet::GetTransferSyntax() {
  transferSyntax_.reset();
  const AnsiString uid = FindElement(0x00020010)->GetValue().ToAnsiString();
  transferSyntax_ = std::make_unique<TS>(uid);
  return transferSyntax_.get();
}

void DataSet::ReleaseFragments() {
  for (LStream* stream : fragmentStreams_) delete stream;
  fragmentStreams_.clear();
}

void DataSet::ReleasePixelStream() { decodedPixelStream_.reset(); }

// Drops what was derived from the old content, so pointers got earlier from GetMetaInfo or
// GetDataStream end with an edit. With modified_ set, GetDataStream encodes the records instead of
// showing the source bytes.
void DataSet::OnElementChanged(LDicomElement* /*element*/) {
  metaInfo_.reset();
  encodedBody_.reset();
  bodyView_.reset();
  modified_ = true;
  // The layout moved: the next offset request computes it again.
  offsetsReady_ = false;
}

void DataSet::OnOffsetsNeeded(LDicomElement* /*element*/) {
  if (offsetsReady_) return;
  Element* proxy = store_->Proxy();
  ValueRecord* attached = proxy->GetRecord();
  // Offsets are file offsets here, so the count starts after the meta header and not at 0.
  const uint32_t bodyStart = GetMetaInfo()->GetTotalLength();
  const AnsiString syntax = GetMetaInfo()->transferSyntaxUID;
  const TS checked(syntax);  // an unknown syntax has no layout to compute
  Encoder encoder(store_->Records(), source_, syntax, store_->CharacterSets());
  encoder.ComputeLength(bodyStart);
  offsetsReady_ = true;
  // The meta lookups moved the proxy: put it back on the record it was on.
  if (attached) proxy->Attach(store_->GetBase(), attached);
}

void DataSet::Dump() {
  const uint32_t n = GetCount();
  // Asked once before the loop, since each call looks up the syntax element and rebuilds the
  // object.
  const bool encapsulated = GetTransferSyntax()->IsEncapsulated();
  for (uint32_t i = 0; i < n; ++i) {
    LDicomElement* e = GetElementAt(i);
    const uint32_t tag = e->GetTag(), code = e->GetVR();
    const uint32_t group = tag >> 16;
    // Overlay groups repeat under one dictionary entry, so 0x60020010 is looked up as 0x60000010,
    // while the line still shows the real tag.
    const uint32_t nameTag = group >= 0x6000 && group <= 0x60FF ? (tag & 0xFF00FFFFu) : tag;
    WideString line = dump::Head(tag, GetTagName(nameTag), code);
    if (code == vr::OB || code == vr::OW || code == vr::UN) {
      // Encapsulated pixel data gets no length text; its children are listed below instead.
      if (!(tag == kPixelDataTag && encapsulated)) line += dump::BatesText(e->GetDataLength());
    } else if (code == vr::SQ) {
      // An undefined length is a marker and not a byte count, so it is printed as a word.
      line += e->GetDataLength() == kUndefinedLength ? WideString(u"<UNDEFINED_LENGTH>") : dump::BatesText(e->GetDataLength());
    } else {
      line += dump::ValueList(e, true);
    }
    Log(0, u"DataSet", line);
    if (e->GetChildCount() != 0) dump::Children(u"DataSet", u"   |", e);
  }
}

}  // namespace dicom
