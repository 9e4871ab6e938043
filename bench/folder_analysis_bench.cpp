// Command 114 over the files of FOLDER_BENCH_FILES (every *.dcm, in name order), with an upload
// thread whose module folder is FOLDER_BENCH_MODULE; the accepted objects land in its dicom folder.
// bench/folder_analysis_bench.sh makes 300 CT slices and prints the ratio against dcmcjpeg +e1.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "OVGeneral/ServiceConfig.h"
#include "Strandel/UpQueueData.h"
#include "Strandel/UploadThread.h"
#include "SysUtils/Paths.h"
#include "SysUtils/SysConfig.h"

namespace {

// Feeds one analysis command to an upload thread object and times its handling on the benchmark's
// own thread. FolderAnalysis() lists the files in a JSON command, posts it and runs the pending
// commands; the answers come back through the overridden Answer(), which keeps the latest one in
// summary. After the loop that text is checked to decide whether the run counts.
class BenchThread : public LUploadThread {
 public:
  using LUploadThread::LUploadThread;
  WideString summary;

 protected:
  void Answer(const LCommandSlot&, const LJSON& message) override {
    // Messages with command 311 are passed over, so they cannot replace the summary. The cast is
    // needed because Get() is called on a const message.
    if (const_cast<LJSON&>(message).Get("command").GetInt() != 311) summary = message.ToString();
  }
};

void FolderAnalysis(benchmark::State& state) {
  const char* files = std::getenv("FOLDER_BENCH_FILES");
  const char* module = std::getenv("FOLDER_BENCH_MODULE");
  if (!files || !module) {
    state.SkipWithError("FOLDER_BENCH_FILES and FOLDER_BENCH_MODULE are not set");
    return;
  }
  std::vector<std::string> paths;
  for (const auto& entry : std::filesystem::directory_iterator(files))
    if (entry.path().extension() == ".dcm") paths.push_back(entry.path().string());
  // directory_iterator gives no particular order; sorting makes runs comparable.
  std::sort(paths.begin(), paths.end());
  LJSON command;
  command["command"].SetInt(114);
  command["count"].SetInt(static_cast<int32_t>(paths.size()));
  // The keys run from file0 to file(count - 1).
  for (size_t i = 0; i < paths.size(); ++i) command["file" + std::to_string(i)].SetString(FromOsPath(paths[i]));

  const WideString folder = FromOsPath(module);
  LSysConfig::SetModuleFolder(folder);
  LServiceConfig config(folder);
  BenchThread thread(folder, config);
  LAccountInfo account;
  account.GUID = u"bench";
  thread.SetLastAccount(account);
  for (auto _ : state) {
    thread.PostCommand(nullptr, command);
    thread.RunPendingCommands();
  }
  // TakeAnalysisJob() hands over the job, so it is deleted here, outside the timing.
  delete thread.TakeAnalysisJob();
  if (!thread.summary.Contains(u"\"command\":314")) state.SkipWithError(("no summary: " + thread.summary.ToUtf8()).c_str());
}
BENCHMARK(FolderAnalysis)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
