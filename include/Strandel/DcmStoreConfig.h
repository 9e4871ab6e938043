// LDcmStoreConfig: the presentation contexts one DICOM service of the upload list accepts, read
// from "Config/DcmConfig.ini" of the module folder. The section "<service>\AbstractSyntax" names
// one accepted SOP class per key and "<service>\TransferSyntax" one transfer syntax per key; the
// values do not matter. "CheckCalledAETitle" of the section "<service>" set to 1 makes the service
// refuse associations addressed to another called AE title (default 0: accepted and logged).
#pragma once

#include <vector>

#include "SysUtils/Strings.h"

struct DcmSyntaxEntry {
  WideString key;
  WideString value;
};

class LDcmStoreConfig {
 public:
  // service: "Dicom Store" or "Dicom Worklist". moduleFolder: where "Config/" lies (empty: the
  // library's folder).
  explicit LDcmStoreConfig(WideString service, WideString moduleFolder = WideString());

  // Reads both sections once; a missing file is logged and read again by the next call.
  void GetDcmSCPConfig();

  std::vector<DcmSyntaxEntry> AbstractSyntaxes;
  std::vector<DcmSyntaxEntry> TransferSyntaxes;
  bool CheckCalledAETitle = false;
  WideString ServiceName;
  bool Loaded = false;

 private:
  WideString moduleFolder_;
};
