// dcm_tool dimse SYNTAX OUT: builds a worklist-style DIMSE data set (UTF-8 character set, a
// Chinese patient name, a number, a sequence with one item) in the transfer syntax and writes its
// encoded bytes, as they would travel in P-DATA, to OUT.
#include <cstdio>
#include <exception>
#include <fstream>

#include "DicomSet/DIMSESetHandle.h"
#include "SysUtils/MemoryStream.h"
#include "ToolCommand.h"

static tool::ToolCommand dimse("dimse", "SYNTAX OUT", [](const std::vector<std::string>& args) {
  if (args.size() != 2) {
    std::fprintf(stderr, "dimse needs a transfer syntax UID and an output file\n");
    return 2;
  }
  try {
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
    return out ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
});
