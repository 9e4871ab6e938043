// Presentation-context items: the proposal, the answer and the acceptance rule.
#include <algorithm>

#include "DicomNet/AssociationItems.h"
#include "DicomNet/DcmPresContexts.h"
#include "SysUtils/Log.h"
#include "WireText.h"

using dicomnet::LogLine;
using dicomnet::UIDWithName;
using dicomnet::WriteU8;

// An unknown code gives an empty text, never null, so Dump can format it and prints empty
// brackets.
const char* PresContextResultText(uint8_t result) {
  switch (result) {
    case kPresContextAccepted: return "acceptance";
    case kPresContextUserRejection: return "user-rejection";
    case kPresContextNoReason: return "no-reason (provider rejection)";
    case kPresContextAbstractSyntaxNotSupported: return "abstract-syntax-not-supported (provider rejection)";
    case kPresContextTransferSyntaxesNotSupported: return "transfer-syntaxes-not-supported (provider rejection)";
    default: return "";
  }
}

// Decodes from just behind the item header: the first byte is the context ID, three reserved bytes
// follow, and the rest of the buffer is sub-items.
LItemPreContexRQ::LItemPreContexRQ(dicom::Buffer& in) {
  in.ReadU8(PresentationContextID);
  in.Increment(3);
  Dump();
  SubItems.DecodeRest(in);
}

LItemBase* LItemPreContexRQ::FindByType(uint8_t type) {
  return GetType() == type ? this : SubItems.FindByType(type);
}

// Writes the fields in the order the decoding constructor reads them; a change to one needs the
// same change in the other.
void LItemPreContexRQ::Encode(dicom::Buffer& out) {
  EncodeHeader(out);
  WriteU8(out, PresentationContextID);
  const uint8_t reserved[3] = {0, 0, 0};
  out.WriteBytes(reserved, 3);
  Dump();
  SubItems.Encode(out);
}

void LItemPreContexRQ::Dump() const {
  if (!LogLevelEnabled(2)) return;
  LogLine(u"Item", "<PRESENTATION CONTEXT ITEM>");
  LogLine(u"Item", AnsiString().Format(" Presentation Context ID:%u", static_cast<unsigned>(PresentationContextID)));
}

// Builds the answer to one proposed context. Without an accepted abstract syntax it returns early
// and leaves Result at its initial value; otherwise Result becomes acceptance with one transfer
// syntax, or the refusal of the transfer syntaxes with none.
LItemPreContexAC::LItemPreContexAC(const LItemPreContexRQ* proposed, const LDcmPresContexts& accepted) {
  if (!proposed) return;
  PresentationContextID = proposed->PresentationContextID;
  auto* abstract = static_cast<LItemAbstractSyntax*>(proposed->SubItems.FindByType(kItemAbstractSyntax));
  if (!abstract) return;
  uint8_t scuRole = 0, scpRole = 0;
  const int context = accepted.FindAbstractSyntax(abstract->UID, scuRole, scpRole);
  // Set before the test below so that Dump can name a refused abstract syntax too.
  AbstractSyntax = abstract->UID;
  if (context < 0) return;
  std::vector<const LItemTransferSyntax*> offered;
  for (int i = 0; i < proposed->GetItemCount(); ++i) {
    LItemBase* item = proposed->GetItem(i);
    if (item->GetType() == kItemTransferSyntax) offered.push_back(static_cast<const LItemTransferSyntax*>(item));
  }
  // Stands unless the loop finds a match, so a proposal without any transfer syntax is refused as
  // well.
  Result = kPresContextTransferSyntaxesNotSupported;
  // The proposal's order plays no part: the accepted syntax that sorts first wins.
  std::stable_sort(offered.begin(), offered.end(),
                   [](const LItemTransferSyntax* a, const LItemTransferSyntax* b) { return a->UID < b->UID; });
  // UIDs compare as text, not by number: 1.2.840.10008.1.2.4.100 comes before
  // 1.2.840.10008.1.2.4.50 because '1' sorts before '5'.
  for (const LItemTransferSyntax* syntax : offered) {
    if (accepted.FindTransferSyntax(context, syntax->UID) >= 0) {
      // A copy, since the proposal keeps its own item; the return leaves the answer with a single
      // transfer syntax.
      SubItems.Add(CloneItem(syntax));
      Result = kPresContextAccepted;
      return;
    }
  }
}

// AbstractSyntax stays empty here, because the answer on the wire has no field for it; Dump then
// leaves its line out.
LItemPreContexAC::LItemPreContexAC(dicom::Buffer& in) {
  in.ReadU8(PresentationContextID);
  in.Increment(1);
  in.ReadU8(Result);
  in.Increment(1);
  Dump();
  SubItems.DecodeRest(in);
}

LItemBase* LItemPreContexAC::FindByType(uint8_t type) {
  return GetType() == type ? this : SubItems.FindByType(type);
}

void LItemPreContexAC::Encode(dicom::Buffer& out) {
  EncodeHeader(out);
  WriteU8(out, PresentationContextID);
  WriteU8(out, 0);
  WriteU8(out, Result);
  WriteU8(out, 0);
  Dump();
  SubItems.Encode(out);
}

void LItemPreContexAC::Dump() const {
  if (!LogLevelEnabled(2)) return;
  LogLine(u"Item", "<PRESENTATION CONTEXT ITEM>");
  LogLine(u"Item", AnsiString().Format(" Presentation Context ID:%u", static_cast<unsigned>(PresentationContextID)));
  if (!AbstractSyntax.empty()) LogLine(u"Item", " AbstractSyntaxUID:" + UIDWithName(AbstractSyntax));
  LogLine(u"Item", AnsiString().Format(" Result/Reason:%u - (%s)", static_cast<unsigned>(Result), PresContextResultText(Result)));
}
