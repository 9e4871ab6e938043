/*
 * Carries a received object between its struct and a JSON message, in both directions. ToJSON
 * writes the groups of fields its caller picks by bit flags, so several calls can build one
 * message in stages, while FromJSON reads the groups back in a single pass. DropPreAccount and
 * MarkSettled edit a finished message without going through the struct. The intake journal keeps
 * such messages as lines on disk and reads them with FromJSON, so a key renamed here no longer
 * matches the lines already written.
 */
#include "Strandel/ReceivedObject.h"

#include "Strandel/Commands.h"

// Keys of groups not named in parts stay as they are in message: kRequest | kAnalysis, for
// example, touches neither command nor file. An optional member that is empty is skipped, not
// cleared, so a value set by an earlier call survives.
void LReceivedObject::ToJSON(LJSON& message, uint32_t parts) const {
  if (parts & kRequest) {
    message["tempdir"].SetString(tempdir);
    if (!transferdir.empty()) message["transferdir"].SetString(transferdir);
  }
  if (parts & kCloudFlag) message["CloudFlag"].SetString(CloudFlag);
  if (parts & kAnalysis) {
    message["fileSize"].SetUInt(fileSize);
    message["StudyUID"].SetString(StudyUID);
    message["SeriesUID"].SetString(SeriesUID);
    message["SopUID"].SetString(SopUID);
    message["Modality"].SetString(Modality);
    message["Manufacturer"].SetString(Manufacturer);
    message["BodyPart"].SetString(BodyPart);
    message["PositionerType"].SetString(PositionerType);
    message["isAXIAL"].SetBool(isAXIAL);
    message["PatientName"].SetString(PatientName);
    message["PatientSex"].SetString(PatientSex);
    message["PatientID"].SetString(PatientID);
    message["AccessionNumber"].SetString(AccessionNumber);
    message["PatientAge"].SetString(PatientAge);
    message["BirthDate"].SetString(BirthDate);
    message["StudyDatetime"].SetString(StudyDatetime);
    if (!Account.empty()) message["Account"].SetString(Account);
  }
  if (parts & kAnnouncement) {
    message["command"].SetInt(cmd::kStoredObject);
    message["file"].SetString(file);
    // The test is for presence, not value: a mode of 0 is still written.
    if (UploadMode) message["UploadMode"].SetInt(*UploadMode);
  }
  // The four keys are written together, because FromJSON takes the study key as the sign that the
  // whole group is there.
  if ((parts & kPreAccount) && PreAccount) {
    message["PreAccountStudyUID"].SetString(WideString(PreAccount->uids.study));
    message["PreAccountSeriesUID"].SetString(WideString(PreAccount->uids.series));
    message["PreAccountSopUID"].SetString(WideString(PreAccount->uids.instance));
    message["PreAccountModality"].SetString(WideString(PreAccount->modality));
  }
}

void LReceivedObject::DropPreAccount(LJSON& message) {
  for (const char16_t* name : {u"PreAccountStudyUID", u"PreAccountSeriesUID", u"PreAccountSopUID", u"PreAccountModality"})
    message.Del(name);
}

// ToJSON does not write this key, so a message rebuilt from the struct loses the mark.
void LReceivedObject::MarkSettled(LJSON& message, const WideString& study) { message["SettledFrom"].SetString(study); }

LReceivedObject LReceivedObject::FromJSON(const LJSON& in) {
  // The document's getters do not change it, but its lookup is not const.
  LJSON& message = const_cast<LJSON&>(in);
  LReceivedObject object;
  object.tempdir = message.Get("tempdir").GetString();
  object.transferdir = message.Get("transferdir").GetString();
  object.CloudFlag = message.Get("CloudFlag").GetString();
  object.fileSize = message.Get("fileSize").GetUInt();
  object.StudyUID = message.Get("StudyUID").GetString();
  object.SeriesUID = message.Get("SeriesUID").GetString();
  object.SopUID = message.Get("SopUID").GetString();
  object.Modality = message.Get("Modality").GetString();
  object.Manufacturer = message.Get("Manufacturer").GetString();
  object.BodyPart = message.Get("BodyPart").GetString();
  object.PositionerType = message.Get("PositionerType").GetString();
  object.isAXIAL = message.Get("isAXIAL").GetBool();
  object.PatientName = message.Get("PatientName").GetString();
  object.PatientSex = message.Get("PatientSex").GetString();
  object.PatientID = message.Get("PatientID").GetString();
  object.AccessionNumber = message.Get("AccessionNumber").GetString();
  object.PatientAge = message.Get("PatientAge").GetString();
  object.BirthDate = message.Get("BirthDate").GetString();
  object.StudyDatetime = message.Get("StudyDatetime").GetString();
  object.Account = message.Get("Account").GetString();
  object.file = message.Get("file").GetString();
  // Checked before it is read, so that a message without a mode stays distinct from one whose mode
  // is 0.
  const LJSON& mode = message.Get("UploadMode");
  if (!mode.IsEnd()) object.UploadMode = mode.GetInt();
  const LJSON& preStudy = message.Get("PreAccountStudyUID");
  // The study key alone decides: present but empty, it still sets PreAccount.
  if (!preStudy.IsEnd())
    object.PreAccount = PreAccountUids{{AnsiString(preStudy.GetString()), AnsiString(message.Get("PreAccountSeriesUID").GetString()),
                                        AnsiString(message.Get("PreAccountSopUID").GetString())},
                                       AnsiString(message.Get("PreAccountModality").GetString())};
  object.SettledFrom = message.Get("SettledFrom").GetString();
  return object;
}
