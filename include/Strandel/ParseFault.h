// Why the bytes of a DICOM object do not parse: the listener waits for an object that ends before
// its data set (the rest may still come), and the row of one refused for good says which it was.
#pragma once

#include <memory>

#include "DicomSet/DataSetHandle.h"
#include "SysUtils/MemoryStream.h"

enum class ParseFault {
  kNone,
  // A DICOM file (its preamble says so) whose parse ran past the end of its bytes: cut off.
  kEndsBeforeItsDataSet,
  // Anything else that does not parse, also bytes without the preamble that run out.
  kUnreadable,
};

// Parses what stream holds, from its start. When the set could be made at all (the elements read
// before a break in the body are in it) and set is given, it receives it; it reads the stream in
// place, which must outlive it unchanged.
ParseFault FindParseFault(LMemoryStream& stream, std::unique_ptr<dicom::DataSetHandle>* set = nullptr);
// The bytes of a file may be a DICOM file cut off: FindParseFault's kEndsBeforeItsDataSet (without
// a parse of bytes that lack the preamble), or they end within the preamble and its magic, an
// empty file too.
bool EndsBeforeItsDataSet(LMemoryStream& stream);
