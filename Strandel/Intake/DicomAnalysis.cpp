// The analysis of one DICOM object on its way to the upload list: it parks what cannot be taken
// (marking the record refused, so that a device is not told it is stored), drops what is not
// uploaded on purpose, hands volumes to the series builders, runs the vendor fix-ups and fills
// the analysis record that the rest of the upload road reads. It keeps no state and takes
// no lock; it runs on the thread that delivers the object.
#include <cmath>
#include <memory>
#include <stdexcept>

#include "DicomAnalysisRecord.h"
#include "DicomSet/DataSetHandle.h"
#include "DicomSet/Tags.h"
#include "DicomSet/UIDs.h"
#include "Strandel/DicomText.h"
#include "Strandel/IntakeCompression.h"
#include "Strandel/Iso2022Text.h"
#include "Strandel/ReceivedObject.h"
#include "Strandel/StudyFields.h"
#include "Strandel/UploadThread.h"
#include "SysUtils/FileNamePart.h"
#include "SysUtils/Log.h"
#include "SysUtils/NewFile.h"
#include "SysUtils/Paths.h"
#include "SysUtils/PrivateFolder.h"
#include "SysUtils/UniqueId.h"
#include "WebService/HashBucket.h"

namespace {

namespace uid = dicom::uid;

constexpr char16_t kDicomAnalysisTag[] = u"LUploadThread::DicomAnalysis";
constexpr char kRawDataStorage[] = "1.2.840.10008.5.1.4.1.1.66";

using namespace dicom::tag;
enum : uint32_t {
  kImageType = 0x00080008,
};

struct ImageTypeFlags {
  bool axial = false, volume = false, original = false, addition = false, derived = false, secondary = false;
};

ImageTypeFlags ReadImageType(dicom::DataSetHandle& set) {
  ImageTypeFlags flags;
  LDicomElement* element = set.FindElement(kImageType);
  if (element->IsEmpty()) return flags;
  const int32_t count = element->GetValueCount();
  element->First();
  for (int32_t i = 0; i < count; ++i) {
    const WideString value = element->GetValue().ToWideString();
    flags.axial |= value.Contains(u"AXIAL");
    flags.volume |= value.Contains(u"VOLUME");
    flags.original |= value.Contains(u"ORIGINAL");
    flags.addition |= value.Contains(u"ADDITION");
    flags.derived |= value.Contains(u"DERIVED");
    flags.secondary |= value.Contains(u"SECONDARY");
    element->Next();
  }
  return flags;
}

// A device that writes no manufacturer is taken at its word that a CT slice is axial only when
// the slice has a thickness and a pixel spacing.
bool HasSliceGeometry(dicom::DataSetHandle& set) {
  if (analysis::NumberValue(set.FindElement(kSliceThickness), 0) == 0.0) return false;
  LDicomElement* spacing = set.FindElementDeep(kPixelSpacing);
  if (spacing->IsEmpty()) spacing = set.FindElement(kImagerPixelSpacing);
  const double x = analysis::NumberValue(spacing, 0), y = analysis::NumberValue(spacing, 1);
  return !(std::abs(x) <= 1e-6 && std::abs(y) <= 1e-6);
}

bool IsAxialByVendor(dicom::DataSetHandle& set, const WideString& sopClass, const WideString& modality,
                     const WideString& maker, const WideString& model, const ImageTypeFlags& flags) {
  const WideString lower = maker.LowerCase(), upper = maker.UpperCase();
  const bool ctClass = sopClass == uid::CTImageStorage;
  if (lower == u"bondent imaging" || lower == u"meyer" || lower == u"hdxwill" || lower == u"kangda" ||
      upper == u"BONDENT")
    return true;
  // Compares the Study UID with the CT class text, as the devices this rule was made for expect.
  if (upper == u"VATECH" && DicomText(set, kStudyInstanceUID) == uid::CTImageStorage) return true;
  if (ctClass && (upper == u"MKS" || upper == u"GENORAY" || maker == u"J.Morita.Mfg.Corp." || maker == u"VATECH Co., Ltd."))
    return true;
  if (maker.empty() && ctClass && modality == u"CT" && HasSliceGeometry(set)) return true;
  return flags.original && model.UpperCase() == u"BONDREAM 3D-1020";
}

int32_t FrameCount(dicom::DataSetHandle& set) {
  const double value = analysis::NumberValue(set.FindElement(kNumberOfFrames), 0);
  return value >= 0 && value <= 2147483647.0 ? static_cast<int32_t>(value) : 0;
}

}  // namespace

void LUploadThread::MarkRefused(LJSON& info, const WideString& why) { info["Refused"].SetString(why); }

bool LUploadThread::IsRefused(const LJSON& info) { return !const_cast<LJSON&>(info).Get("Refused").IsEnd(); }

void LUploadThread::MarkLeftOut(LJSON& info, const WideString& why) { info["LeftOut"].SetString(why); }

WideString LUploadThread::LeftOutReason(const LJSON& info) { return const_cast<LJSON&>(info).Get("LeftOut").GetString(); }

void LUploadThread::MarkExcluded(LJSON& info, const WideString& why) {
  MarkLeftOut(info, why);
  info["Excluded"].SetBool(true);
}

bool LUploadThread::IsExcluded(const LJSON& info) { return const_cast<LJSON&>(info).Get("Excluded").GetBool(); }

// Parked objects keep the bytes they arrived with: what could be parsed of them is not the object.
// Each gets a file of its own, made here and never written over: objects without a SOP Instance
// UID (files that are no DICOM at all) are named by a fresh id, and a name already taken (the same
// object parked twice) gets a number.
WideString LUploadThread::ParkObject(LMemoryStream& stream, const char16_t* tag, const WideString& text,
                                     const WideString& sop, const WideString& study, const WideString& series) {
  constexpr int32_t kNumberedNames = 1000;
  const WideString folder = GetErrorDir();
  WideString named;
  if (sop.empty() || !ObjectFilePath(folder, sop, study, series, named))
    ObjectFilePath(folder, WideString(static_cast<unsigned long long>(CreateUniqueID())), study, series, named);
  ForcePrivateDirectories(folder);
  WideString path = named;
  std::unique_ptr<LNewFile> file = LNewFile::Create(path);
  for (int32_t n = 1; !file && n <= kNumberedNames; ++n) {
    path = ChangeFileExt(named, u"_" + WideString(n) + u".dcm");
    file = LNewFile::Create(path);
  }
  if (!file) throw std::runtime_error("no free name in the error folder for " + named.ToUtf8());
  const uint64_t position = stream.GetPosition();
  stream.SetPosition(0);
  stream.SaveToStream(file->Stream());
  file->Commit();
  stream.SetPosition(position);
  Log(2, tag, text + path);
  return path;
}

bool LUploadThread::ObjectFilePath(const WideString& folder, const WideString& sopUID, const WideString& studyUID,
                                   const WideString& seriesUID, WideString& path) {
  const WideString key = studyUID + seriesUID;
  const HashBucketPair buckets = GetHashBucketW(key.c_str(), static_cast<int32_t>(key.size()));
  const WideString suffix = u"." + WideString(buckets.first) + u"." + WideString(buckets.second) + u".dcm";
  if (sopUID.empty()) {
    path = folder + suffix;
    return true;
  }
  return JoinFileNamePart(folder, sopUID, suffix, path);
}

bool LUploadThread::DicomAnalysis(LMemoryStream& stream, LJSON& info, ObjectCompression* deferred,
                                  std::unique_ptr<dicom::DataSetHandle>* corrected) {
  const uint32_t arrivedSize = static_cast<uint32_t>(stream.GetSize());
  std::unique_ptr<dicom::DataSetHandle> set;
  WideString study, series, sop;
  try {
    set = std::make_unique<dicom::DataSetHandle>(&stream);
    study = DicomText(*set, kStudyInstanceUID);
    series = DicomText(*set, kSeriesInstanceUID);
    sop = DicomText(*set, kSOPInstanceUID);
  } catch (const std::exception&) {
    set.reset();  // not even a header to read: parked below like any object that does not parse
  }

  const auto park = [&](const WideString& text) {
    MarkRefused(info, text);
    ParkObject(stream, kDicomAnalysisTag, text, sop, study, series);
    return false;
  };
  // Not uploaded on purpose; the reason stays in the record for a caller that keeps such objects.
  const auto leaveOut = [&](const char16_t* why) {
    MarkLeftOut(info, why);
    return false;
  };
  // A volume counts as taken only when every frame became a slice; its own bytes are not kept.
  const auto split = [&](bool built) {
    if (!built || info.Get("SeriesCount").GetInt() != FrameCount(*set)) return park(u"volume not split into slices, parked: ");
    return IsAcceptedImage(info);
  };
  if (!set || !set->GetErrorText().empty()) return park(u"影像数据加载失败!");

  const WideString sopClass = DicomText(*set, kSOPClassUID);
  WideString modality = DicomText(*set, kModality);
  WideString maker = DicomText(*set, kManufacturer);
  WideString name = DicomText(*set, kPatientName);
  const WideString model = DicomText(*set, kManufacturerModelName);
  analysis::FillCloudFlag(*set, info);
  if (modality.empty()) return park(u"Modality=NULL加载失败!");

  if (name.empty()) {
    name = u"未命名";
    set->GetElement(kPatientName)->SetValue(LVariant(name));
  } else if (NamesJisX0208(*set) && name.Contains(u"\x1B")) {
    // The data layer decodes the declared character sets itself; only a name that still holds
    // its escape sequences is decoded here.
    name = DecodeIso2022Text(name);
  }

  if (modality.UpperCase() == u"CBCT" && (sopClass == uid::CTImageStorage || sopClass == uid::EnhancedCTImageStorage)) {
    set->GetElement(kModality)->SetValue(LVariant(u"CT"));
    modality = u"CT";
  }

  if (sopClass == uid::XRay3DCraniofacialImageStorage) {
    modality = u"CT";
    info["Modality"].SetString(modality);
    return split(CreateXRay3DDicom(*set, info));
  }

  bool isAxial = false;
  if (modality == u"CT") {
    ImageTypeFlags flags = ReadImageType(*set);
    if (maker.UpperCase() == u"SOREDEX" && model.UpperCase() == u"CRANEX3D") flags.axial = true;
    if (!flags.axial && (flags.derived || flags.secondary)) return leaveOut(u"a derived or secondary CT image that is not an axial slice");
    isAxial = flags.axial || IsAxialByVendor(*set, sopClass, modality, maker, model, flags);
    if (sopClass == uid::EnhancedCTImageStorage && flags.volume) {
      info["Modality"].SetString(modality);
      // A volume that is neither ORIGINAL nor ADDITION is left out on purpose.
      if (!(flags.original || flags.addition)) return IsAcceptedImage(info) || leaveOut(u"a CT volume neither ORIGINAL nor ADDITION");
      return split(CreateVolDicom(*set, info));
    }
    if (FrameCount(*set) > 1) {
      info["Modality"].SetString(modality);
      return split(CreateSlicerDicom(*set, info));
    }
  }

  if (maker.UpperCase() == u"SIRONA") {
    if (sopClass == kRawDataStorage) {
      MarkExcluded(info, u"raw data of a SIRONA device");
      return false;
    }
    if (model.UpperCase() == u"ORTHOPHOS S" && modality == u"CT" && sopClass != uid::CTImageStorage)
      return leaveOut(u"an ORTHOPHOS S CT object that is not a CT image");
  }

  std::optional<PreAccountUids> preAccount;
  WideString account;
  const bool changed = ProcessorDicom(*set, deferred, &preAccount, &account);
  modality = DicomText(*set, kModality);
  maker = DicomText(*set, kManufacturer);
  study = DicomText(*set, kStudyInstanceUID);
  series = DicomText(*set, kSeriesInstanceUID);
  sop = DicomText(*set, kSOPInstanceUID);
  if (study.empty() || series.empty() || sop.empty()) return park(u"Study, Series or SOP Instance UID missing, parked: ");

  analysis::FillRecord(*set, info, {arrivedSize, study, series, sop, modality, maker, isAxial, name, CurrentYear(), account});
  if (preAccount) {
    LReceivedObject waiting;
    waiting.PreAccount = preAccount;
    waiting.ToJSON(info, LReceivedObject::kPreAccount);
  }

  const bool vendorCapture =
      sopClass == uid::SecondaryCaptureImageStorage && (maker.UpperCase() == u"POINTNIX" || modality == u"CT");
  const bool accepted = !vendorCapture && IsAcceptedImage(info);
  if (vendorCapture)
    leaveOut(u"a secondary capture of a CT or of a POINTNIX device");
  else if (!accepted)
    leaveOut(u"a CT image that is not an axial slice (no AXIAL image type, no maker known to write axial slices)");
  // An object not taken keeps the bytes it came with: they are what its caller keeps of it.
  if (changed && accepted && corrected) {
    *corrected = std::move(set);
  } else if (changed && accepted) {
    LMemoryStream rewritten(kObjectStreamGrowth);
    set->SaveToStream(&rewritten);
    set.reset();  // the set reads the old contents in place
    stream.MoveFrom(rewritten);
  }
  set.reset();
  stream.SetPosition(0);
  return accepted;
}
