// The association, release, reject and abort PDUs, and choosing a PDU class by type.
#include "DicomNet/PDUs.h"

#include <stdexcept>

#include "SysUtils/Log.h"
#include "WireText.h"

using dicomnet::EscapeForLog;
using dicomnet::LogLine;
using dicomnet::WriteU8;

void LPDUBase::EncodeHeader(dicom::Buffer& out) {
  WriteU8(out, GetType());
  WriteU8(out, 0);
  // The length field leaves out the six header bytes: an associate PDU without items is 74 bytes
  // long and announces 68.
  out.WriteU32(GetLength() - 6);
}

// The caller owns the result. Each constructor reads its fields from the body, which starts after
// the PDU header.
LPDUBase* DecodePDU(uint8_t type, dicom::Buffer& body) {
  switch (type) {
    case kPDUAssociateRQ: return new LPDUAssociateRQ(body);
    case kPDUAssociateAC: return new LPDUAssociateAC(body);
    case kPDUAssociateRJ: return new LPDUAssociateRJ(body);
    case kPDUPDataTF: return new LPDUPDataTF(body);
    case kPDUReleaseRQ: return new LPDUAReleaseRQ(body);
    case kPDUReleaseRP: return new LPDUAReleaseRP(body);
    case kPDUAbort: return new LPDUAAbort(body);
    default: return nullptr;
  }
}

void CheckPDUHeader(uint8_t type, uint32_t length, uint32_t maxPDataLength) {
  // A range test is enough because the PDU types are numbered without gaps from the associate
  // request to the abort.
  if (type < kPDUAssociateRQ || type > kPDUAbort)
    throw std::runtime_error(AnsiString().Format("Unknown PDU type 0x%02X", static_cast<unsigned>(type)));
  // The caller's limit applies to P-DATA only, and 0 means it sets none; the other cases fall
  // under kMaxAssociationPDULength.
  const uint32_t cap = type == kPDUPDataTF && maxPDataLength ? maxPDataLength : kMaxAssociationPDULength;
  if (length == 0 || length > cap)
    throw std::runtime_error(AnsiString().Format("PDU length %u of type 0x%02X is out of range (limit %u)", length,
                                                 static_cast<unsigned>(type), cap));
}

std::unique_ptr<LPDUBase> DecodePDUBody(uint8_t type, uint8_t* body, uint32_t length, uint32_t maxPDataLength) {
  // Checked before the window is built, because the length sets the bounds for decoding. PDU
  // fields are big-endian, whatever byte order the data sets inside use.
  CheckPDUHeader(type, length, maxPDataLength);
  dicom::Buffer window(body, 0, length, length, dicom::kBigEndian);
  return std::unique_ptr<LPDUBase>(DecodePDU(type, window));
}

namespace {

const char* ReceivedPrefix(uint8_t type) {
  return type == kPDUAssociateRQ ? "---> RECEIVED A-ASSOCIATE-RQ (" : "---> RECEIVED A-ASSOCIATE-AC (";
}

const char* SentPrefix(uint8_t type) {
  return type == kPDUAssociateRQ ? "<--- SENT A-ASSOCIATE-RQ (" : "<--- SENT A-ASSOCIATE-AC (";
}

// An AE title as its 16-byte field: cut or padded with spaces.
void WriteTitle(dicom::Buffer& out, const AnsiString& title) {
  // A four-character title gets twelve spaces, and one of twenty characters loses its last four.
  // The field must be exactly 16 bytes, or everything after it would shift.
  AnsiString field(title, title.size() < 16 ? title.size() : 16);
  field.resize(16, ' ');
  out.WriteString(field);
}

AnsiString ReadTitle(dicom::Buffer& in) {
  // The 16 spaces give the string the size of the field before it is filled.
  AnsiString title(std::string(16, ' '));
  in.ReadString(title);
  return title;
}

}  // namespace

LPDUAssociate::~LPDUAssociate() {
  // The PDU owns its items, so pointers handed out by FindByType and GetItem die with it.
  for (LItemBase* item : Items) delete item;
}

void LPDUAssociate::Decode(dicom::Buffer& in) {
  dicomnet::LogTimedHeader(1, u"PDU", ReceivedPrefix(GetType()));
  in.ReadU16(ProtocolVersion);
  in.Increment(2);
  CalledAETitle = ReadTitle(in);
  CallingAETitle = ReadTitle(in);
  // Skips the reserved block. Together with the version, two reserved bytes and both titles that
  // makes 68 fixed bytes, and the rest of the window is items.
  in.Increment(32);
  Dump();
  while (in.GetPosition() < in.GetSize()) AddItem(ReadItem(in));
}

uint32_t LPDUAssociate::GetLength() {
  // Six header bytes plus the 68 fixed ones: 2 for the version, 2 reserved, 16 for each title and
  // 32 reserved.
  uint32_t total = 74;
  for (LItemBase* item : Items) total += item->GetLength();
  return total;
}

void LPDUAssociate::Encode(dicom::Buffer& out) {
  dicomnet::LogTimedHeader(1, u"PDU", SentPrefix(GetType()));
  // The header already announces the total length, so the items must be complete before encoding
  // starts. The field order below has to match Decode.
  EncodeHeader(out);
  out.WriteU16(ProtocolVersion);
  out.WriteU16(0);
  WriteTitle(out, CalledAETitle);
  WriteTitle(out, CallingAETitle);
  const uint8_t reserved[32] = {};
  out.WriteBytes(reserved, sizeof reserved);
  Dump();
  for (LItemBase* item : Items) item->Encode(out);
}

void LPDUAssociate::AddItem(LItemBase* item) {
  // ReadItem returns null for an unknown type, so such items are left out here and decoding goes
  // on.
  if (item) Items.push_back(item);
}

LItemBase* LPDUAssociate::FindByType(uint8_t type) const {
  for (LItemBase* item : Items)
    if (LItemBase* found = item->FindByType(type)) return found;
  return nullptr;
}

LItemBase* LPDUAssociate::GetItem(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= Items.size()) return nullptr;
  return Items[index];
}

void LPDUAssociate::Dump() const {
  // Returns early so that no text is formatted when the level is off. The titles may come from the
  // peer, hence the escaping.
  if (!LogLevelEnabled(2)) return;
  LogLine(u"PDU", AnsiString().Format("Protocal Version: %u", static_cast<unsigned>(ProtocolVersion)));
  LogLine(u"PDU", "Called AE Title: " + EscapeForLog(CalledAETitle));
  LogLine(u"PDU", "Calling AE Title: " + EscapeForLog(CallingAETitle));
  LogLine(u"PDU", "----Variable items----");
}

// The base is built empty and not copied: copying Items would leave two PDUs deleting the same
// objects. The items are cloned instead, and the copy can outlive the original.
LPDUAssociateAC::LPDUAssociateAC(const LPDUAssociateAC& other) : LPDUAssociate() {
  ProtocolVersion = other.ProtocolVersion;
  CalledAETitle = other.CalledAETitle;
  CallingAETitle = other.CallingAETitle;
  for (LItemBase* item : other.Items) AddItem(CloneItem(item));
}

LPDUAssociateRJ::LPDUAssociateRJ(dicom::Buffer& in) {
  dicomnet::LogTimedHeader(1, u"PDU", "---> RECEIVED A-ASSOCIATE-RJ (");
  // The body is four bytes: one reserved, then result, source and reason.
  in.Increment(1);
  in.ReadU8(Result);
  in.ReadU8(Source);
  in.ReadU8(Reason);
  Dump();
}

void LPDUAssociateRJ::Encode(dicom::Buffer& out) {
  dicomnet::LogTimedHeader(1, u"PDU", "<--- SENT A-ASSOCIATE-RJ (");
  EncodeHeader(out);
  WriteU8(out, 0);
  WriteU8(out, Result);
  WriteU8(out, Source);
  WriteU8(out, Reason);
  Dump();
}

void LPDUAssociateRJ::Dump() const {
  if (!LogLevelEnabled(2)) return;
  LogLine(u"PDU", AnsiString().Format("Result:%u - (%s)", static_cast<unsigned>(Result), RejectResultText(Result)));
  LogLine(u"PDU", AnsiString().Format("Source:%u - (%s)", static_cast<unsigned>(Source), RejectSourceText(Source)));
  // The source goes along with the reason, since the same number means something else for each
  // source.
  LogLine(u"PDU", AnsiString().Format("Reason/Diag.:%u - (%s)", static_cast<unsigned>(Reason), RejectReasonText(Source, Reason)));
}

LPDUAReleaseRQ::LPDUAReleaseRQ(dicom::Buffer& in) {
  dicomnet::LogTimedHeader(1, u"PDU", "---> RECEIVED A-RELEASE-RQ (");
  // The four reserved bytes are the whole body, so there is nothing to keep; stepping over them
  // still makes a shorter body fail.
  in.Increment(4);
}

void LPDUAReleaseRQ::Encode(dicom::Buffer& out) {
  dicomnet::LogTimedHeader(1, u"PDU", "<-- SENT A-RELEASE-RQ (");
  EncodeHeader(out);
  out.WriteU32(0);
}

LPDUAReleaseRP::LPDUAReleaseRP(dicom::Buffer& in) {
  dicomnet::LogTimedHeader(1, u"PDU", "---> RECEIVED A-RELEASE-RP (");
  in.Increment(4);
}

void LPDUAReleaseRP::Encode(dicom::Buffer& out) {
  dicomnet::LogTimedHeader(1, u"PDU", "<--- SENT A-RELEASE-RP (");
  EncodeHeader(out);
  out.WriteU32(0);
}

LPDUAAbort::LPDUAAbort(dicom::Buffer& in) {
  dicomnet::LogTimedHeader(1, u"PDU", "---> RECEIVED A-ABORT-RQ (");
  // An abort has a second reserved byte where a rejection carries its result, so source and reason
  // sit at the same place in both.
  in.Increment(2);
  in.ReadU8(Source);
  in.ReadU8(Reason);
  Dump();
}

void LPDUAAbort::Encode(dicom::Buffer& out) {
  dicomnet::LogTimedHeader(1, u"PDU", "<--- SENT A-ABORT-RQ (");
  EncodeHeader(out);
  WriteU8(out, 0);
  WriteU8(out, 0);
  WriteU8(out, Source);
  WriteU8(out, Reason);
  Dump();
}

void LPDUAAbort::Dump() const {
  if (!LogLevelEnabled(2)) return;
  LogLine(u"PDU", AnsiString().Format("Source: %u - (%s)", static_cast<unsigned>(Source), AbortSourceText(Source)));
  LogLine(u"PDU", AnsiString().Format("Reason/Diag.,: %u - (%s)", static_cast<unsigned>(Reason), AbortReasonText(Reason)));
}
