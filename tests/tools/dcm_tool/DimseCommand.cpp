// dcm_tool dimse SYNTAX OUT: builds a worklist-style DIMSE data set (UTF-8 character set, a
// Chinese patient name, a number, a sequence with one item) in the transfer syntax and writes its
// encoded bytes, as they would travel in P-DATA, to OUT.
#include <stdexcept>
#include <fstream>

#include "DicomSet/DIMSESetHandle.h"
#include "SysUtils/MemoryStream.h"
#include "ToolCommand.h"

static tool::ToolCommand dimse("dimse", "SYNTAX OUT", "Writes a sample worklist-style DIMSE data set encoded in SYNTAX, as it travels in P-DATA.", [](const std::vector<std::string>& args) {
  tool::RequireArgCount(args, 2, 2);
  {
    dicom::DIMSESetHandle set(args[0], "ISO_IR 192");
    set.GetElement(0x00100010)->SetValue(LVariant(u"\u5f20\u4e09^\u674e\u56db"));
    set.GetElement(0x00100020)->SetValue(LVariant("PID-0001"));
    set.GetElement(0x00280010)->SetValue(LVariant(uint16_t{512}));
    LDicomElement* sequence = set.GetElement(0x00400100);
    LDicomElement* item = sequence->AddChild(0xFFFEE000);
    item->AddChild(0x00400001)->SetValue(LVariant("STATION1"));
    item->AddChild(0x00400002)->SetValue(LVariant("20240131"));
    LMemoryStream bytes;
    set.SaveToStream(&bytes);
    std::ofstream out(args[1], std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.Memory()), static_cast<std::streamsize>(bytes.GetSize()));
    if (!out) throw std::runtime_error(args[1] + ": could not be written");
    return 0;
  }
});
