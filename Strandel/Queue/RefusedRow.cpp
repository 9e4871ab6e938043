// The row of a refused object and its section of the list file.
#include "Strandel/RefusedRow.h"

#include "Strandel/Commands.h"
#include "Strandel/UpQueueData.h"
#include "SysUtils/IniFileConfig.h"

namespace {

// Carries one refused object between three forms: a JSON message, a queue row and a numbered
// section of the list file. Both the message and the row are filled from the same
// LRefusedRowFields. Reading a section gathers those fields again and passes them through
// NewRefusedRow, so a reloaded row gets the same fixed state as a fresh one. Writer and reader
// must use the same index: 3 gives the section "refused3".
WideString RefusedSection(int32_t index) { return u"refused" + WideString(index); }

}  // namespace

const char16_t kLeftOutRowText[] = u"影像不符合上传条件，已移至错误目录，未上传！";

void SetRefusedRowMessage(const LRefusedRowFields& fields, LJSON& message) {
  message["command"].SetInt(cmd::kRefusedObject);
  message["message"].SetString(fields.why);
  message["StudyUID"].SetString(fields.study);
  message["PatientName"].SetString(fields.patientName);
  message["PatientSex"].SetString(fields.patientSex);
  message["PatientAge"].SetString(fields.patientAge);
  message["Modality"].SetString(fields.modality);
  message["Size"].SetInt64(static_cast<int64_t>(fields.size));
  // The key is absent, not empty, when no source is known. The refusal time is not sent at all.
  if (!fields.source.empty()) message["sourceFile"].SetString(fields.source);
}

// The row is allocated here and belongs to the caller.
LUpQueueData* NewRefusedRow(const LRefusedRowFields& fields) {
  auto* row = new LUpQueueData();
  row->Refused = true;
  row->StudyUID = fields.study;
  // The placeholder becomes the row's name, so WriteRefusedRow stores it and a reload no longer
  // sees an empty name.
  row->PatientName = fields.patientName.empty() ? WideString(u"未命名") : fields.patientName;
  row->PatientSex = fields.patientSex;
  row->PatientAge = fields.patientAge;
  row->Modality = fields.modality;
  // The row names the object it stands for: one file of its size.
  row->FileSize = 1;
  row->DataSize = fields.size;
  row->ErrorInfo = fields.why;
  row->RefusedSource = fields.source;
  row->FinishTime = fields.refusedAt;
  row->Finish = true;
  row->AutoRetries = LUpQueueData::kNoRetry;
  row->state = LUpQueueData::kFailed;
  return row;
}

// Flags, state and file count are not written, because NewRefusedRow sets them again on reading.
void WriteRefusedRow(LIniFileConfig& list, int32_t index, const LUpQueueData& row) {
  const WideString section = RefusedSection(index);
  list.WriteString(section, u"StudyUID", row.StudyUID);
  list.WriteString(section, u"PatientName", row.PatientName);
  list.WriteString(section, u"PatientSex", row.PatientSex);
  list.WriteString(section, u"PatientAge", row.PatientAge);
  list.WriteString(section, u"Modality", row.Modality);
  list.WriteString(section, u"DataSize", WideString(static_cast<unsigned long long>(row.DataSize)));
  list.WriteString(section, u"ErrorInfo", row.ErrorInfo);
  list.WriteDateTime(section, u"FinishTime", row.FinishTime);
  if (!row.RefusedSource.empty()) list.WriteString(section, u"SourceFile", row.RefusedSource);
}

LUpQueueData* ReadRefusedRow(LIniFileConfig& list, int32_t index) {
  const WideString section = RefusedSection(index);
  LRefusedRowFields fields;
  // Every refused row says why it was refused.
  fields.why = list.ReadString(section, u"ErrorInfo", u"");
  // Returns before anything is allocated. An absent section ends here too, so callers must expect
  // null.
  if (fields.why.empty()) return nullptr;
  fields.study = list.ReadString(section, u"StudyUID", u"");
  fields.patientName = list.ReadString(section, u"PatientName", u"");
  fields.patientSex = list.ReadString(section, u"PatientSex", u"");
  fields.patientAge = list.ReadString(section, u"PatientAge", u"");
  fields.modality = list.ReadString(section, u"Modality", u"");
  // Kept as decimal text; an absent key counts as 0 bytes.
  fields.size = list.ReadString(section, u"DataSize", u"0").ToUInt64();
  fields.refusedAt = list.ReadDateTime(section, u"FinishTime", LDateTime());
  fields.source = list.ReadString(section, u"SourceFile", u"");
  return NewRefusedRow(fields);
}
