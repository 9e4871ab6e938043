// What dcm_scp serves beyond storage, from a folder of DICOM files read at start: find answers
// (any information model, the worklist ones included), get and move sub-operations (a move sends
// each object to its destination with DCMTK's storescu), storage commitment of the folder's
// objects, a print SCP that writes the image boxes it receives, and procedure-step requests that
// it accepts (or, with refuse set, refuses). Every served request prints one line to stdout.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "DicomNet/DicomSCPNotifyEvent.h"

namespace dicom {
class DataSetHandle;
}
class LDicomElement;

struct FolderServicesOptions {
  std::string aeTitle;         // calling AE title of move sub-operations
  std::filesystem::path data;  // the folder of files (empty: none)
  std::filesystem::path out;   // where printed image boxes go
  std::map<std::string, int> moveDestinations;  // AE title -> port on 127.0.0.1
  bool refuseNormalized = false;
};

class FolderServices {
 public:
  explicit FolderServices(FolderServicesOptions options);
  ~FolderServices();

  void Find(dicom::DIMSESetHandle* query, std::vector<dicom::DIMSESetHandle*>& results, const char* kind);
  void Index(dicom::DIMSESetHandle* identifier, LVector<LStringTriple>* index);
  bool ReadFile(const LStringTriple& record, LStream* file);
  bool Move(const LStringTriple& record, const AnsiString& destination);
  bool Commit(dicom::DIMSESetHandle* request, dicom::DIMSESetHandle* result);
  bool PrinterStatus(dicom::DIMSESetHandle* attributes);
  bool FilmBox(dicom::DIMSESetHandle* request, dicom::DIMSESetHandle* result);
  LStream* ImageBoxFile(const AnsiString& uid);
  bool ImageBoxDone(const AnsiString& uid, LStream* stream);
  bool Normalized(const char* what, const AnsiString& uid);
  void Print(const std::string& line);

 private:
  struct Object;
  std::vector<const Object*> Matching(dicom::DIMSESetHandle* query, bool ignoreLevel);

  FolderServicesOptions options_;
  std::vector<std::unique_ptr<Object>> objects_;
  std::mutex mutex_;
  std::mutex printMutex_;
};
