// dicom::DataSetHandle: how the rest of the system reaches a DICOM object (a file or a received
// data set). A handle is a local object that owns its set from construction to destruction and
// forwards every operation to it; exceptions of the set reach the caller unchanged.
//
// Elements, streams, meta records and syntax objects handed out belong to the set and live no
// longer than the handle; every element lookup re-points the one element proxy handed out before.
// A handle is neither copied nor moved: there is never a second owner of its set.
#pragma once

#include <cstdint>
#include <memory>

#include "DicomSet/DicomElement.h"
#include "SysUtils/Strings.h"

class LStream;
class LTransferSyntax;

namespace dicom {

class DataSet;
class FileMetaInfo;

class DataSetHandle {
 public:
  // An empty set.
  DataSetHandle();
  // The DICOM file or bare data set held by stream. A memory stream is read in place: it is lent,
  // and must outlive the handle unchanged; the handle never deletes it.
  explicit DataSetHandle(LStream* stream);
  // The file at path.
  explicit DataSetHandle(const WideString& path);
  // The elements of the file the stream reads before its outermost element with the tag, read
  // from as little of the file as reaches it (DataSet::ReadBefore): for reading a large object's
  // header without holding the object. Never change or save such a set.
  static std::unique_ptr<DataSetHandle> ReadBefore(LStream& file, uint32_t tag);
  ~DataSetHandle();
  DataSetHandle(const DataSetHandle&) = delete;
  DataSetHandle& operator=(const DataSetHandle&) = delete;

  uint32_t GetFileLength();
  uint32_t GetCount();
  bool IsModified();
  LDicomElement* GetElementAt(uint32_t index);
  LDicomElement* FindElementDeep(uint32_t tag);
  LDicomElement* FindElement(uint32_t tag);
  // Finds the element, or adds it when it is absent.
  LDicomElement* GetElement(uint32_t tag);
  LDicomElement* AddElement(uint32_t tag);
  void RemoveElement(uint32_t tag);
  bool Compress(uint8_t quality, uint8_t isJpeg2000);
  bool Decompress();
  // Makes stream the DICOM file; its position is kept.
  void SaveToStream(LStream* stream);
  // path is narrow (GB18030) text.
  void SaveToFile(const AnsiString& path);
  FileMetaInfo* GetMetaInfo();
  // The body without group 0002.
  LStream* GetDataStream();
  void Dump();
  LTransferSyntax* GetTransferSyntax();
  void ChangeTransferSyntax(const AnsiString& uid);
  // Empty when the object was read without error.
  WideString GetErrorText();

 private:
  explicit DataSetHandle(std::unique_ptr<DataSet> set);
  std::unique_ptr<DataSet> set_;
};

}  // namespace dicom
