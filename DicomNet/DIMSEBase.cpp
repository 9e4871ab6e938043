// Encoding, sizing, decoding and dumping of every DIMSE message class over its layout.
#include "DicomNet/DIMSEBase.h"

#include <stdexcept>

#include "DicomNet/DIMSEStatus.h"
#include "DicomSet/DIMSESetHandle.h"
#include "SysUtils/Log.h"
#include "WireText.h"

using dicomnet::EscapeForLog;
using dicomnet::LogLine;

namespace {

constexpr uint32_t kCommandFieldTag = 0x00000100;

uint32_t PaddedLength(const AnsiString& text) { return static_cast<uint32_t>(text.size() + (text.size() & 1)); }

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


}  // namespace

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

AnsiString LDIMSEBase::GetSOPClassUID() {
  LDIMSELayout layout;
  Describe(layout);
  return layout.sopClass ? *layout.sopClass : AnsiString();
}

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
  out.WriteU32(total - 12);
  bool commandWritten = false;
  for (int i = 0; i < layout.elementCount; ++i) {
    const LDIMSELayout::Element& e = layout.elements[i];
    if (!e.encoded) continue;
    if (!commandWritten && e.tag > kCommandFieldTag) {
      WriteNumber(out, kCommandFieldTag, GetCommandField());
      commandWritten = true;
    }
    WriteElement(out, e);
  }
  if (!commandWritten) WriteNumber(out, kCommandFieldTag, GetCommandField());
  Dump();
}

void LDIMSEBase::DecodeFrom(dicom::DIMSESetHandle* commandSet) {
  LDIMSELayout layout;
  Describe(layout);
  dicomnet::LogTimedHeader(1, u"DIMSE", layout.receiveHeader);
  for (int i = 0; i < layout.elementCount; ++i) {
    const LDIMSELayout::Element& e = layout.elements[i];
    if (!e.decoded) continue;
    // The element is copied out at once: the next find on the set may re-point it.
    LDicomElement* element = commandSet ? commandSet->FindElement(e.tag) : nullptr;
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
          LogLine(u"DIMSE", AnsiString().Format(line.label, static_cast<unsigned>(*line.number)));
          break;
        case LDIMSELayout::LineStyle::Decimal:
          LogLine(u"DIMSE", AnsiString(line.label) + AnsiString(static_cast<unsigned>(*line.number)));
          break;
        case LDIMSELayout::LineStyle::Text:
          LogLine(u"DIMSE", AnsiString(line.label) + EscapeForLog(*line.text));
          break;
      }
    }
  }
  if (layout.statusTag && *layout.status != 0x0000 && *layout.status != 0xFF00)
    Log(1, WideString(layout.statusTag), WideString(DIMSEStatusText(*layout.status).c_str()));
}
