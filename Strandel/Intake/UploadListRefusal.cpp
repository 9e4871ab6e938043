// Received objects the analysis refused (a volume that does not split into slices, an object
// without a readable data set or without a modality): the device is answered a refusal it does not
// retry, and the list shows a failed row naming the study, instead of an "out of resources" that a
// device retries for ever while the list shows nothing. A file of the shared folder that the
// analysis refused or left out, and a received object it left out on purpose, are shown the same
// way (a copy kept in the error folder), so that no object a device or a folder handed over goes
// without a word.
#include <algorithm>
#include <memory>

#include "DicomSet/DataSetHandle.h"
#include "DicomSet/Tags.h"
#include "Strandel/Commands.h"
#include "Strandel/DicomText.h"
#include "Strandel/ParseFault.h"
#include "Strandel/RefusedRow.h"
#include "Strandel/StudyFields.h"
#include "Strandel/UpQueueData.h"
#include "Strandel/UploadList.h"
#include "Strandel/UploadThread.h"
#include "SysUtils/Log.h"
#include "SysUtils/MemoryStream.h"
#include "SysUtils/Paths.h"

namespace {

// Set on the connection thread whose object was refused, read by the same thread's answer.
thread_local bool refusedOnThisThread = false;

constexpr char16_t kVolumeNotSplit[] = u"三维影像无法拆分为切片，未上传！";
constexpr char16_t kNotLoaded[] = u"影像数据加载失败!";
// After kNotLoaded, for an object that never parses: why.
constexpr char16_t kCutOffText[] = u" 文件不完整";
constexpr char16_t kUnparsedText[] = u" 数据无法解析";

}  // namespace

uint16_t LUploadList::OnDicomStorageEndStatusSCP(AnsiString sopInstanceUID, LStream* stream, LSocketParams* peer,
                                                 const AnsiString& callingAETitle) {
  refusedOnThisThread = false;
  if (OnDicomStorageEndSCP(sopInstanceUID, stream, peer, callingAETitle)) return kStoreSuccess;
  return refusedOnThisThread ? kStoreCannotUnderstand : kStoreOutOfResources;
}

bool LUploadList::RefuseObject(LMemoryStream& object, const LJSON& info, const WideString& path) {
  if (!LUploadThread::IsRefused(info)) return false;
  refusedOnThisThread = true;
  LJSON& fields = const_cast<LJSON&>(info);  // read only: the JSON's getters are not const
  const WideString why = fields.Get("Refused").GetString();
  const bool leftOut = !LUploadThread::LeftOutReason(info).empty();
  PostObjectRow(object, info,
                leftOut                                    ? kLeftOutRowText
                : why.rfind(u"volume not split", 0) == 0 ? kVolumeNotSplit
                                                          : kNotLoaded,
                path);
  return true;
}

void LUploadList::PostObjectRow(LMemoryStream& object, const LJSON& info, const WideString& text, const WideString& path) {
  LRefusedRowFields row;
  row.why = text;
  row.size = object.GetSize();
  LJSON& modality = const_cast<LJSON&>(info).Get("Modality");
  const uint64_t position = object.GetPosition();
  // An object that does not parse is still named by what could be read before its break, and
  // the row says why and which file it was: the user has nothing else to find it by.
  std::unique_ptr<dicom::DataSetHandle> set;
  const ParseFault fault = FindParseFault(object, &set);
  if (fault != ParseFault::kNone) {
    row.why += fault == ParseFault::kEndsBeforeItsDataSet ? kCutOffText : kUnparsedText;
    if (!path.empty()) row.why += u": " + ExtractFileName(path);
  }
  row.source = path;
  try {
    if (set) {
      row.study = DicomText(*set, dicom::tag::kStudyInstanceUID);
      row.patientName = DicomText(*set, dicom::tag::kPatientName);
      row.patientSex = PatientSexText(DicomText(*set, dicom::tag::kPatientSex));
      row.patientAge = PatientAgeText(*set, DicomDateTime(*set, dicom::tag::kPatientBirthDate), LDateTime::Now().GetYear());
    }
    row.modality = !modality.IsEnd() ? modality.GetString() : set ? DicomText(*set, dicom::tag::kModality) : WideString();
  }
  LOG_CATCH_ALL(u"LUploadList::RefuseObject")
  set.reset();
  object.SetPosition(position);
  LJSON message;
  SetRefusedRowMessage(row, message);
  PostToWindow(message);
}

bool LUploadList::PassOverExcluded(const LJSON& info, const char16_t* tag, const WideString& source) {
  // Every export of its maker holds one: nothing to alarm anyone about, nothing to keep.
  if (!LUploadThread::IsExcluded(info)) return false;
  Log(1, tag, u"Not uploaded, " + LUploadThread::LeftOutReason(info) + u": " + source + u" passed over");
  return true;
}

WideString LUploadList::KeepLeftOut(LMemoryStream& original, const LJSON& info, const char16_t* tag,
                                    const WideString& source) {
  const WideString why = LUploadThread::LeftOutReason(info);
  WideString sop, study, series;
  try {
    original.SetPosition(0);
    dicom::DataSetHandle set(&original);
    sop = DicomText(set, dicom::tag::kSOPInstanceUID);
    study = DicomText(set, dicom::tag::kStudyInstanceUID);
    series = DicomText(set, dicom::tag::kSeriesInstanceUID);
  } catch (const std::exception&) {
    // Named after what could be read: the copy is kept all the same.
  }
  WideString kept;
  try {
    kept = Uploader().ParkObject(original, tag, u"Not uploaded, " + why + u": " + source + u" kept as ", sop, study, series);
  } catch (const std::exception& e) {
    Log(2, tag, u"The left-out object could not be kept in the error folder: " + WideString(e.what()) + u" " + source);
    return WideString();
  }
  PostObjectRow(original, info, kLeftOutRowText);
  return kept;
}

bool LUploadList::AddRefusedRow(const LJSON& in, LJSON&) {
  LJSON command;
  command = in;
  // Until the reload has handed over, the list file holds the rows of the earlier run, which the
  // upload thread may not have read yet: a save now would write over them. The refusal waits with
  // the received objects, and finds its study's row from the file then.
  if (loading) {
    heldObjects_.emplace_back(command.ToStringUTF8().c_str());
    return true;
  }
  const WideString study = command["StudyUID"].GetString();
  if (!NoteRefusedStudy(study)) return true;
  // A row of its own, without records or files: it is never queued nor tried again, and the
  // study's own job (objects of it that were taken) keeps its row. The list file keeps it, as long
  // as the object's bytes stay in the error folder across a restart; it counts in the list's cap
  // as a failed row does.
  LRefusedRowFields fields;
  fields.study = study;
  fields.patientName = command["PatientName"].GetString();
  fields.patientSex = command["PatientSex"].GetString();
  fields.patientAge = command["PatientAge"].GetString();
  fields.modality = command["Modality"].GetString();
  fields.size = static_cast<uint64_t>(std::max<int64_t>(0, command["Size"].GetInt64()));
  fields.why = command["message"].GetString();
  fields.refusedAt = Now();
  fields.source = command.Get("sourceFile").GetString();
  LUpQueueData* row = NewRefusedRow(fields);
  Log(2, u"LUploadList::AddRefusedRow", u"A received object was refused: " + row->ErrorInfo + u" " + study);
  entries.push_back(row);
  TrimList();
  SaveList();
  Layout();
  Invalidate();
  return true;
}

void LUploadList::ClearRefusedRowsOf(const WideString& source) {
  if (source.empty()) return;
  bool cleared = false;
  for (size_t i = entries.size(); i-- > 0;) {
    if (!entries[i]->Refused || entries[i]->RefusedSource != source) continue;
    Log(1, u"LUploadList::ClearRefusedRowsOf", u"A whole copy of a refused file was taken in, its row goes: " + source);
    RemoveEntry(i);
    cleared = true;
  }
  if (!cleared) return;
  SaveList();
  Layout();
  Invalidate();
}

bool LUploadList::NoteRefusedStudy(const WideString& study) { return study.empty() || refusedStudies.insert(study).second; }
