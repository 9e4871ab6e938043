// import_tool split IN DIR: cuts the multi-frame object IN into slice files in DIR with the
// upload thread's series builder that the per-object analysis picks for it:
//   X-Ray 3D Craniofacial (any modality)            CreateXRay3DDicom
//   CT (CBCT counts for the CT classes), Enhanced CT
//     with VOLUME and ORIGINAL or ADDITION          CreateVolDicom
//   other CT objects of more than one frame         CreateSlicerDicom
// A CT object marked DERIVED or SECONDARY but not AXIAL is dropped before any builder. Prints
// the builder and its result ("CreateVolDicom true"), then the analysis record as JSON, with
// the builder's log records on standard error. Exit code 0 when the builder went through the
// frames, 1 when it refused the object or no builder takes it ("none" is printed).
#include <filesystem>
#include <iostream>
#include <string>

#include "../dcm_tool/DataSetInput.h"
#include "Strandel/UploadThread.h"
#include "StderrLogSink.h"
#include "ToolCommand.h"

namespace {

constexpr const char16_t* kCtClass = u"1.2.840.10008.5.1.4.1.1.2";
constexpr const char16_t* kEnhancedCtClass = u"1.2.840.10008.5.1.4.1.1.2.1";
constexpr const char16_t* kXRay3DClass = u"1.2.840.10008.5.1.4.1.1.13.1.2";

using Builder = bool (LUploadThread::*)(dicom::DataSetHandle&, LJSON&);
struct Choice {
  const char* name = "none";
  Builder builder = nullptr;
};

WideString Text(dicom::DataSetHandle& set, uint32_t tag) {
  LDicomElement* element = set.FindElement(tag);
  element->First();
  return element->GetValue().ToWideString().TrimRight();
}

Choice Pick(dicom::DataSetHandle& set, WideString& modality) {
  const WideString sopClass = Text(set, 0x00080016);
  modality = Text(set, 0x00080060);
  if (sopClass == kXRay3DClass) {
    modality = u"CT";
    return {"CreateXRay3DDicom", &LUploadThread::CreateXRay3DDicom};
  }
  if (modality.UpperCase() == u"CBCT" && (sopClass == kCtClass || sopClass == kEnhancedCtClass)) modality = u"CT";
  if (modality != u"CT") return {};

  bool axial = false, volume = false, original = false, addition = false, derived = false;
  LDicomElement* imageType = set.FindElement(0x00080008);
  imageType->First();
  for (int32_t i = 0, n = imageType->GetValueCount(); i < n; ++i, imageType->Next()) {
    const WideString value = imageType->GetValue().ToWideString();
    axial |= value.Contains(u"AXIAL");
    volume |= value.Contains(u"VOLUME");
    original |= value.Contains(u"ORIGINAL");
    addition |= value.Contains(u"ADDITION");
    derived |= value.Contains(u"DERIVED") || value.Contains(u"SECONDARY");
  }
  axial |= Text(set, 0x00080070).UpperCase() == u"SOREDEX" && Text(set, 0x00081090).UpperCase() == u"CRANEX3D";
  if (!axial && derived) return {};
  if (sopClass == kEnhancedCtClass && volume) {
    if (original || addition) return {"CreateVolDicom", &LUploadThread::CreateVolDicom};
    return {};
  }
  LDicomElement* frames = set.FindElement(0x00280008);
  frames->First();
  if (frames->GetValue().IsEmpty() || frames->GetValue().ToInt() <= 1) return {};
  return {"CreateSlicerDicom", &LUploadThread::CreateSlicerDicom};
}

}  // namespace

static tool::ToolCommand split(
    "split", "IN DIR",
    "Cuts the multi-frame object IN into slice files in DIR with the series builder the analysis picks; prints the "
    "builder, its result and the record.",
    [](const std::vector<std::string>& args) {
      tool::RequireArgCount(args, 2, 2);
      if (!std::filesystem::is_directory(args[1])) throw std::runtime_error(args[1] + ": not a folder");
      tool::InstallStderrLogSink();
      LUploadThread& thread = GetUploadThread();
      tool::InstallStderrLogSink().Echo(0);
      const auto set = tool::OpenDataSet(args[0]);
      LJSON record;
      record["tempdir"].SetString(tool::Utf8Path(args[1]));
      WideString modality;
      const Choice choice = Pick(*set, modality);
      bool result = false;
      if (choice.builder) {
        record["Modality"].SetString(modality);
        result = (thread.*choice.builder)(*set, record);
      }
      std::cout << choice.name << (choice.builder ? (result ? " true" : " false") : "") << '\n'
                << record.ToStringUTF8().c_str() << std::endl;
      return result ? 0 : 1;
    });
