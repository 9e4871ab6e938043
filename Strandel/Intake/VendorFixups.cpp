// The vendor fix-ups of one DICOM object before upload: one pass of ordered rules over working
// values read once at the start. Each rule tests the working values as the rules before it left
// them, writes the elements it mends and, where it relabels an image, asks for recompression.
// The pass ends by compressing the pixel data the way the cloud side expects: CT lossless JPEG,
// every other image lossy JPEG 2000, reports and presentation states never; or, for the intake of
// received objects, by saying how, for a compression off the connection thread.
#include <cmath>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "DicomSet/DataSetHandle.h"
#include "DicomSet/DerivedUid.h"
#include "DicomSet/Tags.h"
#include "DicomSet/TransferSyntax.h"
#include "DicomSet/UIDs.h"
#include "Strandel/AccountUids.h"
#include "Strandel/IntakeCompression.h"
#include "Strandel/UploadThread.h"
#include "SysUtils/DateTime.h"
#include "SysUtils/Log.h"

namespace {

namespace uid = dicom::uid;

constexpr char16_t kVendorFixupsTag[] = u"LUploadThread::ProcessorDicom";
constexpr char16_t kParseTag[] = u"LParseDicomFile";

using namespace dicom::tag;
enum : uint32_t {
  kMediaStorageSOPClassUID = 0x00020002,
  kMediaStorageSOPInstanceUID = 0x00020003,
  kInstitutionName = 0x00080080,
  kCodeValue = 0x00080100,
  kCodingSchemeDesignator = 0x00080102,
  kStationName = 0x00081010,
  kStudyDescription = 0x00081030,
  kAnatomicRegionSequence = 0x00082218,
  kDerivationCodeSequence = 0x00089215,
  kSecondaryCaptureDeviceManufacturer = 0x00181016,
  kStudyID = 0x00200010,
  kImagePositionPatient = 0x00200032,
  kSliceLocation = 0x00201041,
  kRows = 0x00280010,
  kColumns = 0x00280011,
  kPrivateCreator39 = 0x00390010,
  kPrivate391021 = 0x00391021,
  kOriginalAttributesSequence = 0x04000561,
  kDocumentTitle = 0x00420010,
};

constexpr const char* kUncompressedClasses[] = {
    uid::GrayscaleSoftcopyPresentationStateStorage, uid::BasicTextSRStorage, uid::EnhancedSRStorage,
    uid::ComprehensiveSRStorage, uid::ProcedureLogStorage, uid::MammographyCADSRStorage,
    uid::KeyObjectSelectionDocumentStorage, uid::ChestCADSRStorage, uid::XRayRadiationDoseSRStorage,
};

struct ClinicNameSetting {
  std::mutex lock;
  WideString name;
};

ClinicNameSetting& ClinicName() {
  static ClinicNameSetting setting;
  return setting;
}

bool OneOf(const AnsiString& text, std::initializer_list<const char*> choices) {
  for (const char* choice : choices)
    if (text == choice) return true;
  return false;
}

// A UID built from a vendor root (or a source UID) and texts such as a date or a patient key: the
// readable joint where every text is one UID component, else a UID derived from all of them (a
// key with letters, blanks or dots, or a joint over 64 characters, would make an invalid UID or
// one that another key gives too).
AnsiString UidOf(std::initializer_list<std::string_view> parts, size_t multiPart = 0) {
  return AnsiString(derived_uid::JoinedUid(parts, multiPart));
}

// A DA or TM value as a date-time; anything else (absent, unparsable) is the empty date-time.
LDateTime DateTimeValue(const LVariant& value) {
  return value.variant.vt == VT_DATE ? LDateTime(value.variant.date) : LDateTime();
}

class FixupPass {
 public:
  FixupPass(dicom::DataSetHandle& set, ObjectCompression* deferred, std::optional<PreAccountUids>* preAccount,
            WideString* account)
      : set_(set), deferred_(deferred), preAccount_(preAccount), account_(account) {}
  bool Run();

 private:
  AnsiString Text(uint32_t tag) { return set_.FindElement(tag)->GetValue().ToAnsiString(); }
  WideString Wide(uint32_t tag) { return set_.FindElement(tag)->GetValue().ToWideString(); }
  bool Present(uint32_t tag) { return !set_.FindElement(tag)->IsEmpty(); }
  LDateTime DateTimeOf(uint32_t tag) { return DateTimeValue(set_.FindElement(tag)->GetValue()); }
  double Number(uint32_t tag) { return set_.FindElement(tag)->GetValue().ToDouble(); }

  void Write(uint32_t tag, const LVariant& value) {
    set_.GetElement(tag)->SetValue(value);
    changed_ = true;
  }
  void Remove(uint32_t tag) {
    set_.RemoveElement(tag);
    changed_ = true;
  }
  void Recompress() { quality_ = 70; }
  void SetModality(const AnsiString& modality) {
    modality_ = modality;
    Write(kModality, LVariant(modality));
  }
  void Panoramic() {
    Write(kBodyPartExamined, LVariant("JAW"));
    Write(kPositionerType, LVariant("PANORAMIC"));
    SetModality("PX");
  }
  void Cephalometric() {
    Write(kBodyPartExamined, LVariant("SKULL"));
    Write(kPositionerType, LVariant("CEPHALOSTAT"));
    SetModality("DX");
  }
  void WriteStudy() { Write(kStudyInstanceUID, LVariant(study_)); }
  void WarnSopClass(const char16_t* category) {
    if (LogLevelEnabled(1))
      Log(0, category, WideString(u" SopClassUID Exception! Modify to appropriate values based on modality:") + modality_);
  }
  bool IsDxOrPx() const { return OneOf(modality_.UpperCase(), {"DX", "PX"}); }
  AnsiString PatientKey() { return Text(kPatientID).TrimRight(); }
  // The key of the re-rooted Study UIDs: PatientID, or the accession number without one, with
  // every "*" and the trailing spaces removed.
  AnsiString RerootKey() {
    AnsiString key = Text(kPatientID);
    if (key.empty()) key = Text(kAccessionNumber);
    return key.Replace("*", "").TrimRight();
  }
  // The clinic of the re-rooting setting (never while it is empty), or the Shanghai maker.
  bool IsClinicOrShanghaiMaker() const {
    const WideString clinic = LUploadThread::FixupClinicName();
    return (!clinic.empty() && institution_ == AnsiString(clinic)) || manufacturer_ == AnsiString(u"上海博恩登特科技有限公司");
  }
  // The compact acquisition date-time of the vendor roots.
  AnsiString AcquisitionTime();

  void MendUIDs();
  void ApplyDeviceRules();
  void ApplyStudyRoots();
  void ApplyRatioRules();
  void StoreUnderAccount();
  void Reroot();
  void StudyFromSeries();
  bool Compress();

  dicom::DataSetHandle& set_;
  ObjectCompression* deferred_;
  std::optional<PreAccountUids>* preAccount_;
  WideString* account_;
  AnsiString study_, series_, instance_, modality_, manufacturer_, model_, sopClass_, institution_;
  WideString bodyPart_, positioner_, mediaClass_, station_, scManufacturer_;
  uint8_t quality_ = 0;
  bool changed_ = false;
};

bool FixupPass::Run() {
  study_ = Text(kStudyInstanceUID);
  series_ = Text(kSeriesInstanceUID);
  instance_ = Text(kSOPInstanceUID);
  modality_ = Text(kModality);
  manufacturer_ = Text(kManufacturer).TrimRight();
  model_ = Text(kManufacturerModelName).TrimRight();
  sopClass_ = Text(kSOPClassUID);
  institution_ = Text(kInstitutionName).TrimRight();
  bodyPart_ = Wide(kBodyPartExamined);
  positioner_ = Wide(kPositionerType);
  mediaClass_ = Wide(kMediaStorageSOPClassUID);
  station_ = Wide(kStationName);
  scManufacturer_ = WideString(Text(kSecondaryCaptureDeviceManufacturer).TrimRight());
  quality_ = set_.GetTransferSyntax()->IsEncapsulated() ? 0 : 70;

  if (study_.empty() && series_.empty() && instance_.empty()) return false;
  MendUIDs();
  ApplyDeviceRules();
  ApplyStudyRoots();
  ApplyRatioRules();
  StoreUnderAccount();
  // An object mended by the SOP class rule before the vendor rules is logged and written again
  // here: that rule leaves the working class at CT Image.
  if (sopClass_ == uid::CTImageStorage && IsDxOrPx()) {
    WarnSopClass(kParseTag);
    Write(kMediaStorageSOPClassUID, LVariant(uid::DigitalXRayImageStorageForPresentation));
    sopClass_ = uid::DigitalXRayImageStorageForPresentation;
    Write(kSOPClassUID, LVariant(sopClass_));
    Recompress();
  }
  return Compress();
}

// Empty Study UIDs, Study and Series UIDs that hold a SOP class, a missing character set, and the
// elements the cloud side does not take.
void FixupPass::MendUIDs() {
  if (study_.empty()) {
    const AnsiString patientID = Text(kPatientID);
    if (!patientID.empty()) {
      // Only the working value: the element receives it from a later rule that writes it.
      study_ = UidOf({patientID.TrimRight(), series_}, 1);
    } else {
      study_ = UidOf({Text(kStudyID).TrimRight(), series_}, 1);
      WriteStudy();
    }
  } else {
    if (study_ == uid::CTImageStorage) {
      study_ = UidOf({study_, PatientKey()});
      WriteStudy();
    }
    if (series_ == uid::EnhancedCTImageStorage) {
      series_ = UidOf({series_, PatientKey()});
      Write(kSeriesInstanceUID, LVariant(series_));
    }
  }
  // A set whose first value is empty ("\ISO 2022 IR 87": the default repertoire with extensions)
  // has a value; only a set without any is given one.
  LDicomElement* charset = set_.FindElement(kSpecificCharacterSet);
  if (charset->GetValueCount() <= 1 && charset->GetValue().ToAnsiString().empty())
    Write(kSpecificCharacterSet, LVariant("GB18030"));
  if (Present(kDerivationCodeSequence)) {
    Remove(kDerivationCodeSequence);
    Recompress();
  }
  if (sopClass_ == uid::CTImageStorage && IsDxOrPx()) {
    WarnSopClass(kVendorFixupsTag);
    Write(kMediaStorageSOPClassUID, LVariant(uid::DigitalXRayImageStorageForPresentation));
    Write(kSOPClassUID, LVariant(uid::DigitalXRayImageStorageForPresentation));
    Recompress();
  }
  for (const uint32_t tag : {kPrivateCreator39, kPrivate391021}) {
    if (!Present(tag)) continue;
    Remove(tag);
    Recompress();
  }
}

// The device and vendor program rules that relabel images, in their order.
void FixupPass::ApplyDeviceRules() {
  const auto relabel = [this](const AnsiString& modality) {
    SetModality(modality);
    Recompress();
  };
  if (Text(kDocumentTitle).Replace(" ", "") == "HandyDicom" && modality_ == "OT") relabel("CR");
  const AnsiString maker = manufacturer_.UpperCase();
  if (maker == "WOODPECKER" && modality_ == "DX" && model_ == "Ai-Dental") relabel("CR");
  const WideString part = bodyPart_.UpperCase(), positioner = positioner_.UpperCase();
  if (maker == "SOREDEX") {
    if (part == u"JAW" && positioner == u"PANORAMIC") relabel("PX");
    if (part == u"SKULL" && positioner == u"CEPHALOSTAT") relabel("DX");
    if (modality_ == "OT" && part == u"JAW" && positioner == u"NONE") relabel("CR");
  }
  if (maker == "INSTRUMENTARIUM DENTAL") {
    if (modality_ == "IO" && part == u"JAW" && positioner == u"NONE") relabel("CR");
    if (modality_ == "DX" && part == u"JAW" && positioner == u"PANORAMIC") relabel("PX");
    if (modality_ == "DX" && part == u"SKULL" && positioner == u"CEPHALOSTAT") relabel("DX");
  }
  if (maker == "SIRONA" && modality_ == "IO" && mediaClass_ == uid::DigitalIntraOralXRayImageStorageForPresentation)
    relabel("CR");
  if (maker == "PALODEX GROUP OY") {
    if (modality_ == "IO" && mediaClass_ == uid::DigitalXRayImageStorageForPresentation) relabel("PX");
    if (Present(kOriginalAttributesSequence)) {
      Remove(kOriginalAttributesSequence);
      Recompress();
    }
  }
}

// Vendors whose Study UIDs are rebuilt from fixed roots, and the relabelling rules between them.
void FixupPass::ApplyStudyRoots() {
  if (manufacturer_ == "Vatech Company Limited" && institution_ == "Vatech Company Limited") {
    study_ = UidOf({"1.2.410.200028.479", AcquisitionTime(), PatientKey()});
    WriteStudy();
  }
  const AnsiString upperModality = modality_.UpperCase();
  if (upperModality == "PANO" || upperModality == "CEPH") {
    if (LogLevelEnabled(1)) Log(0, kParseTag, u" Modality 'PANO' is Exception! Modify to 'PX'");
    Write(kMediaStorageSOPClassUID, LVariant(uid::DigitalXRayImageStorageForPresentation));
    sopClass_ = uid::DigitalXRayImageStorageForPresentation;
    Write(kSOPClassUID, LVariant(sopClass_));
    if (upperModality == "PANO")
      Panoramic();
    else
      Cephalometric();
    Recompress();
  }
  if (manufacturer_.LowerCase() == "dotemplate" && modality_ == "DX") {
    LDicomElement* region = set_.FindElement(kAnatomicRegionSequence);
    if (region->GetChildCount() >= 1) {
      LDicomElement* item = region->GetChildAt(0);
      const AnsiString code = item->FindChild(kCodeValue)->GetValue().ToAnsiString().TrimRight();
      const AnsiString scheme = item->FindChild(kCodingSchemeDesignator)->GetValue().ToAnsiString().TrimRight();
      if (scheme == "SNM3" && code == "T-D1100") {
        Cephalometric();
        Recompress();
      } else if (scheme == "SNM3" && code == "T-D1217") {
        Panoramic();
        Recompress();
      }
    }
  }
  const AnsiString maker = manufacturer_.UpperCase();
  if (maker == "DENTIUM") {
    const AnsiString description = Text(kStudyDescription).TrimRight();
    if (description == "PANORAMA") {
      Panoramic();
      Recompress();
    } else if (description == "CEPHALO") {
      Cephalometric();
      Recompress();
    }
    if (model_ == "rainbowCT" || model_ == "brightCT") {
      const AnsiString stamp = AcquisitionTime(), patient = PatientKey();
      study_ = UidOf({"1.2.826.0.1.3680043.2", stamp, patient});
      WriteStudy();
      series_ = UidOf({"1.2.826.0.1.3680043.2.1", stamp, patient});
      Write(kSeriesInstanceUID, LVariant(series_));
    }
  }
  if (manufacturer_ == "RAY Co., Ltd." && modality_.UpperCase() == "IO" &&
      sopClass_ == uid::DigitalIntraOralXRayImageStorageForPresentation) {
    SetModality("CR");
    Recompress();
  }
  if (maker == "FINNO") {
    if (modality_.UpperCase() == "LATERAL CEPH") {
      Cephalometric();
      Recompress();
    }
    if (modality_ == "CT") {
      // The third value; the cursor stops on the last one, so a shorter position gives its last.
      LDicomElement* position = set_.FindElement(kImagePositionPatient);
      position->First();
      position->Next();
      position->Next();
      Write(kSliceLocation, LVariant(position->GetValue().ToFloat()));
    }
  }
  if (scManufacturer_ == u"Carestream-Trophy" && modality_.UpperCase() == "OT") {
    modality_ = "CR";
    manufacturer_ = "Carestream Health";
    Write(kModality, LVariant(modality_));
    Write(kManufacturer, LVariant(manufacturer_));
    Recompress();
  }
  // The maker may have changed above.
  if (OneOf(manufacturer_.UpperCase(), {"BONDENT IMAGING", "BONDENT", "MEYER", "GENORAY CO.LTD"}) ||
      manufacturer_ == "RAY Co., Ltd." || IsClinicOrShanghaiMaker())
    Reroot();
  if (model_.UpperCase() == "BONDREAM 3D-1020") StudyFromSeries();
}

void FixupPass::Reroot() {
  const AnsiString maker = manufacturer_.UpperCase();
  const AnsiString key = RerootKey();
  const AnsiString stamp = AcquisitionTime();
  if (maker == "BONDENT IMAGING" || maker == "BONDENT") study_ = UidOf({"1.3.6.1.4.1.25403", stamp, key});
  if (maker == "MEYER") study_ = UidOf({"1.9.0.415.0.519.551", stamp, key});
  if (maker == "GENORAY CO.LTD") study_ = UidOf({"1.2.410.200045.1", stamp, key});
  if (IsClinicOrShanghaiMaker() && modality_ != "CT") study_ = UidOf({"1.3.6.1.4.1.25403", stamp, key});
  if (manufacturer_ == "RAY Co., Ltd.") study_ = UidOf({"1.2.826.0.1.3680043.2", stamp, key});
  WriteStudy();
}

void FixupPass::StudyFromSeries() {
  std::vector<AnsiString> fields;
  series_.Split(fields, '.');
  // The study takes the series' last three fields (all of a shorter one) under the root.
  AnsiString study = "1.3.6.1.4.1.25403";
  const size_t n = fields.size();
  for (size_t i = n > 3 ? n - 3 : 0; i < n; ++i) study += "." + fields[i];
  study_ = UidOf({study, RerootKey()});
  WriteStudy();
}

// Images told apart by their maker, their station and their proportions.
void FixupPass::ApplyRatioRules() {
  const AnsiString maker = manufacturer_.UpperCase();
  if (maker == "YOFO" && modality_ == "CR" && station_.Contains(u"YOFO-CBCT-")) {
    Cephalometric();
    Recompress();
  }
  if (manufacturer_.empty() && sopClass_ == uid::ComputedRadiographyImageStorage && institution_ == "InstitutionName" &&
      station_.Contains(u"StationName") && modality_ == "CR") {
    // A missing or zero size gives infinity or NaN, which both take the panoramic branch.
    const float ratio = static_cast<float>(Number(kColumns)) / static_cast<float>(Number(kRows));
    if (ratio < 1.3f)
      Cephalometric();
    else
      Panoramic();
    Recompress();
  }
  if (maker == "GENORAY CO.LTD" && modality_ == "CX") {
    SetModality("DX");
    Write(kBodyPartExamined, LVariant("SKULL"));
    Write(kPositionerType, LVariant("CEPHALOSTAT"));
    Recompress();
  }
  if (maker == "POINTNIX" && modality_ == "OT") {
    const float ratio = static_cast<float>(Number(kRows)) / static_cast<float>(Number(kColumns));
    if (ratio < 0.6f)
      Panoramic();
    else
      Cephalometric();
    Recompress();
  }
  if (manufacturer_.empty() && institution_.UpperCase() == "BONDENT" && modality_ == "Capture" && bodyPart_ == u"HEAD") {
    Panoramic();
    Write(kManufacturer, LVariant(manufacturer_));
    Recompress();
  }
}

// Makes the object's UIDs distinct per clinic account. A UID with letters is not spelt in digits
// ("1.2.b" and "1.2.1" would meet): the suffixing derives a valid UID from it instead. An empty
// UID stays empty, so the analysis drops the object rather than storing it under a made-up name.
// The suffix is read once with the account it is of, so that a login meanwhile never gives one
// object UIDs of two kinds nor UIDs of one account and another's folder;
// while no account is known the UIDs before this step are handed back, for the account that takes
// the study to give the object its own.
void FixupPass::StoreUnderAccount() {
  const bool perAccount = UidsPerAccount(manufacturer_);
  // The account that takes the object, read once with its suffix: the object is its account's.
  const LAccountInfo account = GetUploadThread().LastAccount();
  if (account_) *account_ = account.FolderKey();
  const WideString suffix = perAccount ? account.UidSuffix() : WideString();
  const ObjectUids analysed{study_, series_, instance_};
  const ObjectUids stored = StoredUids(analysed, modality_, perAccount, suffix);
  if (perAccount && suffix.empty() && preAccount_) *preAccount_ = PreAccountUids{analysed, modality_};
  study_ = stored.study;
  series_ = stored.series;
  instance_ = stored.instance;
  if (perAccount) {
    Write(kSeriesInstanceUID, LVariant(series_));
    Write(kSOPInstanceUID, LVariant(instance_));
    Write(kMediaStorageSOPInstanceUID, LVariant(instance_));
  }
  if (perAccount || stored.study != analysed.study) WriteStudy();
}

AnsiString FixupPass::AcquisitionTime() {
  LDateTime d = DateTimeOf(kStudyDate).Date();
  const LDateTime acquisition = DateTimeOf(kAcquisitionTime).Time();
  if (d.IsEmpty()) {
    d = LDateTime(DateTimeOf(kContentDate).Date().Value() + DateTimeOf(kContentTime).Time().Value());
  } else {
    const LDateTime t = acquisition.IsEmpty() ? DateTimeOf(kStudyTime) : acquisition;
    d = LDateTime(d.Value() + t.Value());
  }
  LDateTime s = DateTimeOf(kSeriesDate).Date();
  if (!s.IsEmpty()) {
    const LDateTime t2 = acquisition.IsEmpty() ? DateTimeOf(kSeriesTime).Time() : acquisition;
    s = LDateTime(s.Value() + t2.Value());
    if (s.Value() > d.Value()) d = s;
  }
  return AnsiString(d.CompactString());
}

bool FixupPass::Compress() {
  for (const char* kept : kUncompressedClasses)
    if (sopClass_ == kept) return changed_;
  if (quality_ == 0) return changed_;
  const bool ct = modality_ == "CT";
  const ObjectCompression plan{static_cast<uint8_t>(ct ? 100 : quality_), static_cast<uint8_t>(ct ? 0 : 1), instance_};
  if (deferred_) {
    *deferred_ = plan;
    return changed_;
  }
  // After a failure the caller still writes back a changed object, so the stored bytes carry the
  // UIDs this pass gave it (and that the caller records), uncompressed.
  return CompressObject(set_, plan, kVendorFixupsTag) || changed_;
}

}  // namespace

bool LUploadThread::ProcessorDicom(dicom::DataSetHandle& dataSet, ObjectCompression* deferred,
                                   std::optional<PreAccountUids>* preAccount, WideString* account) {
  if (deferred) *deferred = ObjectCompression();
  if (preAccount) preAccount->reset();
  if (account) account->clear();
  return FixupPass(dataSet, deferred, preAccount, account).Run();
}

WideString LUploadThread::FixupClinicName() {
  std::lock_guard<std::mutex> guard(ClinicName().lock);
  return ClinicName().name;
}

void LUploadThread::SetFixupClinicName(const WideString& name) {
  std::lock_guard<std::mutex> guard(ClinicName().lock);
  ClinicName().name = name;
}
