// LDicomStorageSCU: the storage forwarder. While switched on it sends every ".dcm" file below the
// transfer folder (copies of received objects, and objects the fetch thread downloaded) to the
// clinic's remote Storage SCP by C-STORE in Explicit VR Little Endian (in Implicit VR Little
// Endian to a node that takes only that), then deletes the file, or sets it aside in the error
// folder (with a log line that says why) after three tries the node refused, aborted or did not
// answer in time (the wait for the answer grows with the object's size); the files behind it go
// on. A node that cannot be reached (no connection or association) leaves the file where it is:
// the pass ends there, and the next one starts after a pause that grows while the node stays
// away, so that the files go in their order once it is back. A node in trouble of its own (it
// answers out of resources, 0xA7xx, or breaks off the association) is told apart from an object
// it cannot take: after two such tries the file waits, and the pass goes on; its third try comes
// once the node has taken another object, and only a file the node fails while it takes others
// is set aside; never for want of room (0xA7xx): such a file waits again, until the node has room,
// each time longer before it is sent again (RoomPauseMs), while the files behind it go on. A node
// that lacks room before it has taken anything since it was given (at the start, as after a
// restart, when the files' pauses went with the last run) holds the whole queue instead: it is
// probed with one file at a time, each after the pause of its refusals so far, the files in turn,
// and the queue follows once it takes one. When two files in a row wait without the node taking
// anything between, the node is out of service: an outage like an unreachable node's (the files
// stay queued, the pause grows, its start and end are logged); so is a waiting file the node fails
// again before it has taken another object when no file behind it is taken in that pass (the last
// one queued waits for the next object to come; the files behind a waiting one go on, since they
// are what it waits for).
// ForwardCT and Forward2D choose the kinds that are sent; a file of the other kind is deleted
// unsent. Objects the fetch thread downloaded are reported to the web API
// ("/cbct/updatepushmark"), and a panoramic image fetched for a CT order goes out as CT.
//
// States: idle (Enabled clear; polls every 50 ms), running (passes over the folder: again at once
// after a pass that found files, after a second when it found none, after the growing pause while
// the node is unreachable), stopping (Enabled cleared:
// the current file's try finishes, then idle). SetParam takes effect at the next pass, also during a
// run: the try under way finishes, a pause for the old node ends at once, and a file whose try
// failed is tried again at the new node (never again at the old one, nor set aside for it).
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <set>

#include "DicomService/DicomClient.h"
#include "DicomService/DicomClientRecords.h"
#include "Strandel/ForwardingThread.h"
#include "SysUtils/Strings.h"

class LUploadList;
struct LPushInfo;

class LDicomStorageSCU : public LForwardingThread {
 public:
  static constexpr char16_t kDefaultCallingAE[] = u"Orvanta";
  static constexpr char16_t kDefaultCalledAE[] = u"OV";
  static constexpr int32_t kTimeOutMs = 60000;
  static constexpr char16_t kSendSyntax[] = u"1.2.840.10008.1.2.1";
  // The pause before trying a node in an outage (unreachable or out of service) again: doubled
  // with each try that finds it so, up to the ceiling (time-scaled).
  static constexpr int64_t kOutagePauseMs = 4000;
  static constexpr int64_t kOutagePauseCeilingMs = 240000;
  // The pause before an object the node refused for want of room (0xA7xx) is sent again, doubled
  // with each such refusal up to the ceiling (time-scaled): a large object a nearly full node has
  // no room for is not sent again and again over the clinic's line while the small ones go on.
  static constexpr int64_t kRoomPauseMs = 30000;
  static constexpr int64_t kRoomPauseCeilingMs = 600000;

  // Empty settings, all flags clear; the thread starts at once and idles until switched on. It
  // runs until the library unloads.
  explicit LDicomStorageSCU(LUploadList* owner);

  const char* ClassName() const override { return "LDicomStorageSCU"; }
  void Execute() override;

  // Commands 137 and 138: the remote node ("Orvanta" and "OV" for empty AE titles), then
  // forwarding on. A run in progress goes to the new node from its next pass on.
  void SetParam(WideString callingAE, WideString calledAE, WideString ip, int32_t port);

  // Reports a fetched file's outcome to the web API: "ispushe" "1" when pushed, else "-2". Files
  // the fetch thread did not download are not reported.
  void PanoMarkPush(WideString file, bool pushed);
  // A panoramic image ("PX") that the fetch thread downloaded for a CT order is rewritten as "CT".
  void FixPanoModality(const WideString& file);
  // One request to the work server (see LForwardingThread::PostWork); tests replace it.
  virtual bool PostOVWork(WideString command, LJSON& request, LJSON& response);

  // The folder the intake copies received objects into while forwarding is on (the transfer
  // folder); empty when there is no forwarder or it is switched off.
  static WideString ForwardingFolder(const LDicomStorageSCU* forwarder);

  // Forwarding switched on (cleared by command 139); a run is active.
  std::atomic<bool> Enabled{false};
  std::atomic<bool> Running{false};
  // Send objects whose Modality is "CT" ("CTCallBack"), and all others ("2DCallBack").
  std::atomic<bool> ForwardCT{false};
  std::atomic<bool> Forward2D{false};

 protected:
  // For tests: the same object, its thread not yet started (StartTracked starts it).
  struct Unstarted {};
  LDicomStorageSCU(LUploadList* owner, Unstarted);

  // The origin of a fetched file (the fetch thread's record).
  virtual bool FindPushInfo(const AnsiString& fileName, LPushInfo& info) const;
  // One C-STORE of the file in the forwarding syntax; failure says why it failed.
  virtual LDicomClient::StoreOutcome Store(LDicomClient& client, const WideString& file, WideString& failure);
  // The pause after the given number of tries in a row that found the node in an outage.
  virtual int64_t OutagePauseMs(int32_t tries) const;
  // The pause after the given number of refusals of one object for want of room.
  virtual int64_t RoomPauseMs(int32_t refusals) const;

 private:
  struct Settings {
    LDicomNodeSetting node;
    LDicomAEPair ae;
    WideString transferDir;
    bool clinicMode = false;
  };
  // kLeftQueued: the file stays for a later pass (the node changed or forwarding stopped between
  // its tries). kWaiting: the file waits until the node has taken another object; the pass goes
  // on. kNodeOutage: the node is unreachable or out of service; the file stays, the pass ends.
  // kProbed: the node lacked room for the object while it has taken none; the pass ends, and the
  // next object goes once the probe's pause is over.
  enum class Handling { kDealt, kPassedBy, kNodeOutage, kLeftQueued, kWaiting, kProbed };
  enum class Outage { kNone, kUnreachable, kOutOfService };
  // The failed tries of one file at the node, kept across passes until it is dealt with.
  struct FileTries {
    int32_t failures = 0;
    // Every failure was the node's trouble (out of resources, the association broken off).
    bool nodeTroubleOnly = true;
    // The file waits for its last try; taken_ when it began to wait.
    bool waiting = false;
    uint64_t waitingSince = 0;
    // Refusals for want of room, and the steady-clock time (ms) before which the file is not sent
    // again after the last one.
    int32_t roomRefusals = 0;
    int64_t dueMs = 0;
  };
  // One pass over the folder, up to the first file the node could not be reached for.
  void Pass(std::set<WideString>& handled);
  // kPassedBy for a file of the handled set; kNodeOutage leaves the file for a later pass.
  // version: the settings the pass took.
  Handling Forward(LDicomClient& client, const WideString& file, std::set<WideString>& handled, uint64_t version);
  // After a failure of the node's own trouble: the file waits for its last try, or the node is
  // found out of service (another file waits with nothing taken since).
  Handling WaitForOtherObjects(LDicomClient& client, FileTries& tries, const WideString& failure);
  // A pause of the pass loop (time-scaled), cut short by a switch-off or settings newer than the
  // version the pass took.
  void PauseWhileEnabled(int64_t milliseconds, uint64_t version);
  // The same up to a steady-clock time (ms, the clock of the pauses of want of room).
  void WaitUntil(int64_t steadyMs, uint64_t version);
  // The node is probed for room: it refused an object for want of room and has taken none since
  // it was given.
  bool Probing() const;
  // The object probed found the node without room: the next probe waits a pause that grows with
  // each such refusal, and starts after this object.
  Handling ProbedWithoutRoom(LDicomClient& client, const WideString& file, const WideString& failure);
  bool SettingsChanged(uint64_t version) const;
  // A try found the client's node unreachable, or out of service: an outage begins (logged) or
  // goes on. A try that reached it ends an unreachable node's outage, an object it took ends any
  // (logged).
  void NodeUnreachable(LDicomClient& client);
  void NodeOutOfService(LDicomClient& client, const WideString& failure);
  void NodeReached(LDicomClient& client);
  void NodeTookObject(LDicomClient& client);
  // The outage goes on, or one of the kind begins (false when it had begun before).
  bool OutageGoesOn(Outage kind);
  void EndOutage(Outage kind, LDicomClient& client, const char16_t* text);
  // The Modality the file goes out with is "CT" (an unreadable file is not).
  bool SentAsCT(const WideString& file) const;

  mutable std::mutex settingsLock_;
  Settings settings_;  // guarded by settingsLock_
  // Counts the SetParam calls; a pass goes on with the settings of the version it took.
  std::atomic<uint64_t> settingsVersion_{0};
  // The version of the last pass; the forwarder's thread only.
  uint64_t passVersion_ = 0;
  // The node's outage and the tries in a row that found it so; the forwarder's thread only.
  Outage outage_ = Outage::kNone;
  int32_t outageTries_ = 0;
  // Objects the node took since it was given; the forwarder's thread only.
  uint64_t taken_ = 0;
  // Failed tries of the files whose tries reached the node, kept across passes until the file is
  // dealt with; the forwarder's thread only.
  std::map<WideString, FileTries> failedTries_;
  // While the node has taken nothing since it was given, a refusal for want of room holds the
  // whole queue: one object at a time probes the node, each after the pause of the refusals so far
  // (RoomPauseMs), the objects in turn, until it takes one. The forwarder's thread only.
  struct RoomProbe {
    int32_t refusals = 0;
    int64_t dueMs = 0;  // steady-clock ms before which no object goes
    WideString last;    // the object probed last
  };
  RoomProbe probe_;
  // A waiting file the node failed again in the current pass, with the failure; the forwarder's
  // thread only.
  struct RefailedWaiting {
    bool happened = false;
    WideString failure;
  };
  RefailedWaiting refailed_;
};
