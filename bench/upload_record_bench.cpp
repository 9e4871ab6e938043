// Job record files: appends of received objects to _temp.txt, and the Save of a 2,000-file CT job
// (merge of its _temp.txt and the write of both INI files; goal under 100 ms).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "Strandel/QueueFolder.h"
#include "Strandel/UpQueueData.h"

namespace {

// Measures the two writes of a job's record inside a scratch folder. Constructing QueueFolder
// empties that folder and points the queue's sources at it and at a dummy account, so it comes
// before the first SaveTemp or Save; its destructor deletes the folder. The append benchmark keeps
// one job for the whole run, while the Save benchmark builds a new one per iteration.
struct QueueFolder {
  QueueFolder() {
    path = std::filesystem::temp_directory_path() / "upload_record_bench";
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
    WideString wide;
    wide.AssignUtf8((path.string() + "/").c_str(), -1);
    // A NUL left at the end would sit in the middle of a path once a file name is appended.
    if (!wide.empty() && wide.back() == u'\0') wide.pop_back();
    SetQueueSources([wide] { return wide; }, [] {
      auto account = std::make_shared<LOSSParam>();
      account->AccessKey = account->AccessSecret = account->BucketDCM = account->Public = u"x";
      return std::shared_ptr<const LOSSParam>(account);
    });
  }
  ~QueueFolder() { std::filesystem::remove_all(path); }
  std::filesystem::path path;
};

const char kStudy[] = "1.2.826.0.1.3680043.8.498.10010845234920347291";
const char kSeries[] = "1.2.826.0.1.3680043.8.498.10010845234920347292";

std::string Sop(int i) { return std::string(kSeries) + "." + std::to_string(i); }

void BM_SaveTempAppend(benchmark::State& state) {
  QueueFolder folder;
  LUpQueueData job;
  job.StudyInstanceUID = WideString(kStudy);
  job.Modality = u"CT";
  int i = 0;
  for (auto _ : state) {
    // The number keeps rising over the iterations, so no append repeats an object already
    // recorded.
    const std::string sop = Sop(i++);
    job.SaveTemp(kSeries, sop.c_str(), true, ("/data/tempfile/g/dicom/" + sop + ".dcm").c_str(), 524288);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SaveTempAppend)->Unit(benchmark::kMicrosecond);

void BM_SaveCtJob2000(benchmark::State& state) {
  QueueFolder folder;
  for (auto _ : state) {
    // Filling the 2,000 entries is kept off the clock.
    state.PauseTiming();
    LUpQueueData job;
    job.StudyInstanceUID = WideString(kStudy);
    job.Modality = u"CT";
    for (int i = 0; i < 2000; ++i) {
      const std::string sop = Sop(i);
      // The value i is also the object's position in Files, FileSizes and FilesUpState, so the
      // three vectors must grow in step with it.
      job.SopUIDs.emplace(WideString(sop.c_str()), i);
      job.Files.push_back(WideString(("/data/tempfile/g/dicom/" + sop + ".dcm").c_str()));
      job.FileSizes.push_back(524288);
      job.FilesUpState.push_back(0);
    }
    state.ResumeTiming();
    job.Save();
  }
}
BENCHMARK(BM_SaveCtJob2000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
