// dcm_tool resave IN OUT: opens IN and saves it unchanged as OUT (through a temporary file renamed
// over OUT). A file that cannot be read whole is not written: its error text goes to standard
// error and the exit code is 1. OUT is handed to the data set as narrow (GB18030) text, the form
// the system's callers use.
#include <cstdio>
#include <exception>

#include "DicomSet/DataSetHandle.h"
#include "ToolCommand.h"
#include "ToolPaths.h"

static tool::ToolCommand resave("resave", "IN OUT", [](const std::vector<std::string>& args) {
  if (args.size() != 2) {
    std::fprintf(stderr, "resave needs an input and an output file\n");
    return 2;
  }
  try {
    dicom::DataSetHandle set(tool::Utf8Path(args[0]));
    if (!set.GetErrorText().IsEmpty()) {
      std::fprintf(stderr, "%s\n", set.GetErrorText().ToUtf8().c_str());
      return 1;
    }
    set.SaveToFile(AnsiString(tool::Utf8Path(args[1])));
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
});
