// LDIMSEBase: one DIMSE command set (group 0000, Implicit VR Little Endian) as an object. Each of
// the message classes describes its fields once (tag, field, dump line); encoding, sizing,
// decoding and the dump are written here over that description.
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
  virtual uint16_t GetCommandField() const = 0;
  virtual bool HasNoDataSet() const { return GetDataSetType() == kNoDataSet; }
  virtual uint16_t GetDataSetType() const = 0;
  // The SOP class the message names (affected or requested); empty for one that names none.
  AnsiString GetSOPClassUID();
  // The fields to the log when level 2 is admitted; a response's failure status always.
  void Dump();

 protected:
  LDIMSEBase() = default;
  virtual void Describe(LDIMSELayout& layout) = 0;
  // The decoding constructors' body: reads every described element of the set (absent ones give 0
  // or empty text; UID and AE values lose their NUL or space padding) and dumps the result.
  void DecodeFrom(dicom::DIMSESetHandle* commandSet);
};
