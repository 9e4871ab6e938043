// A job's patient and modality: taken back from its objects when its records lost them (a run that
// ended between the writes of a Save, the state file, which keeps them, not yet written, reloads a
// job without them, and a study must not be registered without the name its objects carry), and
// the modality of a study that turns out to hold CT images.
#include "DicomSet/Tags.h"
#include "Strandel/DicomText.h"
#include "Strandel/IntakeJournal.h"
#include "Strandel/ObjectHeader.h"
#include "Strandel/ReceivedObject.h"
#include "Strandel/StudyFields.h"
#include "Strandel/UpQueueData.h"
#include "SysUtils/Log.h"

namespace {

constexpr char16_t kIdentityTag[] = u"LUpQueueData::TakeIdentityFromObjects";
// What the analysis calls a patient without a name.
constexpr char16_t kUnnamed[] = u"未命名";

// Each field of found that is still empty takes the object's value.
void Gather(LReceivedObject& found, const LReceivedObject& object) {
  for (auto field : {&LReceivedObject::PatientName, &LReceivedObject::PatientSex, &LReceivedObject::PatientAge,
                     &LReceivedObject::Modality})
    if ((found.*field).empty()) found.*field = object.*field;
}

bool Complete(const LReceivedObject& found) { return !found.PatientName.empty() && !found.Modality.empty(); }

// The patient and modality as the analysis reads them from the object's header.
LReceivedObject IdentityOfFile(const WideString& path) {
  LReceivedObject object;
  const std::unique_ptr<dicom::DataSetHandle> header = ReadObjectHeader(path);
  if (!header) return object;
  dicom::DataSetHandle& set = *header;
  object.PatientName = DicomText(set, dicom::tag::kPatientName);
  if (object.PatientName.empty()) object.PatientName = kUnnamed;
  object.PatientSex = PatientSexText(DicomText(set, dicom::tag::kPatientSex));
  object.PatientAge = PatientAgeText(set, DicomDateTime(set, dicom::tag::kPatientBirthDate), LDateTime::Now().GetYear());
  object.Modality = DicomText(set, dicom::tag::kModality);
  // The analysis takes a cone-beam CT's own modality for CT.
  if (object.Modality.UpperCase() == u"CBCT") object.Modality = u"CT";
  return object;
}

}  // namespace

bool LUpQueueData::MissesIdentity() const { return PatientName.empty() || Modality.empty(); }

bool LUpQueueData::TakeIdentity(const LReceivedObject& object) {
  bool changed = false;
  const auto take = [&changed](WideString& field, const WideString& value) {
    if (!field.empty() || value.empty()) return;
    field = value;
    changed = true;
  };
  take(PatientName, object.PatientName);
  take(PatientSex, object.PatientSex);
  take(PatientAge, object.PatientAge);
  take(Modality, object.Modality);
  return changed;
}

bool LUpQueueData::TakeObjectModality(const WideString& modality, const WideString& series) {
  if (modality != u"CT" || Modality == u"CT") return false;
  Log(1, kIdentityTag, u"The study holds CT images: registered as CT from now on, not as " + Modality + u": " +
                           StudyInstanceUID);
  Modality = u"CT";
  SeriesUID = series;
  Start = false;
  return true;
}

bool LUpQueueData::TakeIdentityFromObjects() {
  LoadLists();
  // Read only when needed: a CT study with its patient has nothing to learn from it.
  std::vector<AnsiString> journal;
  if (MissesIdentity() || Modality != u"CT")
    journal = ReadIntakeJournal(OwnRecordPath(StudyInstanceUID, kIntakeJournalSuffix, kIdentityTag));
  bool changed = false;
  if (MissesIdentity()) {
    LReceivedObject found;
    // The journal keeps what the analysis read of each object the Storage SCP received.
    for (const AnsiString& line : journal) {
      if (Complete(found)) break;
      LJSON message;
      if (message.LoadUtf8(line.c_str())) Gather(found, LReceivedObject::FromJSON(message));
    }
    // Objects of the shared folder have no journal: their files tell.
    std::vector<WideString> files = Files;
    files.insert(files.end(), tempFiles_.begin(), tempFiles_.end());
    for (const WideString& file : files) {
      if (Complete(found)) break;
      Gather(found, IdentityOfFile(file));
    }
    std::lock_guard<std::mutex> guard(fieldsLock);
    changed = TakeIdentity(found);
    if (changed) Log(1, kIdentityTag, u"The job's patient or modality taken from its objects: " + StudyInstanceUID);
  }
  // The state file may not have kept what a CT image that joined the study made of it (a power
  // loss took the state and kept the object's record line, or an earlier version wrote it): a CT
  // image the journal names and the job lists makes it a CT study all the same.
  if (Modality == u"CT") return changed;
  for (const AnsiString& line : journal) {
    LJSON message;
    if (!message.LoadUtf8(line.c_str())) continue;
    const LReceivedObject object = LReceivedObject::FromJSON(message);
    if (object.Modality != u"CT" || !ListsFile(object.file)) continue;
    std::lock_guard<std::mutex> guard(fieldsLock);
    return TakeObjectModality(object.Modality, object.SeriesUID) || changed;
  }
  return changed;
}
