// dicom::DIMSESetHandle: how the network services reach the data set a DIMSE message carries
// (identifiers, query results, print attributes, worklist responses). Like dicom::DataSetHandle
// it owns its set alone, forwards every operation to it and passes the set's exceptions on; it is
// neither copied nor moved. Texts are narrow; charset "" adds no Specific Character Set.
#pragma once

#include <cstdint>
#include <memory>

#include "DicomSet/DicomElement.h"
#include "SysUtils/Strings.h"
#include "SysUtils/Vector.h"

class LStream;

namespace dicom {

class DIMSESet;

class DIMSESetHandle {
 public:
  // An empty set in the transfer syntax; an unknown syntax throws "Syntax not recognised.".
  DIMSESetHandle(const AnsiString& tsUID, const AnsiString& charset);
  // The value-less skeleton of other's set (same tags, VRs and nesting, same transfer syntax):
  // the start of a response that answers other's keys.
  DIMSESetHandle(DIMSESetHandle& other, const AnsiString& charset);
  // Decodes the content of a memory stream in place: the stream is lent and must outlive the
  // handle unchanged. Any other kind of stream, or content of 4 GiB or more, is refused with
  // std::invalid_argument.
  DIMSESetHandle(LStream* stream, const AnsiString& tsUID, const AnsiString& charset);
  // Decodes size bytes at data in place: the caller's bytes must outlive the handle unchanged.
  DIMSESetHandle(const uint8_t* data, uint32_t size, const AnsiString& tsUID, const AnsiString& charset);
  ~DIMSESetHandle();
  DIMSESetHandle(const DIMSESetHandle&) = delete;
  DIMSESetHandle& operator=(const DIMSESetHandle&) = delete;

  uint32_t GetCount();
  LDicomElement* GetElementAt(uint32_t index);
  LDicomElement* FindElement(uint32_t tag);
  // Finds the element, or adds it when it is absent.
  LDicomElement* GetElement(uint32_t tag);
  LDicomElement* AddElement(uint32_t tag);
  void RemoveElement(uint32_t tag);
  // Removes the element named by the last tag of path from every item met on the way down.
  void RemoveElementByPath(const LVector<uint32_t>& path);
  // Appends the encoded set to stream; its position is kept.
  void SaveToStream(LStream* stream);
  void Dump();
  void ChangeTransferSyntax(const AnsiString& uid);

 private:
  std::unique_ptr<DIMSESet> set_;
};

}  // namespace dicom
