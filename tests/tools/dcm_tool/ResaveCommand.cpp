// dcm_tool resave IN OUT: opens IN and saves it unchanged as OUT (through a temporary file renamed
// over OUT). A file that cannot be read whole is not written: its error text goes to standard
// error and the exit code is 1.
#include <cstdio>
#include <exception>

#include "DicomSet/DataSet.h"
#include "ToolCommand.h"

static tool::ToolCommand resave("resave", "IN OUT", [](const std::vector<std::string>& args) {
  if (args.size() != 2) {
    std::fprintf(stderr, "resave needs an input and an output file\n");
    return 2;
  }
  try {
    WideString in, out;
    in.AssignUtf8(args[0].data(), static_cast<int32_t>(args[0].size()));
    out.AssignUtf8(args[1].data(), static_cast<int32_t>(args[1].size()));
    dicom::DataSet set(in);
    if (!set.GetErrorText().IsEmpty()) {
      std::fprintf(stderr, "%s\n", set.GetErrorText().ToUtf8().c_str());
      return 1;
    }
    set.SaveToFile(out);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
});
