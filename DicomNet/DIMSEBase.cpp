// Encoding, sizing, decoding and dumping of every DIMSE message class over its layout.
#include "DicomNet/DIMSEBase.h"

#include <algorithm>
#include <stdexcept>
#include <tuple>

#include "DicomNet/DIMSEStatus.h"
#include "DicomSet/DIMSESetHandle.h"
#include "SysUtils/Log.h"
#include "WireText.h"

using dicomnet::EscapeForLog;
using dicomnet::LogLine;

namespace {

constexpr uint32_t kCommandFieldTag = 0x00000100;

// Values take an even number of bytes on the wire, so a text of 5 characters counts as 6.
uint32_t PaddedLength(const AnsiString& text) { return static_cast<uint32_t>(text.size() + (text.size() & 1)); }

// Must agree byte for byte with what WriteElement writes, or the lengths sent are wrong. An
// element with neither number nor text must have a tag list, as tags is dereferenced unchecked.
uint32_t ValueLength(const LDIMSELayout::Element& e) {
  if (e.number) return 2;
  if (e.text) return PaddedLength(*e.text);
  return static_cast<uint32_t>(4 * e.tags->size());
}

void WriteElement(dicom::Buffer& out, const LDIMSELayout::Element& e) {
  out.WriteTag(e.tag);
  out.WriteU32(ValueLength(e));
  if (e.number) {
    out.WriteU16(*e.number);
  } else if (e.text) {
    out.WriteString(*e.text);
    // The zero byte fills the place that PaddedLength counted for an odd text.
    if (e.text->size() & 1) dicomnet::WriteU8(out, 0);
  } else {
    for (uint32_t tag : *e.tags) out.WriteTag(tag);
  }
}

void WriteNumber(dicom::Buffer& out, uint32_t tag, uint16_t value) {
  out.WriteTag(tag);
  out.WriteU32(2);
  out.WriteU16(value);
}

// The affected and the requested SOP class UID; a message may carry its class under either tag.
bool IsSOPClass(uint32_t tag) { return tag == 0x00000002 || tag == 0x00000003; }

// The request's element whose value a response element takes (see CopyFromRequest).
bool Answers(uint32_t requestTag, uint32_t responseTag) {
  // The message ID of the request (0110) becomes the ID being responded to (0120), and a requested
  // SOP class or instance answers as the affected one. Data set type (0800) and status (0900)
  // belong to the response itself and are not copied.
  switch (responseTag) {
    case 0x00000120: return requestTag == 0x00000110;
    case 0x00000002: return IsSOPClass(requestTag);
    case 0x00001000: return requestTag == 0x00001000 || requestTag == 0x00001001;
    case 0x00000800:
    case 0x00000900: return false;
    default: return requestTag == responseTag;
  }
}

}  // namespace

// Only the address of sop is kept, so the string must outlive the layout.
void LDIMSELayout::Names(const char* receive, const char* send, const char* label, const AnsiString& sop) {
  receiveHeader = receive;
  sendHeader = send;
  classLabel = label;
  sopClass = &sop;
}

void LDIMSELayout::StatusLine(const char* tag, const uint16_t& value) {
  statusTag = tag;
  status = &value;
}

// Hands out the next free slot, reset to defaults, for the caller to fill in. Elements keep the
// order of these calls, which is also the order Encode writes them in.
LDIMSELayout::Element& LDIMSELayout::NextElement(uint32_t tag) {
  if (elementCount >= static_cast<int>(elements.size())) throw std::logic_error("DIMSE layout too long");
  Element& e = elements[elementCount++];
  e = Element{};
  e.tag = tag;
  return e;
}

void LDIMSELayout::Field(uint32_t tag, uint16_t& number) { NextElement(tag).number = &number; }
void LDIMSELayout::Field(uint32_t tag, AnsiString& text) { NextElement(tag).text = &text; }

void LDIMSELayout::DecodeOnly(uint32_t tag, uint16_t& number) {
  Element& e = NextElement(tag);
  e.number = &number;
  e.encoded = false;
}

// The list is sent but DecodeFrom passes it over, so receiving a message leaves it as it was.
void LDIMSELayout::EncodeOnly(uint32_t tag, LVector<uint32_t>& list) {
  Element& e = NextElement(tag);
  e.tags = &list;
  e.decoded = false;
}

LDIMSELayout::Line& LDIMSELayout::NextLine(const char* label, LineStyle style) {
  if (lineCount >= static_cast<int>(lines.size())) throw std::logic_error("DIMSE dump too long");
  Line& line = lines[lineCount++];
  line = Line{};
  line.label = label;
  line.style = style;
  return line;
}

void LDIMSELayout::HexLine(const char* label, const uint16_t& number) { NextLine(label, LineStyle::Hex).number = &number; }
void LDIMSELayout::DecimalLine(const char* label, const uint16_t& number) { NextLine(label, LineStyle::Decimal).number = &number; }
void LDIMSELayout::TextLine(const char* label, const AnsiString& text) { NextLine(label, LineStyle::Text).text = &text; }

uint16_t LDIMSEBase::GetCommandField() const { return Definition().commandField; }

// A message whose definition has no data set type field reports 0.
uint16_t LDIMSEBase::GetDataSetType() const {
  for (const LDIMSEField& field : Definition().fields)
    if (field.tag == 0x00000800 && field.number) return this->*field.number;
  return 0;
}

// Fills the layout with pointers to this object's own members, so encoding reads the current
// values and decoding writes straight into them. The layout must therefore not outlive the
// message. Elements are added in tag order, dump lines in definition order.
void LDIMSEBase::Describe(LDIMSELayout& layout) {
  const LDIMSEDefinition& definition = Definition();
  // Static because the layout keeps its address after this method returns.
  static const AnsiString kNoSOPClass;
  const AnsiString* sopClass = &kNoSOPClass;
  std::array<const LDIMSEField*, std::tuple_size_v<decltype(definition.fields)>> byTag{};
  size_t count = 0;
  for (const LDIMSEField& field : definition.fields) {
    // A zero tag ends the used part of the fixed-size field array.
    if (field.tag == 0) break;
    byTag[count++] = &field;
    if (IsSOPClass(field.tag)) sopClass = &(this->*field.text);
  }
  layout.Names(definition.receiveHeader, definition.sendHeader, definition.classLabel, *sopClass);
  if (definition.statusTag) {
    for (size_t i = 0; i < count; ++i)
      if (byTag[i]->tag == 0x00000900) layout.StatusLine(definition.statusTag, this->*byTag[i]->number);
  }
  // A DICOM command set needs its elements in ascending tag order, and Encode relies on that order
  // to place the command field. Sorting pointers leaves the definition itself untouched for the
  // dump lines below.
  std::sort(byTag.begin(), byTag.begin() + count, [](const LDIMSEField* a, const LDIMSEField* b) { return a->tag < b->tag; });
  for (size_t i = 0; i < count; ++i) {
    const LDIMSEField& field = *byTag[i];
    if (field.tags) {
      layout.EncodeOnly(field.tag, this->*field.tags);
    } else if (field.text) {
      layout.Field(field.tag, this->*field.text);
    } else if (field.use == LDIMSEField::Use::kDecodeOnly) {
      layout.DecodeOnly(field.tag, this->*field.number);
    } else {
      layout.Field(field.tag, this->*field.number);
    }
  }
  for (size_t i = 0; i < count; ++i) {
    const LDIMSEField& field = definition.fields[i];
    if (!field.label) continue;
    switch (field.style) {
      case LDIMSELayout::LineStyle::Hex: layout.HexLine(field.label, this->*field.number); break;
      case LDIMSELayout::LineStyle::Decimal: layout.DecimalLine(field.label, this->*field.number); break;
      case LDIMSELayout::LineStyle::Text: layout.TextLine(field.label, this->*field.text); break;
    }
  }
}

// Fills this response from the request it answers, pairing fields through Answers. A value is
// copied only when both sides hold the same kind, number or text; tag lists are not copied. A
// request with message ID 7 in 0110 sets 0120 here to 7. If several request fields match, the last
// one in its definition wins.
void LDIMSEBase::CopyFromRequest(const LDIMSEBase& request) {
  for (const LDIMSEField& field : Definition().fields) {
    if (field.tag == 0) break;
    for (const LDIMSEField& source : request.Definition().fields) {
      if (source.tag == 0) break;
      if (!Answers(source.tag, field.tag)) continue;
      if (field.number && source.number) this->*field.number = request.*source.number;
      if (field.text && source.text) this->*field.text = request.*source.text;
    }
  }
}

AnsiString LDIMSEBase::GetSOPClassUID() {
  LDIMSELayout layout;
  Describe(layout);
  return layout.sopClass ? *layout.sopClass : AnsiString();
}

// Counts the whole encoded command, including the group length element (8 bytes of header and 4 of
// value) and the command field (8 and 2). With one number and one text of 5 characters the total
// is 22 + 10 + 14 = 46.
uint32_t LDIMSEBase::GetLength() {
  LDIMSELayout layout;
  Describe(layout);
  uint32_t total = 12 + 10;  // group length and command field
  for (int i = 0; i < layout.elementCount; ++i) {
    const LDIMSELayout::Element& e = layout.elements[i];
    if (e.encoded) total += 8 + ValueLength(e);
  }
  return total;
}

void LDIMSEBase::Encode(dicom::Buffer& out) {
  LDIMSELayout layout;
  Describe(layout);
  dicomnet::LogTimedHeader(1, u"DIMSE", layout.sendHeader);
  const uint32_t total = GetLength();
  out.WriteTag(0x00000000);
  out.WriteU32(4);
  // The group length counts the bytes after its own 12-byte element, so a total of 46 is sent as
  // 34.
  out.WriteU32(total - 12);
  bool commandWritten = false;
  for (int i = 0; i < layout.elementCount; ++i) {
    const LDIMSELayout::Element& e = layout.elements[i];
    if (!e.encoded) continue;
    // The command field is not part of the layout, so it is slipped in before the first element
    // with a higher tag: after 0002, say, and before 0110.
    if (!commandWritten && e.tag > kCommandFieldTag) {
      WriteNumber(out, kCommandFieldTag, GetCommandField());
      commandWritten = true;
    }
    WriteElement(out, e);
  }
  // Reached with the flag unset when no encoded element has a tag above the command field.
  if (!commandWritten) WriteNumber(out, kCommandFieldTag, GetCommandField());
  Dump();
}

// Reads each decodable element of the layout from the command set into the member it points to,
// then logs the result.
void LDIMSEBase::DecodeFrom(dicom::DIMSESetHandle* commandSet) {
  LDIMSELayout layout;
  Describe(layout);
  dicomnet::LogTimedHeader(1, u"DIMSE", layout.receiveHeader);
  for (int i = 0; i < layout.elementCount; ++i) {
    const LDIMSELayout::Element& e = layout.elements[i];
    if (!e.decoded) continue;
    // The element is copied out at once: the next find on the set may re-point it.
    LDicomElement* element = commandSet ? commandSet->FindElement(e.tag) : nullptr;
    // A null set or an absent element yields an empty variant, which is still converted and
    // stored, so the member does not keep its earlier value.
    const LVariant value = element ? element->GetValue() : LVariant();
    if (e.number) *e.number = value.ToWord();
    if (e.text) *e.text = dicomnet::TrimPadding(value.ToAnsiString());
  }
  Dump();
}

void LDIMSEBase::Dump() {
  LDIMSELayout layout;
  Describe(layout);
  if (LogLevelEnabled(2)) {
    LogLine(u"DIMSE", layout.classLabel + dicomnet::UIDWithName(*layout.sopClass));
    for (int i = 0; i < layout.lineCount; ++i) {
      const LDIMSELayout::Line& line = layout.lines[i];
      switch (line.style) {
        case LDIMSELayout::LineStyle::Hex:
          // A hex label is itself the format string and must hold one conversion for an unsigned
          // value; decimal and text labels are plain prefixes.
          LogLine(u"DIMSE", AnsiString().Format(line.label, static_cast<unsigned>(*line.number)));
          break;
        case LDIMSELayout::LineStyle::Decimal:
          LogLine(u"DIMSE", AnsiString(line.label) + AnsiString(static_cast<unsigned>(*line.number)));
          break;
        case LDIMSELayout::LineStyle::Text:
          // DecodeFrom may have filled this text from a received message, so it is escaped before
          // it reaches the log.
          LogLine(u"DIMSE", AnsiString(line.label) + EscapeForLog(*line.text));
          break;
      }
    }
  }
  // Success (0000) and pending (FF00) are the normal outcomes and stay silent. Any other status is
  // logged at level 1, outside the level check above, so it does not depend on the detailed dump
  // being enabled.
  if (layout.statusTag && *layout.status != 0x0000 && *layout.status != 0xFF00)
    Log(1, WideString(layout.statusTag), WideString(DIMSEStatusText(*layout.status).c_str()));
}
