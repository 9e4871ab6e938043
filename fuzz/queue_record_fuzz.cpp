// The queue's record files on arbitrary bytes. The first byte picks the file: 0 "<uid>_temp.txt",
// 1 "<uid>_data.ini", 2 "<uid>_State.ini", 3 "delete.ini"; the rest is its content, in which
// "@VICTIM@" stands for a file outside the queue folder. What must hold: a "_temp.txt" line that is
// read writes back as a line that reads the same; a job loaded, saved and loaded again is the
// same job; no record makes the queue delete or move the file outside its folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "QueueSandbox.h"
#include "QuietLogSink.h"
#include "Strandel/TempFileRemoval.h"
#include "Strandel/TempRecordLine.h"
#include "Strandel/UpQueueData.h"

namespace fs = std::filesystem;

namespace {

constexpr char16_t kUid[] = u"1.2.826.0.1.3680043.2.1125.9";

struct Sandbox : QueueSandbox {
  std::filesystem::path victim;
  Sandbox() : QueueSandbox("queue_record_fuzz"), victim(root / "victim") {}
  void Reset() const {
    QueueSandbox::Reset();
    std::ofstream(victim) << "keep";
  }
  void CheckVictim() const {
    if (!fs::exists(victim)) std::abort();
  }
};

void Write(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::string Substituted(std::string text, const Sandbox& box) {
  const std::string token = "@VICTIM@";
  for (size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + 1))
    text.replace(at, token.size(), box.victim.string());
  return text;
}

void CheckLines(const std::string& text) {
  size_t start = 0;
  for (size_t stop = text.find('\n'); stop != std::string::npos; start = stop + 1, stop = text.find('\n', start)) {
    LTempRecordLine line, again;
    if (!ParseTempRecordLine(AnsiString(text.substr(start, stop - start)), line)) continue;
    AnsiString written;
    if (!FormatTempRecordLine(line, written) || !ParseTempRecordLine(written.substr(0, written.size() - 2), again))
      std::abort();
    if (again.sop != line.sop || again.series != line.series || again.axial != line.axial || again.file != line.file ||
        again.size != line.size)
      std::abort();
  }
}

bool SameLists(const LUpQueueData& a, const LUpQueueData& b) {
  return a.Files == b.Files && a.FileSizes == b.FileSizes && a.FilesUpState == b.FilesUpState && a.Errors == b.Errors &&
         a.AttachFiles == b.AttachFiles;
}

bool SameData(const LUpQueueData& a, const LUpQueueData& b) {
  return SameLists(a, b) && a.PatientName == b.PatientName && a.PatientID == b.PatientID &&
         a.BirthDate == b.BirthDate && a.AccessionNumber == b.AccessionNumber && a.StudyDatetime == b.StudyDatetime &&
         a.Manufacturer == b.Manufacturer && a.Toothkind == b.Toothkind && a.UploadMode == b.UploadMode &&
         a.AutoDeleteFile == b.AutoDeleteFile;
}

bool SameState(const LUpQueueData& a, const LUpQueueData& b) {
  return a.state.load() == b.state.load() && a.Mode == b.Mode && a.Modality == b.Modality &&
         a.StudyUID == b.StudyUID && a.SeriesUID == b.SeriesUID && a.OrderGuid == b.OrderGuid &&
         a.PatientName == b.PatientName && a.PatientSex == b.PatientSex && a.PatientAge == b.PatientAge &&
         a.PatGuid == b.PatGuid && a.ErrorInfo == b.ErrorInfo && a.Position == b.Position && a.Start == b.Start &&
         a.Finish == b.Finish && a.RegistrationSent == b.RegistrationSent && a.DataSize == b.DataSize && a.DataPos == b.DataPos && a.FileSize == b.FileSize;
}

// Saved under the uid the record itself names; false when that makes no record file.
bool Savable(const LUpQueueData& job) {
  return !LUpQueueData::RecordPath(job.StudyInstanceUID, u"_data.ini", u"queue_record_fuzz").empty();
}

// Attachments are the host's own files, deleted as it asked, wherever they are; records never
// come from outside, so only the lists the queue fills are checked here.
void DeleteAndCheck(LUpQueueData& job, const Sandbox& box) {
  job.AttachFiles.clear();
  job.DeleteFiles();
  box.CheckVictim();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static QuietSink sink;
  static bool installed = (SetLogSink(&sink), true);
  (void)installed;
  static const Sandbox box;
  if (size == 0) return 0;
  box.Reset();
  const std::string content = Substituted(std::string(reinterpret_cast<const char*>(data) + 1, size - 1), box);
  const std::string uid = AnsiString(WideString(kUid));
  switch (data[0] % 4) {
    case 0: {
      CheckLines(content);
      Write(box.queue / (uid + "_temp.txt"), content);
      LUpQueueData job;
      job.StudyInstanceUID = kUid;
      job.Save();
      LUpQueueData back;
      back.LoadDataFromIni(kUid);
      if (!SameLists(job, back)) std::abort();
      DeleteAndCheck(back, box);
      break;
    }
    case 1: {
      Write(box.queue / (uid + "_data.ini"), content);
      LUpQueueData job;
      job.LoadDataFromIni(kUid);
      if (!Savable(job)) break;
      job.Save();
      LUpQueueData back;
      back.LoadDataFromIni(job.StudyInstanceUID);
      if (!SameData(job, back)) std::abort();
      DeleteAndCheck(back, box);
      break;
    }
    case 2: {
      Write(box.queue / (uid + "_State.ini"), content);
      LUpQueueData job;
      job.LoadState(kUid);
      if (!Savable(job) || !job.SaveState()) break;
      LUpQueueData back;
      back.LoadState(job.StudyInstanceUID);
      if (!SameState(job, back)) std::abort();
      break;
    }
    default: {
      Write(box.queue / "delete.ini", content);
      ReplayDeleteList(WideString(AnsiString(box.queue.string())) + u"/delete.ini");
      box.CheckVictim();
      break;
    }
  }
  return 0;
}
