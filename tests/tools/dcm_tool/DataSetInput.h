// Opening the DICOM file a command reads: a missing or unreadable file is reported as such, and a
// file the reader could not read whole as "PATH: <the reader's error text>".
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "DicomSet/DataSetHandle.h"
#include "ToolCommand.h"
#include "ToolPaths.h"

namespace tool {

// The reader's exception, its text behind the path.
inline std::unique_ptr<dicom::DataSetHandle> ReadDataSet(const std::string& path) {
  RequireInputFile(path);
  try {
    return std::make_unique<dicom::DataSetHandle>(Utf8Path(path));
  } catch (const std::exception& e) {
    throw std::runtime_error(path + ": " + e.what());
  }
}

// The set, read without error.
inline std::unique_ptr<dicom::DataSetHandle> OpenDataSet(const std::string& path) {
  auto set = ReadDataSet(path);
  const WideString error = set->GetErrorText();
  if (!error.IsEmpty()) throw std::runtime_error(path + ": " + std::string(error.ToUtf8()));
  return set;
}

}  // namespace tool
