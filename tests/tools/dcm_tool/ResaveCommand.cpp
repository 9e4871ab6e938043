// dcm_tool resave IN OUT: opens IN and saves it unchanged as OUT (through a temporary file renamed
// over OUT). A file that cannot be read whole is not written: its error text goes to standard
// error and the exit code is 1. OUT is handed to the data set as narrow (GB18030) text, the form
// the system's callers use.
#include "DataSetInput.h"

static tool::ToolCommand resave("resave", "IN OUT", "Reads a DICOM file and saves it unchanged under another name.",
                                [](const std::vector<std::string>& args) {
                                  tool::RequireArgCount(args, 2, 2);
                                  tool::OpenDataSet(args[0])->SaveToFile(AnsiString(tool::Utf8Path(args[1])));
                                  return 0;
                                });
