// The fields and texts of one row of the upload list.
#include "Strandel/UploadRow.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "Strandel/UpQueueData.h"
#include "Strandel/UploadByteProgress.h"
#include "SysUtils/TimeScale.h"

namespace {

constexpr uint64_t kMegabyte = 1048576;
// The most a row shows while a file of its job is not stored: the share shown is cut to whole
// percent, so this never reads 100 %.
constexpr double kMostUnstoredShare = 99.0;

}  // namespace

WideString LUploadRow::SizeText(uint64_t bytes) {
  if (bytes < kMegabyte) return WideString::FloatToStr(static_cast<double>(bytes) / 1024.0, 1) + u"KB";
  return WideString::FloatToStr(static_cast<double>(bytes) / static_cast<double>(kMegabyte), 1) + u"MB";
}

LUploadRow::LUploadRow(const LUpQueueData& entry) : state(entry.state.load()) {
  std::lock_guard<std::mutex> guard(entry.fieldsLock);
  PatientName = entry.PatientName;
  PatientSex = entry.PatientSex;
  PatientAge = entry.PatientAge;
  Modality = entry.Modality;
  ErrorInfo = entry.ErrorInfo;
  FileSize = entry.FileSize;
  Position = entry.Position;
  Speed = entry.Speed;
  DataSize = entry.DataSize;
  Progress = entry.Progress;
  FinishTime = entry.FinishTime;
  LeftTime = entry.LeftTime;
  LeftKnown = entry.RunDoneSize > 0;
  if (state != LUpQueueData::kUploading) return;
  const int64_t nowMs = LUploadByteProgress::SteadyNowMs();
  StalledSeconds = StalledSecondsOf(entry, nowMs);
  AwaitingAnswer = AwaitingAnswerOf(entry, nowMs);
  if (entry.DataSize == 0) return;
  // What the store clients report of the files in work counts too: a study of one large object
  // moves while it goes up, and one continued after a stop shows the parts the store kept. Those
  // parts are known from the job's record before its workers reach their files (a restarted job is
  // listed as uploading at once): the bar never stands below them. The larger of the two counts no
  // kept part twice, as a worker at a file counts that file's kept parts as in flight.
  const uint64_t inFlight = std::max(entry.InFlight(), entry.KeptShare());
  // Within a pass the bar never goes back: a try that failed sends its bytes again, and a stored
  // file leaves its worker's count a moment before the queue counts it.
  const uint64_t done =
      std::min(entry.DataSize, entry.HeldShownBytes(std::min(entry.DataSize, entry.DataPos + inFlight)));
  // Bytes handed over, and parts the store took, are no stored file yet: the store may still
  // refuse the request or the completion that carries them. The whole is shown once the queue
  // counted every file stored, never from them.
  const double shown = static_cast<double>(done) / static_cast<double>(entry.DataSize) * 100;
  const double most = entry.DataPos < entry.DataSize ? kMostUnstoredShare : 100.0;
  Progress = std::max(Progress, static_cast<float>(std::min(shown, most)));
  // The rate is the line's as it goes now (LineRateOf). The time left follows from the share of
  // the sources the bytes this run sent carried. A store that reports no bytes (the local debug
  // store) leaves the queue's count of the files it stored.
  const uint64_t sent = entry.RunBytesSent.load();
  if (sent == 0) return;
  LeftKnown = false;
  Speed = 0;
  const double rate = LineRateOf(entry);
  if (rate <= 0) return;
  Speed = static_cast<int32_t>(std::min(rate, 2147483647.0));
  const double shareRate = rate * static_cast<double>(entry.RunShareSent.load()) / static_cast<double>(sent);
  if (shareRate <= 0) return;
  // Bytes handed to the socket are not there yet: they still drain through the buffers on the way
  // at the line's rate. Bytes the store has not answered for with no time the line tells for them
  // leave the time unknown, never a time of zero while the store has not taken every file.
  const double leftSeconds = std::max(static_cast<double>(entry.DataSize - done) / shareRate,
                                      static_cast<double>(entry.DrainLeftMs(nowMs)) / 1000.0);
  if (leftSeconds < 1.0 && entry.DataPos < entry.DataSize) return;
  LeftTime = LDateTime(leftSeconds / 86400.0);
  LeftKnown = true;
}

WideString LUploadRow::LoginWaitText(const WideString& lastFailure) {
  const WideString text(u"等待登录后上传");
  if (lastFailure.empty()) return text;
  return text + u"（上次登录失败：" + lastFailure + u"）";
}

WideString LUploadRow::RetryText(const WideString& failure, const LDateTime& nextTry) {
  if (nextTry.Value() == 0) return failure;
  return failure + u"，将于 " + nextTry.TimeString() + u" 重试";
}

double LUploadRow::LineRateOf(const LUpQueueData& entry) {
  double measured = 0;
  for (size_t i = 0; i < entry.LineRate.size(); ++i)
    if (entry.BytesMovedMs[i].load() != 0) measured += static_cast<double>(entry.LineRate[i].load());
  if (measured > 0) return measured;
  // Only bytes the store answered for count: the buffers between us and the store take megabytes
  // at once, which the bytes merely sent would tell as a rate many times the line's.
  const int64_t since = entry.BytesSinceMs.load();
  const double seconds = static_cast<double>(entry.RunLastAnsweredMs.load() - since) / 1000.0;
  if (since == 0 || seconds * 1000.0 < static_cast<double>(kLeastRunSpanMs)) return 0;
  return static_cast<double>(entry.RunBytesAnswered.load()) / seconds;
}

int32_t LUploadRow::StalledSecondsOf(const LUpQueueData& entry, int64_t nowMs) {
  const int64_t quietMs = entry.QuietMs(nowMs);
  if (quietMs < ScaledMs(LUploadByteProgress::kStallMs) || entry.AwaitsAnswer(nowMs)) return 0;
  return std::max<int32_t>(1, static_cast<int32_t>(std::lround(static_cast<double>(quietMs) * TimeScale() / 1000.0)));
}

bool LUploadRow::AwaitingAnswerOf(const LUpQueueData& entry, int64_t nowMs) {
  return entry.QuietMs(nowMs) >= ScaledMs(LUploadByteProgress::kStallMs) && entry.AwaitsAnswer(nowMs);
}

WideString LUploadRow::TitleText() const {
  WideString title = PatientName;
  if (!PatientSex.empty()) title += u" " + PatientSex;
  if (!PatientAge.empty()) title += u" " + PatientAge + u"岁";
  return title;
}

WideString LUploadRow::DetailText() const {
  WideString text = u"检查：" + Modality + u"，" + WideString(FileSize) + u"个文件，" + u"上传大小：" +
                    SizeText(DataSize);
  if (state == LUpQueueData::kWaiting && Position != 0) {
    WideString paused;
    paused.Printf(u" - %2d%%", static_cast<int32_t>(Progress));
    text += paused;
  } else if (state == LUpQueueData::kFinished) {
    text += u"  -  " + FinishTime.ToString();
  }
  return text;
}

// The hour is the hour of day of the remaining time, so a day or more shows modulo 24 hours; a
// remaining time that is not valid shows -1 in each field, and one that cannot be told yet shows
// "--:--:--" (and "--" for a rate not measured yet).
WideString LUploadRow::ProgressText() const {
  // No rate measured yet and nothing counted: none is shown (0.0KB would say nothing moves).
  const WideString speedText = Speed > 0 || LeftKnown ? SizeText(Speed > 0 ? static_cast<uint64_t>(Speed) : 0)
                                                      : WideString(u"--");
  WideString text;
  if (!LeftKnown) {
    text.Printf(u"上传中...%2d%%，剩余时间:--:--:-- (%s/s)", static_cast<int32_t>(Progress), speedText);
    return text;
  }
  text.Printf(u"上传中...%2d%%，剩余时间:%02d:%02d:%02d (%s/s)", static_cast<int32_t>(Progress),
              LeftTime.GetHour(), LeftTime.GetMinute(), LeftTime.GetSecond(), speedText);
  return text;
}

WideString LUploadRow::UploadingText() const {
  WideString text;
  if (StalledSeconds == 0 && AwaitingAnswer) {
    text.Printf(u"上传中...%2d%%，等待存储应答...", static_cast<int32_t>(Progress));
    return text;
  }
  if (StalledSeconds == 0) return ProgressText();
  text.Printf(u"上传停滞，%d 秒无数据（网络或存储无响应）", StalledSeconds);
  return text;
}
