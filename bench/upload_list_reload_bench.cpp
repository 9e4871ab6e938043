// Reload of the upload list (command 123) over 800 job records of 100 files each: the time from
// the command to the final message 3511. Goal: under 2 s.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

#include "OVGeneral/ServiceConfig.h"
#include "Strandel/QueueFolder.h"
#include "Strandel/UpQueueData.h"
#include "Strandel/UploadThread.h"
#include "SysUtils/IniFileConfig.h"
#include "SysUtils/SysConfig.h"

namespace {

// Writes job records and the datalist.ini that names them into a temporary queue folder, then
// times the upload thread object posting and running the reload command. The commands are run by a
// direct call from the benchmark, and CountingThread catches the answers, so completion can be
// checked after the loop.
constexpr int kJobs = 800;
constexpr int kFilesPerJob = 100;

class CountingThread : public LUploadThread {
 public:
  using LUploadThread::LUploadThread;
  int finished = 0;

 protected:
  // Counts just the answers whose Finish flag is true; others are dropped, and nothing is passed
  // on to a host.
  void Answer(const LCommandSlot&, const LJSON& message) override {
    if (const_cast<LJSON&>(message).Get("Finish").GetBool()) ++finished;
  }
};

void BM_ReloadUploadList(benchmark::State& state) {
  const std::filesystem::path module = std::filesystem::temp_directory_path() / "upload_list_reload_bench";
  std::filesystem::remove_all(module);
  std::filesystem::create_directories(module);
  const WideString moduleWide(module.string().c_str());  // plain ASCII temporary path
  LSysConfig::SetModuleFolder(moduleWide);
  LServiceConfig config(moduleWide);
  CountingThread thread(moduleWide, config);
  LAccountInfo account;
  account.GUID = u"bench";
  thread.SetLastAccount(account);
  const WideString queue = thread.GetTempDir();
  auto storage = std::make_shared<LOSSParam>();
  storage->OSSType = u"OSS";
  storage->AccessKey = u"k";
  storage->AccessSecret = u"s";
  storage->BucketDCM = u"b";
  storage->Public = u"oss.example.invalid";
  // Both lambdas capture by value, so the folder text and the shared storage settings stay valid
  // for as long as the sources are installed.
  SetQueueSources([queue] { return queue; }, [storage] { return storage; });

  LIniFileConfig list;
  list.WriteString(u"info", u"size", WideString(kJobs));
  for (int j = 0; j < kJobs; ++j) {
    LUpQueueData job;
    job.StudyInstanceUID = u"1.2.826.0.1." + WideString(j);
    for (int f = 0; f < kFilesPerJob; ++f) {
      // Only paths are recorded, no such files are created here: job 7, file 3 becomes
      // dicom/7_3.dcm. The three lists grow together, so one index describes one file.
      job.Files.push_back(queue + u"dicom/" + WideString(j) + u"_" + WideString(f) + u".dcm");
      job.FileSizes.push_back(500000);
      job.FilesUpState.push_back(0);
    }
    job.state = LUpQueueData::kWaiting;
    job.Save();
    list.WriteString(u"list", WideString(j), job.StudyInstanceUID);
  }
  list.SaveToFile(queue + u"datalist.ini");

  for (auto _ : state) {
    LJSON command;
    command["command"].SetInt(123);
    thread.PostCommand(nullptr, command);
    thread.RunPendingCommands();
    state.PauseTiming();
    // Taking and deleting the reloaded jobs while the clock is paused keeps their cleanup out of
    // the result and stops them piling up across iterations.
    for (LUpQueueData* job : thread.TakeReloadedJobs()) job->Delete();
    state.ResumeTiming();
  }
  // Each iteration must produce exactly one finishing answer, so three iterations need a count of
  // 3.
  if (thread.finished != static_cast<int>(state.iterations())) state.SkipWithError("no final 3511");
  SetQueueSources({}, {});
  std::filesystem::remove_all(module);
}

}  // namespace

BENCHMARK(BM_ReloadUploadList)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_MAIN();
