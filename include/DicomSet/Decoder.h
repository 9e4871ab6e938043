// dicom::Decoder: turns the bytes of a data set (a file body, a P-DATA data set, a command
// set) into records. Nothing is converted or copied: each record remembers where its value lies
// in the source memory. Every length read is checked against what is left of the enclosing
// buffer before it is used, and sequences may nest only kMaxSequenceDepth levels deep. In implicit
// VR each element takes the dictionary's VR, except those whose values take the pixels' sign: once
// the reading ends they are SS or US as the Pixel Representation in force at their level says.
#pragma once

#include <cstdint>

#include "DicomSet/Buffer.h"
#include "DicomSet/TransferSyntax.h"
#include "DicomSet/ValueRecord.h"
#include "SysUtils/Strings.h"

namespace dicom {

// Ends the log record of an odd value length (read as it is; the encoder pads it to even).
inline constexpr const char* kOddLengthSuffix = " Byte length not even.";
// Messages of the exceptions the decoder throws (std::runtime_error); the buffer's overrun texts
// (Buffer.h) report missing bytes.
inline constexpr const char* kFunnyTagInSequence = "some funny tag in DecodeSequence() :";
inline constexpr const char* kOnlyPixelDataEncoded = "only pixel data can be encoded";
inline constexpr const char* kUndefinedLengthNotEncapsulated = "Undefined value length on non-encoded transfer syntax.";
inline constexpr const char* kOffsetTableMissing = "Offset table must be defined in encoded data";
inline constexpr const char* kTagMustBeItem = "Tag must be sequence item";
inline constexpr const char* kSequencesTooDeep = "Sequences nested too deeply";
// Followed by the tag text: an element of the command group (0000) or of group FFFF in a data set.
inline constexpr const char* kImpossibleInDataSet = "Element impossible in a data set: ";
// Followed by the tag text: an explicit VR header whose two letters are no VR, so that the length
// after them cannot be told (2 or 4 bytes).
inline constexpr const char* kNoVRCode = "The VR code of an element is no VR: ";
// Followed by the tag text: an item, or a delimiter of another level, where an element belongs (a
// sequence delimiter ending an item, an item delimiter outside any item).
inline constexpr const char* kDelimiterOutOfPlace = "Item or delimiter where an element belongs: ";
// A value of an item of defined length that runs past the item's end.
inline constexpr const char* kValuePastItem = "A value runs past the end of its item";

// Sequences inside items inside sequences: deeper input is refused rather than recursed into.
inline constexpr uint32_t kMaxSequenceDepth = 64;

class Decoder {
 public:
  // Decodes elements into records until the buffer's position reaches its size or an item
  // delimiter ends the list. The syntax UID is taken as it is (an unknown UID reads as explicit
  // VR little endian); the buffer's byte order decides how numbers are read. Records inserted
  // before an exception stay in the map.
  static void DecodeAll(Buffer& buffer, RecordMap& records, const AnsiString& syntaxUid);
  // Decodes exactly one element.
  static void DecodeOne(Buffer& buffer, RecordMap& records, const AnsiString& syntaxUid);
  // DecodeAll for the body of a stored object: an element of the command group or of group FFFF,
  // at any depth, cannot be part of one and is refused (kImpossibleInDataSet) before it is
  // recorded, so bytes that are no data set (a file of zeros is a run of (0000,0000) elements)
  // fail at once instead of costing a record per eight bytes. What no other reader can read is
  // refused too: a VR code that is no VR (kNoVRCode), an item or delimiter where an element
  // belongs (kDelimiterOutOfPlace), a value past the end of its item of defined length
  // (kValuePastItem), a tag other than an item where an item belongs (kFunnyTagInSequence).
  static void DecodeDataSet(Buffer& buffer, RecordMap& records, const AnsiString& syntaxUid);
  // DecodeDataSet up to the first element of the outermost level whose tag is stopTag or above:
  // the buffer's position is left at that element's tag. True when such an element was met; false
  // when the buffer (or an item delimiter) ended first.
  static bool DecodeDataSetBefore(Buffer& buffer, RecordMap& records, const AnsiString& syntaxUid, uint32_t stopTag);

  Decoder(Buffer& buffer, RecordMap& records, const AnsiString& syntaxUid, uint32_t depth = 0, bool dataSet = false);
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // Reads the VR and the length of the header of the element whose tag was just read.
  void ReadHeader(uint32_t tag, uint32_t& vr, uint32_t& length);

 private:
  struct SettleOnExit;
  // The decoder of an item's elements, at the next depth.
  Decoder(Buffer& buffer, RecordMap& records, const Decoder& parent);
  void DecodeAll();
  bool DecodeAllBefore(uint32_t stopTag);
  // False when an item delimiter ended the list.
  bool DecodeElement();
  // Returns the sequence's record.
  RecordMap::iterator DecodeSequence(uint32_t tag, uint32_t vr, uint32_t length);
  void DecodeSequenceItems(ValueRecord& sequence);
  void DecodeBinary(uint32_t tag, uint32_t vr, uint32_t length);
  void AddValue(RecordMap& into, uint32_t tag, uint32_t vr, uint32_t length);
  // Gives the elements that take the pixels' sign, when this implicit reading met one, the VR
  // their Pixel Representation asks for (the dictionary can hold only US or SS for them).
  void SettlePixelSigns();
  // What is left of this buffer.
  [[nodiscard]] uint32_t Room() const { return buffer_.GetSize() - buffer_.GetPosition(); }

  Buffer& buffer_;
  RecordMap& records_;
  TS ts_;
  // Asked once per element: taken from the syntax once.
  bool explicitVR_;
  uint32_t depth_;
  bool dataSet_;
  // Whether an element that takes the pixels' sign had its VR from the dictionary in this reading;
  // the decoders of items report to the flag of the decoder that began the reading.
  bool pixelSignTaken_ = false;
  bool* rootPixelSignTaken_ = &pixelSignTaken_;
};

}  // namespace dicom
