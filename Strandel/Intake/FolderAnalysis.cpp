// Command 114: a set of DICOM files named by the host checked as one study before upload. Every
// file goes through the object analysis; accepted objects are stored in the dicom folder, the
// slice files of volumes are analysed in a second pass, and the files of the study become one
// upload job that waits in the analysed-job slot for the upload list to take it.
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

#include "Strandel/Commands.h"
#include "Strandel/ReceivedObject.h"
#include "Strandel/ToothID.h"
#include "Strandel/UpQueueData.h"
#include "Strandel/UploadThread.h"
#include "SysUtils/Log.h"

namespace {

constexpr char16_t kFolderAnalysisTag[] = u"LUploadThread::DicomAnalysis";
// Progress goes out for the first accepted object and then for every fourth, which keeps the
// message rate of large CT series down.
constexpr int32_t kProgressStride = 4;
constexpr uint64_t kBytesPerMegabyte = 1024 * 1024;

WideString FileMember(int32_t index) { return u"file" + WideString(index); }

class FolderRun {
 public:
  using Send = std::function<void(const LJSON& message)>;

  FolderRun(LUploadThread& thread, Send send) : thread_(thread), send_(std::move(send)), dicomDir_(thread.GetDicomDir()) {}

  void Run(LJSON& command) {
    const int32_t count = command.Get("count").GetInt();
    LJSON start;
    start["command"].SetInt(cmd::kAnalysisProgress);
    start["count"].SetInt(count);
    start["position"].SetInt(0);
    start["progress"].SetInt(0);
    send_(start);

    // Every file needs a member of its own: a count beyond the members names no more files.
    const int32_t named = std::min(count, command.Size());
    for (int32_t i = 0; i < named; ++i) {
      const WideString path = command.Get(FileMember(i)).GetString();
      job_->AttachFiles.push_back(path);
      if (!Guarded(path, [&] { return AnalyseFile(path, false, i, count); })) return;
    }
    const std::vector<WideString> slices = std::move(slices_);
    const int32_t sliceCount = static_cast<int32_t>(slices.size());
    for (int32_t j = 0; j < sliceCount; ++j)
      if (!Guarded(slices[j], [&] { return AnalyseFile(slices[j], true, j, sliceCount); })) return;

    if (series_.empty()) {
      start["command"].SetInt(cmd::kAnalysisRefused);
      start["message"].SetString(u"未检测到有效的DICOM影像文件！");
      start["count"].SetInt(0);
      send_(start);
      return;
    }
    ChooseFiles();
    Finish();
  }

 private:
  // One file inside its own guard: an exception is logged, the file becomes an error file and the
  // run goes on. False when the run ends.
  bool Guarded(const WideString& path, const std::function<bool()>& work) {
    try {
      return work();
    } catch (const std::exception& e) {
      Log(2, kFolderAnalysisTag, WideString(e.what()) + u" " + path);
    } catch (...) {
      Log(2, kFolderAnalysisTag, u"An unknown exception error!" + path);
    }
    job_->Errors.push_back(path);
    return true;
  }

  // A slice file is stored over itself and its own slices are not followed. False when the file
  // belongs to a second study.
  bool AnalyseFile(const WideString& path, bool isSlice, int32_t index, int32_t count) {
    LMemoryStream stream(8192);
    stream.LoadFromFile(path);
    LReceivedObject request;
    request.tempdir = dicomDir_;
    LJSON record;
    request.ToJSON(record, LReceivedObject::kRequest);
    if (!thread_.DicomAnalysis(stream, record)) {
      if (!isSlice) {
        LJSON& files = record.Get("SeriesFiles");
        const int32_t made = record.Get("SeriesCount").GetInt();
        for (int32_t j = 0; j < made; ++j) slices_.push_back(files.Get(FileMember(j)).GetString());
      }
      return true;
    }
    const LReceivedObject object = LReceivedObject::FromJSON(record);
    WideString stored = path;
    if (!isSlice && !LUploadThread::ObjectFilePath(dicomDir_, object.SopUID, object.StudyUID, object.SeriesUID, stored))
      throw std::runtime_error("The SOP Instance UID makes no file name:");
    stream.SaveToFile(stored);
    return Accept(record, stored, static_cast<uint32_t>(stream.GetSize()), index, count);
  }

  bool Accept(LJSON& record, const WideString& stored, uint32_t size, int32_t index, int32_t count) {
    const LReceivedObject object = LReceivedObject::FromJSON(record);
    if (accepted_ == 0) {
      TakeIdentity(object);
      job_->Modality = object.Modality;
      job_->Manufacturer = object.Manufacturer;
      job_->Toothkind = ToothID::GetToothKind(object.BodyPart);
    } else if (object.StudyUID != job_->StudyInstanceUID) {
      SendConflict(record, object, stored);
      return false;
    } else {
      TakeIdentity(object);
      if (job_->Toothkind == u"1") job_->Toothkind = ToothID::GetToothKind(object.BodyPart);
    }
    job_->TakeObjectModality(object.Modality, object.SeriesUID);
    firstStored_ = stored;
    if (accepted_ % kProgressStride == 0) SendProgress(record, index, count);
    ++accepted_;

    auto [entry, created] = series_.try_emplace(object.SeriesUID);
    LUpSeriesData& series = entry->second;
    if (created) {
      series.SeriesUID = object.SeriesUID;
      series.BodyPart = object.BodyPart;
    }
    // Only a CT image is ever axial: what a series is counts once the study's modality is known.
    series.isAXIAL = object.isAXIAL;
    const WideString& sop = object.SopUID;
    if (series.SopUIDs.try_emplace(sop, static_cast<int32_t>(series.Files.size())).second) {
      series.FileSizes.push_back(static_cast<int32_t>(size));
      series.Files.push_back(stored);
      job_->PreparedObjects.push_back({sop, object.SeriesUID, object.isAXIAL, stored, static_cast<int32_t>(size)});
    }
    return true;
  }

  void TakeIdentity(const LReceivedObject& object) {
    job_->StudyInstanceUID = object.StudyUID;
    job_->PatientName = object.PatientName;
    job_->PatientID = object.PatientID;
    job_->AccessionNumber = object.AccessionNumber;
  }

  void SendProgress(LJSON& record, int32_t index, int32_t count) {
    record["command"].SetInt(cmd::kAnalysisProgress);
    record["count"].SetInt(count);
    record["position"].SetInt(index + 1);
    record["progress"].SetInt(static_cast<int32_t>(static_cast<float>(index) * 100 / static_cast<float>(count)));
    send_(record);
  }

  void SendConflict(LJSON& record, const LReceivedObject& object, const WideString& stored) {
    record["command"].SetInt(cmd::kAnalysisRefused);
    record["message"].SetString(u"当前数据存在多个不同的检查，无法上传！");
    record["count"].SetInt(2);
    const auto describe = [](LJSON& info, const WideString& name, const WideString& id, const WideString& accession,
                             const WideString& file, const WideString& study) {
      info["PatientName"].SetString(name);
      info["PatientId"].SetString(id);
      info["AccessionNumber"].SetString(accession);
      info["fileName"].SetString(file);
      info["StudyUID"].SetString(study);
    };
    describe(record["info1"], object.PatientName, object.PatientID, object.AccessionNumber, stored, object.StudyUID);
    describe(record["info0"], job_->PatientName, job_->PatientID, job_->AccessionNumber, firstStored_,
             job_->StudyInstanceUID);
    send_(record);
  }

  void AddSopUIDs(const LUpSeriesData& series) {
    for (const auto& entry : series.SopUIDs)
      job_->SopUIDs.try_emplace(entry.first, static_cast<int32_t>(job_->SopUIDs.size()));
  }

  void Append(const LUpSeriesData& series) {
    job_->Files.insert(job_->Files.end(), series.Files.begin(), series.Files.end());
    job_->FileSizes.insert(job_->FileSizes.end(), series.FileSizes.begin(), series.FileSizes.end());
  }

  void ChooseFiles() {
    LUpQueueData& job = *job_;
    if (series_.size() == 1) {
      const LUpSeriesData& only = series_.begin()->second;
      job.Files = only.Files;
      job.FileSizes = only.FileSizes;
      job.SopUIDs = only.SopUIDs;
    } else if (job.Modality == u"CT") {
      // Of several axial series the last in UID order is uploaded, and names the study's CT
      // registration; the others are neither uploaded nor counted. Only the study's own CT images
      // that are not axial (scouts) are set aside: an object of another modality (a pano, a
      // screenshot) goes with the study, whichever came first.
      const LUpSeriesData* axial = nullptr;
      std::vector<const LUpSeriesData*> others;
      for (const auto& [uid, series] : series_) {
        if (series.isAXIAL)
          axial = &series;
        else if (job.IsCTSeries(series))
          job.Errors.insert(job.Errors.end(), series.Files.begin(), series.Files.end());
        else
          others.push_back(&series);
        AddSopUIDs(series);
      }
      if (axial) {
        job.SeriesUID = axial->SeriesUID;
        others.insert(others.begin(), axial);
      }
      for (const LUpSeriesData* series : others) Append(*series);
    } else {
      for (const auto& [uid, series] : series_) {
        Append(series);
        AddSopUIDs(series);
      }
    }
    for (int32_t size : job.FileSizes) job.DataSize += static_cast<uint32_t>(size);
    series_.clear();
  }

  void Finish() {
    LUpQueueData& job = *job_;
    const int32_t files = static_cast<int32_t>(job.Files.size());
    job.FileSize = files;
    job.FilesUpState.assign(job.Files.size(), 0);
    LJSON done;
    done["command"].SetInt(cmd::kAnalysisDone);
    done["message"].SetString(u"数据校验成功！" + WideString(files) + u" 个文件, 上传大小：" + LUploadThread::UploadSizeText(job.DataSize));
    done["progress"].SetInt(100);
    done["studyuid"].SetString(job.StudyInstanceUID);
    if (!job.Errors.empty()) {
      done["errorsize"].SetInt(static_cast<int32_t>(job.Errors.size()));
      LJSON& list = done["errorfile"];
      for (size_t i = 0; i < job.Errors.size(); ++i) list[std::to_string(i)].SetString(job.Errors[i]);
    }
    // The job is in the slot before the host hears of it, so a command 119 that answers the
    // summary finds it.
    delete thread_.SetAnalysisJob(job_.release());
    send_(done);
  }

  LUploadThread& thread_;
  const Send send_;
  const WideString dicomDir_;
  std::unique_ptr<LUpQueueData> job_ = std::make_unique<LUpQueueData>();
  std::map<WideString, LUpSeriesData> series_;
  std::vector<WideString> slices_;
  int32_t accepted_ = 0;
  WideString firstStored_;
};

}  // namespace

WideString LUploadThread::UploadSizeText(uint64_t bytes) {
  if (bytes < kBytesPerMegabyte) return WideString::FloatToStr(static_cast<double>(bytes) / 1024, 1) + u"KB";
  return WideString::FloatToStr(static_cast<double>(bytes) / 1024 / 1024, 1) + u"MB";
}

void LUploadThread::DicomAnalysis(LCommandSlot& slot) {
  FolderRun run(*this, [this, &slot](const LJSON& message) { Answer(slot, message); });
  run.Run(*slot.Command);
}
