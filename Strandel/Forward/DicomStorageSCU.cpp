#include "Strandel/DicomStorageSCU.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <thread>

#include "DicomService/DicomClient.h"
#include "DicomSet/DataSetHandle.h"
#include "DicomSet/Tags.h"
#include "Strandel/DicomText.h"
#include "Strandel/PanoCheckThread.h"
#include "Strandel/TempFileRemoval.h"
#include "Strandel/UploadThread.h"
#include "SysUtils/FileSearch.h"
#include "SysUtils/GrowingPause.h"
#include "SysUtils/Log.h"
#include "SysUtils/Paths.h"
#include "SysUtils/StringList.h"
#include "SysUtils/TimeScale.h"
#include "SysUtils/Variant.h"

namespace {

using namespace dicom::tag;
constexpr char16_t kExecuteTag[] = u"LDicomStorageSCU::Execute";
constexpr int32_t kTries = 3;
constexpr int32_t kIdlePollMs = 50;
// The pause after a pass that found nothing to send.
constexpr int32_t kEmptyPauseMs = 1000;

int64_t SteadyNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

WideString ModalityOf(const WideString& file) {
  dicom::DataSetHandle set(file);
  return DicomText(set, kModality);
}

// The node as the log names it: called AE title, address and port.
WideString NodeText(LDicomClient& client) {
  const LDcmNetConfig& node = client.Config();
  return WideString(node.AETitle + "@" + node.IPAddress + ":" + AnsiString(static_cast<unsigned>(node.Port)));
}

}  // namespace

LDicomStorageSCU::LDicomStorageSCU(LUploadList*) {
  // The upload thread, which gives the login and the folders, must outlive this thread when the
  // library unloads: made first, it is stopped last.
  GetUploadThread();
  StartTracked();
}

LDicomStorageSCU::LDicomStorageSCU(LUploadList*, Unstarted) {}

void LDicomStorageSCU::SetParam(WideString callingAE, WideString calledAE, WideString ip, int32_t port) {
  std::lock_guard<std::mutex> guard(settingsLock_);
  settings_.ae.CallingAETitle = callingAE.empty() ? WideString(kDefaultCallingAE) : callingAE;
  settings_.node.CalledAETitle = calledAE.empty() ? WideString(kDefaultCalledAE) : calledAE;
  settings_.node.IPAddress = ip;
  settings_.node.Port = port;
  // Time-scaled like the other waits of the forwarder, so that tests meet a late node in seconds.
  settings_.node.TimeOut = static_cast<int32_t>(ScaledMs(kTimeOutMs));
  settings_.clinicMode = Account().isSaas;
  settings_.transferDir = TransferFolder();
  // A run in progress takes the node at its next pass and gives up a pause for the old one.
  ++settingsVersion_;
  Enabled.store(true);
}

bool LDicomStorageSCU::SettingsChanged(uint64_t version) const { return settingsVersion_.load() != version; }

WideString LDicomStorageSCU::ForwardingFolder(const LDicomStorageSCU* forwarder) {
  if (!forwarder || !forwarder->Enabled.load()) return {};
  return forwarder->TransferFolder();
}

void LDicomStorageSCU::Execute() {
  // Files forwarded (or skipped) that could not be deleted, and failed ones that could not be set
  // aside: never sent again while the thread lives.
  std::set<WideString> handled;
  while (!IsTerminated()) {
    try {
      if (!Enabled.load()) {
        Running.store(false);
        // The next run may go to another node.
        outage_ = Outage::kNone;
        outageTries_ = 0;
        Pause(kIdlePollMs);
        continue;
      }
      if (!Running.load()) {
        std::lock_guard<std::mutex> guard(settingsLock_);
        Running.store(true);
      }
      Pass(handled);
    } catch (const std::exception& e) {
      LogException(e, "DicomStorageSCU", __LINE__);
    } catch (...) {
      Log(2, kExecuteTag, u"An unknown exception error!");
    }
  }
}

void LDicomStorageSCU::Pass(std::set<WideString>& handled) {
  Settings settings;
  uint64_t version = 0;
  {
    std::lock_guard<std::mutex> guard(settingsLock_);
    version = settingsVersion_.load();
    if (version != passVersion_) {
      // Another node: what the last one did says nothing of it.
      passVersion_ = version;
      outage_ = Outage::kNone;
      outageTries_ = 0;
      taken_ = 0;
      probe_ = RoomProbe{};
      failedTries_.clear();
    }
    const bool clinic = Account().isSaas;
    if (clinic != settings_.clinicMode) {
      settings_.clinicMode = clinic;
      settings_.transferDir = TransferFolder();
    }
    settings = settings_;
  }
  LStringList files;
  if (!settings.transferDir.empty()) FindFilesByExt(files, settings.transferDir, u"dcm", 0);
  if (files.Count() == 0) {
    PauseWhileEnabled(kEmptyPauseMs, version);
    return;
  }
  // A node probed for room gets its next object once the pause is over, the objects in turn.
  uint32_t first = 0;
  if (Probing()) {
    if (SteadyNowMs() < probe_.dueMs) {
      WaitUntil(probe_.dueMs, version);
      return;
    }
    while (first < files.Count() && !(probe_.last < files[first])) ++first;
  }
  LDicomClient client(&settings.node, &settings.ae);
  bool dealt = false;
  refailed_ = RefailedWaiting{};
  const uint64_t takenBefore = taken_;
  for (uint32_t n = 0; n < files.Count() && Enabled.load() && !IsTerminated() && !SettingsChanged(version); ++n) {
    const Handling handling = Forward(client, files[(first + n) % files.Count()], handled, version);
    if (handling == Handling::kLeftQueued || handling == Handling::kProbed) return;
    if (handling == Handling::kNodeOutage) {
      // The files after this one would find the node away too, and must not overtake it.
      PauseWhileEnabled(OutagePauseMs(outageTries_), version);
      return;
    }
    dealt |= handling == Handling::kDealt;
  }
  // A waiting file failed again and nothing after it was taken (none queued, or none tried): the
  // node's own trouble, an outage until it takes the next object.
  if (refailed_.happened && taken_ == takenBefore && Enabled.load() && !SettingsChanged(version)) {
    NodeOutOfService(client, refailed_.failure);
    PauseWhileEnabled(OutagePauseMs(outageTries_), version);
    return;
  }
  // Files that were all dealt with before count as none: the folder is not scanned without a
  // pause while such a file stays.
  if (!dealt) PauseWhileEnabled(kEmptyPauseMs, version);
}

void LDicomStorageSCU::PauseWhileEnabled(int64_t milliseconds, uint64_t version) {
  // In short steps, so that a switch-off or a new node ends the pause at once.
  for (int64_t step = 0; step < milliseconds / kIdlePollMs && Enabled.load() && !SettingsChanged(version); ++step)
    if (!Pause(kIdlePollMs)) return;
}

void LDicomStorageSCU::WaitUntil(int64_t steadyMs, uint64_t version) {
  for (int64_t left = steadyMs - SteadyNowMs(); left > 0 && Enabled.load() && !SettingsChanged(version) && !IsTerminated();
       left = steadyMs - SteadyNowMs())
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min<int64_t>(left, kIdlePollMs)));
}

bool LDicomStorageSCU::Probing() const { return probe_.refusals > 0 && taken_ == 0; }

LDicomStorageSCU::Handling LDicomStorageSCU::ProbedWithoutRoom(LDicomClient& client, const WideString& file,
                                                               const WideString& failure) {
  probe_.last = file;
  probe_.dueMs = SteadyNowMs() + RoomPauseMs(++probe_.refusals);
  NodeOutOfService(client, failure);
  return Handling::kProbed;
}

int64_t LDicomStorageSCU::OutagePauseMs(int32_t tries) const {
  return GrowingPauseMs(kOutagePauseMs, kOutagePauseCeilingMs, tries - 1);
}

int64_t LDicomStorageSCU::RoomPauseMs(int32_t refusals) const {
  return ScaledMs(GrowingPauseMs(kRoomPauseMs, kRoomPauseCeilingMs, refusals - 1));
}

bool LDicomStorageSCU::OutageGoesOn(Outage kind) {
  ++outageTries_;
  if (outage_ == kind) return true;
  outage_ = kind;
  return false;
}

void LDicomStorageSCU::EndOutage(Outage kind, LDicomClient& client, const char16_t* text) {
  if (outage_ != kind) return;
  outage_ = Outage::kNone;
  outageTries_ = 0;
  Log(1, kExecuteTag, u"The node " + NodeText(client) + text);
}

void LDicomStorageSCU::NodeUnreachable(LDicomClient& client) {
  if (OutageGoesOn(Outage::kUnreachable)) return;
  const WideString why = client.StoreFailure().empty() ? WideString() : u": " + WideString(client.StoreFailure());
  Log(2, kExecuteTag,
      u"The node " + NodeText(client) + u" cannot be reached (no connection or association" + why +
          u"); the objects stay queued and are tried again");
}

void LDicomStorageSCU::NodeOutOfService(LDicomClient& client, const WideString& failure) {
  if (OutageGoesOn(Outage::kOutOfService)) return;
  Log(2, kExecuteTag,
      u"The node " + NodeText(client) + u" takes no object (" + failure +
          u"): it is out of resources or out of service; the objects stay queued and are tried again");
}

void LDicomStorageSCU::NodeReached(LDicomClient& client) {
  EndOutage(Outage::kUnreachable, client, u" answers again; the queued objects go out");
}

void LDicomStorageSCU::NodeTookObject(LDicomClient& client) {
  ++taken_;
  EndOutage(Outage::kOutOfService, client, u" takes objects again; the queued objects go out");
}

bool LDicomStorageSCU::SentAsCT(const WideString& file) const {
  try {
    const WideString modality = ModalityOf(file);
    if (modality == u"CT") return true;
    // A panoramic image of a CT order goes out as CT (FixPanoModality), so it is judged as one.
    LPushInfo info;
    return modality == u"PX" && FindPushInfo(AnsiString(ExtractFileName(file)), info) && !info.From2D;
  } catch (const std::exception&) {
    return false;
  }
}

LDicomStorageSCU::Handling LDicomStorageSCU::Forward(LDicomClient& client, const WideString& file,
                                                     std::set<WideString>& handled, uint64_t version) {
  if (handled.count(file)) return Handling::kPassedBy;
  const bool forwardCT = ForwardCT.load();
  const bool forward2D = Forward2D.load();
  bool sent = true;
  // Only a choice between the kinds needs a look into the file.
  if (!forwardCT || !forward2D) {
    const bool ct = SentAsCT(file);
    sent = ct ? forwardCT : forward2D;
  }
  bool ok = !sent;
  WideString failure;
  if (sent) {
    FixPanoModality(file);
    // The tries that reached the node count for the file across passes: one the node refuses,
    // aborts or does not answer in time goes aside after them, and the files behind it go on.
    FileTries& tries = failedTries_[file];
    while (!ok && tries.failures < kTries) {
      // A file the node lacked room for waits out its pause; the files behind it go on meanwhile.
      if (SteadyNowMs() < tries.dueMs) return Handling::kWaiting;
      // The node was corrected, or forwarding stopped, while a try failed: the next try is the new
      // node's, and the file stays queued for it instead of being set aside for the old one.
      if (tries.failures > 0 && (SettingsChanged(version) || !Enabled.load())) return Handling::kLeftQueued;
      const LDicomClient::StoreOutcome outcome = Store(client, file, failure);
      if (outcome == LDicomClient::StoreOutcome::kUnreachable) {
        NodeUnreachable(client);
        return Handling::kNodeOutage;
      }
      NodeReached(client);
      ok = outcome == LDicomClient::StoreOutcome::kStored;
      if (ok) {
        NodeTookObject(client);
        break;
      }
      const bool nodeTrouble = outcome == LDicomClient::StoreOutcome::kLost ||
                               outcome == LDicomClient::StoreOutcome::kOutOfResources;
      if (outcome == LDicomClient::StoreOutcome::kOutOfResources)
        tries.dueMs = SteadyNowMs() + RoomPauseMs(++tries.roomRefusals);
      // A node that has taken nothing since it was given (at the start, after a restart: the pauses
      // of the objects went with the last run) is out of room for the whole queue, not only for
      // this object: the others wait until it takes one.
      if (outcome == LDicomClient::StoreOutcome::kOutOfResources && taken_ == 0)
        return ProbedWithoutRoom(client, file, failure);
      // A waiting file the node fails again before it has taken anything else: still the node's
      // trouble, which says nothing of the file. The files behind it are what it waits for: the
      // pass goes on to them, unless another waiting file failed again in this pass, which makes
      // the node out of service.
      if (nodeTrouble && tries.waiting && taken_ == tries.waitingSince) {
        if (refailed_.happened) {
          NodeOutOfService(client, failure);
          return Handling::kNodeOutage;
        }
        refailed_ = RefailedWaiting{true, failure};
        return Handling::kWaiting;
      }
      // Want of room (0xA7xx) is the node's, never the file's: the last try is not spent on it. A
      // file the node still lacks room for after it took others waits again, however often.
      if (outcome == LDicomClient::StoreOutcome::kOutOfResources && tries.failures + 1 >= kTries)
        return WaitForOtherObjects(client, tries, failure);
      ++tries.failures;
      tries.nodeTroubleOnly &= nodeTrouble;
      Log(2, kExecuteTag, u"Storage failed: " + file);
      if (tries.nodeTroubleOnly && !tries.waiting && tries.failures == kTries - 1)
        return WaitForOtherObjects(client, tries, failure);
    }
    failedTries_.erase(file);
  }
  if (ok) {
    if (!DeleteTempFile(file)) handled.insert(file);
  } else {
    Log(2, kExecuteTag,
        file + u" is set aside in the error folder after " + WideString(kTries) + u" failed tries at the node " +
            NodeText(client) + u": " + failure);
    if (!MoveErrorFile(file)) handled.insert(file);
  }
  PanoMarkPush(file, ok);
  return Handling::kDealt;
}

LDicomStorageSCU::Handling LDicomStorageSCU::WaitForOtherObjects(LDicomClient& client, FileTries& tries,
                                                                 const WideString& failure) {
  tries.waiting = true;
  tries.waitingSince = taken_;
  for (const auto& [other, otherTries] : failedTries_) {
    if (&otherTries == &tries || !otherTries.waiting || otherTries.waitingSince != taken_) continue;
    // Two objects in a row failed for the node's own trouble, and it took none between: the node is
    // out of service. Both wait for their last try until it takes objects again.
    NodeOutOfService(client, failure);
    return Handling::kNodeOutage;
  }
  return Handling::kWaiting;
}

LDicomClient::StoreOutcome LDicomStorageSCU::Store(LDicomClient& client, const WideString& file, WideString& failure) {
  const LDicomClient::StoreOutcome outcome = client.Send(file, kSendSyntax);
  failure = WideString(client.StoreFailure());
  return outcome;
}

bool LDicomStorageSCU::FindPushInfo(const AnsiString& fileName, LPushInfo& info) const {
  return LPanoCheckThread::GetInstance()->FindPushInfo(fileName, info);
}

void LDicomStorageSCU::FixPanoModality(const WideString& file) {
  LPushInfo info;
  if (!FindPushInfo(AnsiString(ExtractFileName(file)), info) || info.From2D) return;
  try {
    dicom::DataSetHandle set(file);
    if (DicomText(set, kModality) != u"PX") return;
    set.GetElement(kModality)->SetValue(LVariant(WideString(u"CT")));
    // Saved beside and renamed over the file: the file is never missing or half-written, and a
    // failed save leaves the object as it was.
    set.SaveToFile(AnsiString(file));
  }
  LOG_CATCH_ALL(u"LDicomStorageSCU::FixPanoModality")
}

void LDicomStorageSCU::PanoMarkPush(WideString file, bool pushed) {
  constexpr char16_t kTag[] = u"LDicomStorageSCU::PanoMarkPush";
  LPushInfo info;
  if (!FindPushInfo(AnsiString(ExtractFileName(file)), info)) return;
  LJSON request;
  AddAccountMembers(request, Account(), true);
  request["studyuid"].SetString(WideString(info.StudyUID));
  request["seriesid"].SetString(WideString(info.SeriesUID));
  request["sopuid"].SetString(WideString(info.SopUID));
  request["ispushe"].SetString(pushed ? u"1" : u"-2");
  LJSON response;
  if (PostOVWork(u"/cbct/updatepushmark", request, response))
    Log(0, kTag,
        u"/cbct/updatepushmark Success: " + WideString(info.StudyUID) + u"|" + WideString(info.SeriesUID) + u"|" +
            WideString(info.SopUID));
  else
    Log(2, kTag, u"/cbct/updatepushmark Failed, request: " + request.ToString() + u", response: " + response.ToString());
}

bool LDicomStorageSCU::PostOVWork(WideString command, LJSON& request, LJSON& response) {
  return PostWork(u"LDicomStorageSCU::PostOVWork", command, request, response);
}
