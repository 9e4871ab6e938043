// dcm_tool body-recode IN OUT [UID]: decodes the data set body of the DICOM file IN (after the
// 128-byte preamble, "DICM" and the file meta group) in the syntax its meta group names, and
// writes the body re-encoded (in UID when given, one of the three uncompressed syntaxes, else in
// the same syntax) to OUT. Prints the body's start offset and the source syntax UID,
// tab-separated.
//
// dcm_tool body-dump IN: decodes the body the same way and prints one line per numeric, UI or CS
// element, nested ones included: "path<TAB>tag<TAB>VR<TAB>values" with the values joined by
// backslashes (integers in decimal, floating point with %.6g).
//
// The file is read through a data-set handle, whose body stream of an unchanged file is the body
// bytes as they lie in the file; a message data-set handle decodes and encodes those bytes.
#include <cstdio>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

#include "DicomSet/DIMSESetHandle.h"
#include "DicomSet/DataDictionary.h"
#include "DataSetInput.h"
#include "DicomSet/FileMetaInfo.h"
#include "DicomSet/VR.h"
#include "SysUtils/MemoryStream.h"
#include "SysUtils/Stream.h"
#include "ToolCommand.h"
#include "ToolPaths.h"

namespace {

struct Body {
  std::unique_ptr<dicom::DataSetHandle> file;
  std::unique_ptr<dicom::DIMSESetHandle> set;
  AnsiString syntax;
  uint64_t start = 0;
};

// Reads the file and decodes its body in the syntax of its meta group.
void Load(const std::string& path, Body& body) {
  body.file = tool::OpenDataSet(path);
  // A file the reader had to complete (no meta group, a repaired syntax) has no body of its own
  // bytes to decode.
  if (body.file->IsModified()) throw std::runtime_error("not a DICOM file with a complete meta group");
  body.syntax = body.file->GetMetaInfo()->transferSyntaxUID;
  if (body.syntax.IsEmpty()) throw std::runtime_error("no transfer syntax");
  LStream* bytes = body.file->GetDataStream();
  body.start = body.file->GetFileLength() - bytes->GetSize();
  body.set = std::make_unique<dicom::DIMSESetHandle>(bytes, body.syntax, "");
}

std::string NumericValues(LDicomElement* e) {
  std::string out;
  const int32_t count = e->GetValueCount();
  e->First();
  for (int32_t i = 0; i < count; ++i, e->Next()) {
    const LVariant v = e->GetValue();
    if (i) out += '\\';
    char text[64];
    switch (e->GetVR()) {
      case dicom::vr::FD:
      case dicom::vr::FL:
      case dicom::vr::DS:
        std::snprintf(text, sizeof text, "%.6g", v.ToDouble());
        out += text;
        break;
      case dicom::vr::UL:
        out += std::to_string(v.ToUInt());
        break;
      case dicom::vr::UI:
      case dicom::vr::CS:
        out += v.ToAnsiString();
        break;
      default:
        out += std::to_string(v.ToInt());
    }
  }
  return out;
}

bool Dumped(uint32_t code) {
  using namespace dicom::vr;
  for (uint32_t c : {US, SS, UL, SL, FL, FD, IS, DS, UI, CS})
    if (c == code) return true;
  return false;
}

// One element and, for a sequence, every item below it.
void Dump(LDicomElement* e, const std::string& path, std::string& out);

void DumpChildren(LDicomElement* parent, const std::string& path, std::string& out) {
  const int32_t count = parent->GetChildCount();
  for (int32_t i = 0; i < count; ++i) Dump(parent->GetChildAt(i), path, out);
}

void Dump(LDicomElement* e, const std::string& path, std::string& out) {
  const uint32_t tag = e->GetTag();
  const std::string tagText = dicom::TagToString(tag);
  if (e->GetVR() == dicom::vr::SQ) {
    // Items come from the same proxy one after the other; each is dumped before the next. The
    // item's own child proxy serves the walk below, so e stays on this sequence.
    const int32_t items = e->GetValueCount();
    for (int32_t j = 0; j < items; ++j)
      DumpChildren(e->GetChildAt(j), path + tagText + "[" + std::to_string(j) + "].", out);
  } else if (Dumped(e->GetVR()) && (tag >> 16) != 0x0002) {
    out += path + "\t" + tagText + "\t" + std::string(dicom::VRToString(static_cast<uint16_t>(e->GetVR()))) + "\t" +
           NumericValues(e) + "\n";
  }
}

}  // namespace

static tool::ToolCommand bodyRecode("body-recode", "IN OUT [UID]", "Decodes the body of a DICOM file and writes it re-encoded (in UID when given) without the meta group.", [](const std::vector<std::string>& args) {
  tool::RequireArgCount(args, 2, 3);
  {
    Body body;
    Load(args[0], body);
    if (args.size() > 2) {
      body.set->ChangeTransferSyntax(args[2]);
      // The set names its syntax in (0002,0010); a syntax it cannot switch to leaves it as it was.
      if (body.set->FindElement(0x00020010)->GetValue().ToAnsiString() != AnsiString(args[2]))
        throw std::runtime_error("not an uncompressed transfer syntax: " + args[2]);
    }
    LMemoryStream out;
    body.set->SaveToStream(&out);
    out.SetPosition(0);
    out.SaveToFile(tool::Utf8Path(args[1]));
    tool::WriteStdout(std::to_string(body.start) + "\t" + std::string(body.syntax) + "\n");
    return 0;
  }
});

static tool::ToolCommand bodyDump("body-dump", "IN", "Decodes the body of a DICOM file and prints its numeric, UI and CS elements, one a line.", [](const std::vector<std::string>& args) {
  tool::RequireArgCount(args, 1, 1);
  {
    Body body;
    Load(args[0], body);
    std::string out;
    // The set's one proxy is re-pointed by each GetElementAt: every element is dumped before the
    // next lookup.
    const uint32_t count = body.set->GetCount();
    for (uint32_t i = 0; i < count; ++i) Dump(body.set->GetElementAt(i), "", out);
    tool::WriteStdout(out);
    return 0;
  }
});
