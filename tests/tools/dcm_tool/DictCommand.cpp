// dcm_tool dict: every data dictionary row as "gggg,eeee<TAB>VR<TAB>keyword", one a line.
#include "DicomSet/DataDictionary.h"
#include "ToolCommand.h"

static tool::ToolCommand dict("dict", "", "Prints every data dictionary row as tag, VR and keyword.", [](const std::vector<std::string>& args) {
  tool::RequireArgCount(args, 0, 0);
  std::string out;
  for (const dicom::DictEntry& row : dicom::DictionaryRows()) {
    out += dicom::TagToString(row.tag) + "\t" + dicom::VRToString(row.vr) + "\t" + row.keyword + "\n";
  }
  tool::WriteStdout(out);
  return 0;
});
