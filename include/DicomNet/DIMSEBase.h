// LDIMSEBase: one DIMSE command set (group 0000, Implicit VR Little Endian) as an object. Each of
// the message classes defines its fields once, as a table (LDIMSEDefinition: tag, member, use, dump
// line); encoding, sizing, decoding, the dump and a response's copy of its request are written
// here over that table.
#pragma once

#include <array>
#include <cstdint>

#include "DicomSet/Buffer.h"
#include "SysUtils/Strings.h"
#include "SysUtils/Vector.h"

namespace dicom {
class DIMSESetHandle;
}

// Data Set Type meaning that no data set follows the command.
inline constexpr uint16_t kNoDataSet = 0x0101;

// What a message class tells the shared code about itself.
class LDIMSELayout {
 public:
  struct Element {
    uint32_t tag = 0;
    uint16_t* number = nullptr;
    AnsiString* text = nullptr;
    LVector<uint32_t>* tags = nullptr;
    bool encoded = true;
    bool decoded = true;
  };
  enum class LineStyle { Hex, Decimal, Text };
  struct Line {
    const char* label = "";
    LineStyle style = LineStyle::Text;
    const uint16_t* number = nullptr;
    const AnsiString* text = nullptr;
  };

  void Names(const char* receiveHeader, const char* sendHeader, const char* classLabel, const AnsiString& sopClass);
  // Responses: the tag of the status record and the status it shows.
  void StatusLine(const char* tag, const uint16_t& status);
  // Elements, given in ascending tag order; the command field element is added by the encoder.
  void Field(uint32_t tag, uint16_t& number);
  void Field(uint32_t tag, AnsiString& text);
  void DecodeOnly(uint32_t tag, uint16_t& number);
  void EncodeOnly(uint32_t tag, LVector<uint32_t>& tags);
  // Dump lines after the class line, in order.
  void HexLine(const char* label, const uint16_t& number);
  void DecimalLine(const char* label, const uint16_t& number);
  void TextLine(const char* label, const AnsiString& text);

  const char* receiveHeader = "";
  const char* sendHeader = "";
  const char* classLabel = "";
  const AnsiString* sopClass = nullptr;
  const char* statusTag = nullptr;
  const uint16_t* status = nullptr;
  std::array<Element, 10> elements;
  int elementCount = 0;
  std::array<Line, 8> lines;
  int lineCount = 0;

 private:
  Element& NextElement(uint32_t tag);
  Line& NextLine(const char* label, LineStyle style);
};

struct LDIMSEDefinition;

class LDIMSEBase {
 public:
  virtual ~LDIMSEBase() = default;
  LDIMSEBase(const LDIMSEBase&) = delete;
  LDIMSEBase& operator=(const LDIMSEBase&) = delete;

  // Writes the whole command set at the window's position (little-endian window of at least
  // GetLength bytes), then dumps it.
  virtual void Encode(dicom::Buffer& out);
  // Bytes Encode writes, the group length element included.
  virtual uint32_t GetLength();
  virtual uint16_t GetCommandField() const;
  virtual bool HasNoDataSet() const { return GetDataSetType() == kNoDataSet; }
  virtual uint16_t GetDataSetType() const;
  // The SOP class the message names (affected or requested); empty for one that names none.
  AnsiString GetSOPClassUID();
  // The fields to the log when level 2 is admitted; a response's failure status always.
  void Dump();

 protected:
  LDIMSEBase() = default;
  // The class's fields and names.
  virtual const LDIMSEDefinition& Definition() const = 0;
  // The layout of the definition: the elements in ascending tag order, the dump lines in the
  // definition's order.
  virtual void Describe(LDIMSELayout& layout);
  // The decoding constructors' body: reads every described element of the set (absent ones give 0
  // or empty text; UID and AE values lose their NUL or space padding) and dumps the result.
  void DecodeFrom(dicom::DIMSESetHandle* commandSet);
  // A response names what its request named: each of its elements takes the request's value of
  // the same element, the message ID as the one responded to, the requested SOP class and instance
  // as the affected ones. Its data set type and status are its own.
  void CopyFromRequest(const LDIMSEBase& request);
};

// One element of a message class: its tag, the member that holds it (one of the three), whether
// it is encoded and decoded, and its dump line (none for the SOP class, which the class line shows).
struct LDIMSEField {
  enum class Use : uint8_t { kBoth, kDecodeOnly, kEncodeOnly };
  uint32_t tag = 0;
  uint16_t LDIMSEBase::*number = nullptr;
  AnsiString LDIMSEBase::*text = nullptr;
  LVector<uint32_t> LDIMSEBase::*tags = nullptr;
  Use use = Use::kBoth;
  LDIMSELayout::LineStyle style = LDIMSELayout::LineStyle::Text;
  const char* label = nullptr;
};

// A message class: its command, its dump names and its fields in dump order (the wire takes them
// in tag order; rows after the last have tag 0).
struct LDIMSEDefinition {
  uint16_t commandField = 0;
  const char* receiveHeader = "";
  const char* sendHeader = "";
  const char* classLabel = "";
  const char* statusTag = nullptr;  // responses: the tag of a failure status record
  std::array<LDIMSEField, 8> fields{};
};

// The elements every response carries.
class LDIMSEResponse : public LDIMSEBase {
 public:
  AnsiString AffectedSOPClassUID;
  uint16_t Status = 0;
  uint16_t DataSetType = 0;
  uint16_t MessageIDBeingRespondedTo = 0;

 protected:
  LDIMSEResponse() = default;
  // The body of the constructors from a request: success, and the request's names.
  void Answer(const LDIMSEBase& request, uint16_t dataSetType) {
    CopyFromRequest(request);
    Status = 0x0000;
    DataSetType = dataSetType;
  }
};
