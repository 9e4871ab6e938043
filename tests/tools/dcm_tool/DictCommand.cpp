// dcm_tool dict: every data dictionary row as "gggg,eeee<TAB>VR<TAB>keyword", one a line.
#include "DicomSet/DataDictionary.h"
#include "ToolCommand.h"

static tool::ToolCommand dict("dict", "", [](const std::vector<std::string>& args) {
  if (!args.empty()) return 2;
  std::string out;
  for (const dicom::DictEntry& row : dicom::DictionaryRows()) {
    out += dicom::TagToString(row.tag) + "\t" + dicom::VRToString(row.vr) + "\t" + row.keyword + "\n";
  }
  tool::WriteStdout(out);
  return 0;
});
