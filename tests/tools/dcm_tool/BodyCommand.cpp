// dcm_tool body-recode IN OUT [UID]: decodes the data set body of the DICOM file IN (after the
// 128-byte preamble, "DICM" and the file meta group) in the syntax its meta group names, and
// writes the body re-encoded (in UID when given, else in the same syntax) to OUT. Prints the
// body's start offset and the source syntax UID, tab-separated.
//
// dcm_tool body-dump IN: decodes the body the same way and prints one line per numeric, UI or CS
// element, nested ones included: "path<TAB>tag<TAB>VR<TAB>values" with the values joined by
// backslashes (integers in decimal, floating point with %.6g).
#include <cstdio>
#include <exception>
#include <string>

#include "DicomSet/DataDictionary.h"
#include "DicomSet/Decoder.h"
#include "DicomSet/Element.h"
#include "DicomSet/Encoder.h"
#include "DicomSet/UIDs.h"
#include "SysUtils/MemoryStream.h"
#include "ToolCommand.h"

namespace {

struct Body {
  LMemoryStream source;
  dicom::RecordMap records;
  AnsiString syntax;
  uint32_t start = 0;
};

// Loads the file and decodes its meta group (through the decoder itself) and its body.
void Load(const std::string& path, Body& body) {
  const std::string bytes = tool::ReadFileBytes(path);
  stream_util::WriteAll(body.source, bytes.data(), bytes.size());
  const auto size = static_cast<uint32_t>(bytes.size());
  if (size < 144 || bytes.compare(128, 4, "DICM") != 0) throw std::runtime_error("not a DICOM file");
  uint8_t* memory = body.source.Memory();
  dicom::RecordMap meta;
  dicom::Buffer groupLength(memory, 132, size, size - 132, dicom::kLittleEndian);
  dicom::Decoder::DecodeOne(groupLength, meta, dicom::uid::ExplicitVRLittleEndian);
  dicom::Element element;
  element.Attach(memory, &meta.begin()->second);
  const uint32_t metaLength = element.GetValue().ToUInt();
  if (metaLength > size - 144) throw std::runtime_error("meta group longer than the file");
  dicom::Buffer group(memory, 144, size, metaLength, dicom::kLittleEndian);
  dicom::Decoder::DecodeAll(group, meta, dicom::uid::ExplicitVRLittleEndian);
  auto found = meta.find(0x00020010);
  if (found == meta.end()) throw std::runtime_error("no transfer syntax");
  element.Attach(memory, &found->second);
  body.syntax = element.GetValue().ToAnsiString();
  body.start = 144 + metaLength;
  dicom::Buffer in(memory, body.start, size, size - body.start,
                   body.syntax == dicom::uid::ExplicitVRBigEndian ? dicom::kBigEndian : dicom::kLittleEndian);
  dicom::Decoder::DecodeAll(in, body.records, body.syntax);
}

std::string Values(LDicomElement* e) {
  std::string out;
  const int32_t count = e->GetValueCount();
  e->First();
  for (int32_t i = 0; i < count; ++i, e->Next()) {
    const LVariant v = e->GetValue();
    if (i) out += '\\';
    char text[64];
    switch (e->GetVR()) {
      case dicom::vr::FD: case dicom::vr::FL: case dicom::vr::DS:
        std::snprintf(text, sizeof text, "%.6g", v.ToDouble());
        out += text;
        break;
      case dicom::vr::UL:
        out += std::to_string(v.ToUInt());
        break;
      case dicom::vr::UI: case dicom::vr::CS:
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

void Dump(LDicomElement* parent, const std::string& path, std::string& out) {
  const int32_t count = parent->GetChildCount();
  for (int32_t i = 0; i < count; ++i) {
    LDicomElement* e = parent->GetChildAt(i);
    const uint32_t tag = e->GetTag();
    const std::string tagText = dicom::TagToString(tag);
    if (e->GetVR() == dicom::vr::SQ) {
      // Items come from the same proxy one after the other; each is dumped before the next.
      const int32_t items = e->GetValueCount();
      for (int32_t j = 0; j < items; ++j) {
        LDicomElement* item = e->GetChildAt(j);
        // The item's own child proxy serves the walk below, so e stays on this sequence.
        Dump(item, path + tagText + "[" + std::to_string(j) + "].", out);
      }
    } else if (Dumped(e->GetVR()) && (tag >> 16) != 0x0002) {
      out += path + "\t" + tagText + "\t" + std::string(dicom::VRToString(static_cast<uint16_t>(e->GetVR()))) + "\t" + Values(e) + "\n";
    }
  }
}

}  // namespace

static tool::ToolCommand bodyRecode("body-recode", "IN OUT [UID]", [](const std::vector<std::string>& args) {
  if (args.size() < 2) return 2;
  try {
    Body body;
    Load(args[0], body);
    const AnsiString target = args.size() > 2 ? AnsiString(args[2]) : body.syntax;
    LMemoryStream out;
    dicom::Encoder(body.records, &body.source, target, LStringList()).Write(&out);
    out.SetPosition(0);
    out.SaveToFile(WideString(args[1].c_str()));
    tool::WriteStdout(std::to_string(body.start) + "\t" + std::string(body.syntax) + "\n");
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
});

static tool::ToolCommand bodyDump("body-dump", "IN", [](const std::vector<std::string>& args) {
  if (args.empty()) return 2;
  try {
    Body body;
    Load(args[0], body);
    // A root record whose children are the body's records, so one walk covers every level.
    dicom::ValueRecord root(0, dicom::vr::SQ);
    root.children = std::move(body.records);
    dicom::Element top;
    top.Attach(body.source.Memory(), &root);
    std::string out;
    Dump(&top, "", out);
    tool::WriteStdout(out);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
});
