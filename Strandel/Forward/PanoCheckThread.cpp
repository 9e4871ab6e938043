#include "Strandel/PanoCheckThread.h"

#include <exception>

#include "DicomSet/DataSetHandle.h"
#include "DicomSet/Tags.h"
#include "OVGeneral/OVStorage.h"
#include "Strandel/DicomText.h"
#include "Strandel/UploadThread.h"
#include "SysUtils/FileNamePart.h"
#include "SysUtils/Log.h"
#include "SysUtils/MemoryStream.h"
#include "SysUtils/Paths.h"
#include "SysUtils/Variant.h"

namespace {

using namespace dicom::tag;
constexpr char16_t kProcessTag[] = u"LPanoCheckThread::Process";

// The UID stands in the object; otherwise it is set to the listed one and the repair logged.
void Repair(dicom::DataSetHandle& set, uint32_t tag, const WideString& listed, const char16_t* tag16,
            const char16_t* what) {
  if (!DicomText(set, tag).empty()) return;
  set.GetElement(tag)->SetValue(LVariant(listed));
  Log(1, tag16, WideString(u"Solve dicom info lost, ") + what + listed);
}

}  // namespace

// One item of "/cbct/notpushlist". A CT order lists the CT study's UIDs besides the object's.
struct LPanoCheckThread::Listed {
  bool from2D = false;
  WideString ctStudy, ctSeries, study, series, sop;
};

LPanoCheckThread* LPanoCheckThread::GetInstance() {
  static LPanoCheckThread* const instance = [] {
    // The upload thread, which gives the login and the folders, must outlive this thread when the
    // library unloads: made first, it is stopped last.
    GetUploadThread();
    auto* made = new LPanoCheckThread;
    made->StartTracked();
    return made;
  }();
  return instance;
}

void LPanoCheckThread::Execute() {
  while (!IsTerminated()) {
    try {
      if (!FetchCT.load() && !Fetch2D.load()) {
        Pause(50);
        continue;
      }
      // Returns once both flags are clear. They are not cleared here: a command that set them
      // again meanwhile would be lost.
      Process();
    } catch (const std::exception& e) {
      LogException(e, "PanoCheckThread", __LINE__);
    } catch (...) {
      Log(2, u"LPanoCheckThread::Execute", u"An unknown exception error!");
    }
  }
}

void LPanoCheckThread::Process() {
  while (!IsTerminated() && (FetchCT.load() || Fetch2D.load())) {
    try {
      LJSON request;
      AddAccountMembers(request, Account(), false);
      if (FetchCT.load()) Poll(request, 0);
      if (Fetch2D.load() && !IsTerminated()) Poll(request, 1);
    } catch (const std::exception& e) {
      LogException(e, "PanoCheckThread", __LINE__);
    } catch (...) {
      Log(2, kProcessTag, u"An unknown exception error!");
    }
    // Also after a failed pass: a fault that repeats (an incomplete cloud account, say) must not
    // turn the poll into a stream of requests.
    Pause(kPeriodMs);
  }
}

void LPanoCheckThread::Poll(LJSON& request, int32_t orderType) {
  request["orderType"].SetInt(orderType);
  LJSON response;
  if (!PostOVWork(u"/cbct/notpushlist", request, response)) return;
  LJSON& list = response.Get("list");
  for (LJSON* item = &list.First(); !item->IsEnd() && !IsTerminated(); item = &item->Next()) {
    const auto text = [item](const char* name) { return item->Get(name).GetString(); };
    if (orderType == 0)
      DownloadFile(text("ctstudyuid"), text("ctseriesuid"), text("studyuid"), text("seriesuid"), text("sopuid"));
    else
      DownloadFile2D(text("studyuid"), text("seriesuid"), text("sopuid"));
  }
}

void LPanoCheckThread::DownloadFile(const WideString& ctStudy, const WideString& ctSeries, const WideString& study,
                                    const WideString& series, const WideString& sop) {
  Download({false, ctStudy, ctSeries, study, series, sop});
}

void LPanoCheckThread::DownloadFile2D(const WideString& study, const WideString& series, const WideString& sop) {
  Download({true, u"", u"", study, series, sop});
}

void LPanoCheckThread::Download(const Listed& item) {
  const char16_t* const tag = item.from2D ? u"LPanoCheckThread::DownloadFile2D" : u"LPanoCheckThread::DownloadFile";
  LOVStorage storage(true, WorkConfig());
  const WideString key = storage.GetCloudPath(item.study + u"/" + item.series + u"/") + item.sop + u".dcm";
  if (!storage.FileExists(key)) {
    // Only the store's definite answer marks the object missing; an unreachable store leaves the
    // item listed for the next round.
    if (storage.ErrorCode() != 0) {
      Log(2, tag, u"The store could not be asked, tried again later: " + key);
      return;
    }
    Log(2, tag, u"file is no exist on cloud: " + key);
    MarkMissing(item, tag);
    return;
  }
  WideString local;
  if (!JoinFileNamePart(TransferFolder(), item.sop, u".dcm", local)) {
    Log(2, tag, u"The SOP Instance UID makes no file name: " + item.sop);
    return;
  }
  if (FileExists(local)) {
    Log(1, tag, u"File already exists, skip : " + local);
    Pause(1000);
    return;
  }
  LMemoryStream stream(8192);
  if (!storage.GetStream(key, &stream, nullptr)) {
    Log(2, tag, u"downLoad Fail path : " + key);
    return;
  }
  if (item.from2D) Log(0, tag, u"downLoad success path: " + key);
  dicom::DataSetHandle set(&stream);
  Repair(set, kStudyInstanceUID, item.study, tag, u"StudyUID: ");
  Repair(set, kSeriesInstanceUID, item.series, tag, u"SeriesUID: ");
  // Known before the file appears, so that the forwarder never takes it for one it may not report.
  Remember(AnsiString(ExtractFileName(local)),
           {AnsiString(item.study), AnsiString(item.series), AnsiString(item.sop), item.from2D});
  // Written beside and renamed into place: the forwarder never sees a half-written file.
  set.SaveToFile(AnsiString(local));
  if (!item.from2D) Log(0, tag, u"downLoad path: " + key);
}

void LPanoCheckThread::MarkMissing(const Listed& item, const char16_t* tag) {
  LJSON request;
  AddAccountMembers(request, Account(), true);
  request["studyuid"].SetString(item.from2D ? item.study : item.ctStudy);
  request["seriesid"].SetString(item.from2D ? item.series : item.ctSeries);
  if (item.from2D) request["sopuid"].SetString(item.sop);
  request["ispushe"].SetString(u"-1");
  LJSON response;
  if (!PostOVWork(u"/cbct/updatepushmark", request, response))
    Log(2, tag, u"updatepushmark Failed, request: " + request.ToString() + u", response: " + response.ToString());
}

void LPanoCheckThread::Remember(const AnsiString& fileName, const LPushInfo& info) {
  std::lock_guard<std::mutex> guard(pushLock_);
  PushInfos.emplace(fileName, info);
}

bool LPanoCheckThread::FindPushInfo(const AnsiString& fileName, LPushInfo& info) const {
  std::lock_guard<std::mutex> guard(pushLock_);
  const auto found = PushInfos.find(fileName);
  if (found == PushInfos.end()) return false;
  info = found->second;
  return true;
}

bool LPanoCheckThread::PostOVWork(WideString command, LJSON& request, LJSON& response) {
  return PostWork(u"LPanoCheckThread::PostOVWork", command, request, response);
}
