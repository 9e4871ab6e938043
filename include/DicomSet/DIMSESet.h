// dicom::DIMSESet: the data set a DIMSE message carries (query keys and results, retrieve
// identifiers, print attributes, worklist responses). The element model of dicom::DataSet without
// file meta information or pixel codecs: decoded from a message's bytes in the presentation
// context's transfer syntax and encoded back into such bytes. (0002,0010) holds that syntax and
// never reaches the wire.
#pragma once

#include <cstdint>
#include <memory>

#include "DicomSet/DicomElement.h"
#include "DicomSet/ElementNotifyEvent.h"
#include "SysUtils/Strings.h"
#include "SysUtils/Vector.h"

class LStream;

namespace dicom {

class ElementStore;

class DIMSESet : public ElementNotifyEvent {
 public:
  // An empty set in the syntax; a non-empty charset becomes (0008,0005). An unknown syntax throws
  // "Syntax not recognised.".
  DIMSESet(const AnsiString& tsUID, const AnsiString& charset);
  // Decodes size bytes at data, which must stay alive and unchanged while the set lives (values
  // are read from them on demand). Malformed bytes throw the decoder's exceptions.
  DIMSESet(const uint8_t* data, uint32_t size, const AnsiString& tsUID, const AnsiString& charset);
  // The structure of other (tags, VRs, sequence items) without any value and without group
  // lengths: the start of a response that answers other's keys.
  DIMSESet(DIMSESet& other, const AnsiString& charset);
  virtual ~DIMSESet();
  DIMSESet(const DIMSESet&) = delete;
  DIMSESet& operator=(const DIMSESet&) = delete;

  LDicomElement* FindElement(uint32_t tag);
  LDicomElement* GetElement(uint32_t tag);
  LDicomElement* AddElement(uint32_t tag);
  void RemoveElement(uint32_t tag);
  // Removes the element named by the last tag from every item met on the way down the path
  // (two or more tags: a sequence, then elements of its items).
  void RemoveElementByPath(const LVector<uint32_t>& path);
  LDicomElement* GetElementAt(uint32_t index);
  uint32_t GetCount();
  // Appends the encoded set (group 0002 left out) to s; the position of s is kept.
  void SaveToStream(LStream* s);
  // Switches between the three uncompressed syntaxes, re-encoding binary numbers when the byte
  // order changes; other UIDs are ignored.
  void ChangeTransferSyntax(const AnsiString& uid);
  // One level-0 log record per element (tag "DIMSESet"): the trace of DIMSE traffic.
  void Dump();

  bool IsModified() const { return modified_; }
  AnsiString GetTransferSyntaxUID() const { return transferSyntaxUID_; }

  void OnElementChanged(LDicomElement* element) override;
  void OnOffsetsNeeded(LDicomElement* element) override;

 private:
  void Init();
  void SetSyntax(const AnsiString& tsUID);
  // (0002,0010) and, when charset is not empty, (0008,0005); then the character-set terms.
  void Finish(const AnsiString& charset);
  void RemoveFromItems(LDicomElement* e, const LVector<uint32_t>& path, size_t k);

  std::unique_ptr<ElementStore> store_;
  std::unique_ptr<LStream> source_;
  AnsiString transferSyntaxUID_;
  uint32_t byteOrder_ = 1234;
  bool modified_ = false;
  bool offsetsReady_ = false;
};

}  // namespace dicom
