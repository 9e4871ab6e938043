// LPanoCheckThread: fetches the objects that the web API lists as not yet forwarded to the
// clinic's own DICOM node. While FetchCT or Fetch2D is set it asks "/cbct/notpushlist" every ten
// seconds (order type 0 for CT orders, 1 for 2-D orders), downloads each listed object from the
// cloud account's second bucket into the transfer folder, and remembers where each file came
// from, so that the storage forwarder, which sends it, can report the outcome per object. An
// object missing in the cloud is reported at once with "ispushe" "-1".
#pragma once

#include <atomic>
#include <map>
#include <mutex>

#include "Strandel/ForwardingThread.h"
#include "SysUtils/Strings.h"

// Where a downloaded file came from, as the web API listed it.
struct LPushInfo {
  AnsiString StudyUID;
  AnsiString SeriesUID;
  AnsiString SopUID;
  bool From2D = false;  // listed for a 2-D order (else a CT order)
};

class LPanoCheckThread : public LForwardingThread {
 public:
  static constexpr int64_t kPeriodMs = 10000;

  // The thread of the process: made with both flags clear and started on first use; stopped
  // when the library unloads.
  static LPanoCheckThread* GetInstance();

  const char* ClassName() const override { return "LPanoCheckThread"; }
  void Execute() override;

  // The origin of a file of the transfer folder, by its name ("<SOP Instance UID>.dcm"); false
  // when this thread did not download it. Safe on any thread.
  bool FindPushInfo(const AnsiString& fileName, LPushInfo& info) const;

  // One request to the work server (see LForwardingThread::PostWork); tests replace it.
  virtual bool PostOVWork(WideString command, LJSON& request, LJSON& response);

  // Poll CT orders ("PanoCallBack" of commands 137 and 138) and 2-D orders ("2DCallBack").
  std::atomic<bool> FetchCT{false};
  std::atomic<bool> Fetch2D{false};

 protected:
  // Not started (GetInstance starts the process's one; tests start theirs with StartTracked).
  LPanoCheckThread() = default;

  // Polls while a flag is set: one pass, then the period.
  void Process();
  // One "/cbct/notpushlist" request of the order type (0 CT, 1 2-D) and the downloads it lists.
  void Poll(LJSON& request, int32_t orderType);
  // One listed object of a CT order and of a 2-D order.
  void DownloadFile(const WideString& ctStudy, const WideString& ctSeries, const WideString& study,
                    const WideString& series, const WideString& sop);
  void DownloadFile2D(const WideString& study, const WideString& series, const WideString& sop);

 private:
  struct Listed;
  void Download(const Listed& item);
  void MarkMissing(const Listed& item, const char16_t* tag);
  // Adds the entry unless the name has one.
  void Remember(const AnsiString& fileName, const LPushInfo& info);

  mutable std::mutex pushLock_;
  std::map<AnsiString, LPushInfo> PushInfos;  // guarded by pushLock_
};
