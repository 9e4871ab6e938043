// dcm_tool ts UID...: for each UID, "UID<TAB>" and the seven predicates as 0/1 in slot order
// (explicit VR, big endian, deflated, encapsulated, RLE, JPEG 2000, lossless), or the
// constructor's error text.
#include <cstdint>
#include <stdexcept>

#include "DicomSet/TransferSyntax.h"
#include "ToolCommand.h"

static tool::ToolCommand ts("ts", "UID...", "Prints the seven properties of each transfer syntax UID as 0/1 flags.", [](const std::vector<std::string>& args) {
  tool::RequireArgCount(args, 1, SIZE_MAX);
  std::string out;
  for (const std::string& uid : args) {
    out += uid + "\t";
    try {
      const dicom::TS t(uid);
      for (bool b : {t.IsExplicitVR(), t.IsBigEndian(), t.IsDeflated(), t.IsEncapsulated(), t.IsRLE(), t.IsJpeg2000(),
                     t.IsLossless()})
        out += b ? '1' : '0';
    } catch (const std::exception& e) {
      out += e.what();
    }
    out += "\n";
  }
  tool::WriteStdout(out);
  return 0;
});
