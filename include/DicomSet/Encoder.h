// dicom::Encoder: writes records back as the bytes of a data set in a transfer syntax. It first
// computes every length and every element's offset, then writes into output sized exactly once.
// Unchanged values are copied byte for byte from the source the records were decoded from;
// changed ones from their encoded (or lent) streams. Group 0002 is never written here.
#pragma once

#include <cstdint>

#include "DicomSet/Buffer.h"
#include "DicomSet/TransferSyntax.h"
#include "DicomSet/ValueRecord.h"
#include "SysUtils/StringList.h"
#include "SysUtils/Strings.h"

class LStream;

namespace dicom {

// Thrown when the encoded data set would not fit the 32-bit lengths and offsets of DICOM.
inline constexpr const char* kEncodedTooLarge = "Encoded data set exceeds the 32-bit length limit";

class Encoder {
 public:
  // source: the stream whose memory the records' source offsets count from (a memory stream; may
  // be null for sets built from scratch). The constructor runs the character-set pass over the
  // held text values of the top-level records.
  Encoder(RecordMap& records, LStream* source, const AnsiString& syntaxUid, const LStringList& charsets);
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  // Total encoded length with the first element at byte offset start; stores every record's
  // encoded offset (and the lengths of items and defined-length sequences) on the way.
  uint32_t ComputeLength(uint32_t start);
  // A defined length: the record's length, made even. Otherwise the encapsulated form: offset table item,
  // fragments (their encoded offsets set from start) and sequence delimiter.
  uint32_t ComputeFragmentsLength(ValueRecord& record, uint32_t start);
  // Appends the encoded elements at the end of out. A memory stream is sized once and written in
  // place; any other stream (a file) receives the elements as they are encoded, values straight
  // from their bytes, so the whole encoding is never held in memory.
  void Write(LStream* out);
  // The same, with lead bytes (a file's meta header) written before the elements, in the same
  // writes to a file: the elements then start leadLength bytes after the stream's end.
  void Write(LStream* out, const uint8_t* lead, uint32_t leadLength);
  // The character-set pass of one record: held SH, LO, PN, LT and ST values are encoded with the
  // Specific Character Set terms.
  void EncodeText(ValueRecord& record);

 private:
  struct Source {
    const uint8_t* memory = nullptr;
    uint64_t size = 0;
  };
  Encoder(RecordMap& records, Source source, const AnsiString& syntaxUid, const LStringList& charsets, bool nested);

  uint32_t HeaderSize(uint32_t vr) const;
  uint64_t ElementLength(ValueRecord& record, uint64_t at);
  uint32_t ComputeSequenceLength(ValueRecord& record, uint32_t start);
  void EncodeElements(Buffer& out);
  void EncodeHeader(Buffer& out, uint32_t length, uint32_t vr);
  void EncodeItems(Buffer& out, ValueRecord& sequence);
  void EncodeBinary(Buffer& out, ValueRecord& record);
  // length bytes of the record's value: from the source when it is not held, else from its
  // encoded stream or the stream lent to it (zeros where a stream falls short).
  template <class Out>
  void WriteValue(Out& out, const ValueRecord& record, uint32_t length);
  // WriteValue, then one pad byte when length is odd.
  template <class Out>
  void WritePadded(Out& out, const ValueRecord& record, uint32_t length);
  // One element into a buffer that holds it.
  void EncodeElement(Buffer& out, ValueRecord& record);
  // One element through the staging of a stream: values go straight from their bytes.
  class StagedOutput;
  void EncodeElementThrough(StagedOutput& out, ValueRecord& record);
  // The syntax of a sequence's items: a UN sequence holds implicit VR little endian.
  AnsiString ItemSyntax(const ValueRecord& sequence) const;

  LStringList charsets_;
  RecordMap& records_;
  Source source_;
  TS ts_;
  // Asked once per element: taken from the syntax once.
  bool explicitVR_;
  uint32_t byteOrder_;
};

}  // namespace dicom
