// Driver of upload_step_bench.sh: uploads the DICOM files named on the command line as one CT job
// into the debug store with the five workers, running the upload step on this thread against the
// fake work server at FAKE_BASE. Prints the seconds from the moment every worker was done (the
// last store) to state 3, and the progress messages per second over the whole job.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "OVGeneral/ServiceConfig.h"
#include "Strandel/QueueThread.h"
#include "Strandel/UpQueueData.h"
#include "Strandel/UploadQueue.h"
#include "WebService/DebugFolder.h"

namespace {

using Clock = std::chrono::steady_clock;

class CountingQueue : public LUploadQueue {
 public:
  std::atomic<int> progress{0};

 protected:
  void Send(LUpQueueData*, const LJSON& message) override {
    if (const_cast<LJSON&>(message).Get("command").GetInt() == 3505) ++progress;
  }
};

}  // namespace

int main(int argc, char** argv) {
  const char* base = std::getenv("FAKE_BASE");
  if (!base || argc < 2) {
    std::fprintf(stderr, "usage: FAKE_BASE=URL upload_step_bench FILE...\n");
    return 2;
  }
  const std::filesystem::path work = std::filesystem::temp_directory_path() / "upload_step_bench";
  std::filesystem::create_directories(work / "conf");
  std::ofstream(work / "conf" / "server.ini") << "[server]\nMode=CBCT\nDistributionServer=" << base << "\n";
  // Temporary and argument paths are plain ASCII here.
  LServiceConfig config(WideString(work.string().c_str()));
  LUploadQueue::SetWorkServerConfig(&config);
  SetDebugFolder(WideString((work / "store").string().c_str()));

  LUpQueueData job;
  job.StudyInstanceUID = u"bench";
  job.Modality = u"CT";
  job.OSSParam.ObjType = u"DEBUG";
  for (int i = 1; i < argc; ++i) {
    job.Files.push_back(WideString(argv[i]));
    job.FilesUpState.push_back(0);
    const auto size = static_cast<int32_t>(std::filesystem::file_size(argv[i]));
    job.FileSizes.push_back(size);
    job.DataSize += size;
  }
  job.FileSize = argc - 1;
  CountingQueue queue;
  const Clock::time_point start = Clock::now();
  queue.PostCommand(115, &job);
  queue.RunPendingCommands();
  std::atomic<bool> running{true};
  Clock::time_point allDone{};
  std::thread watcher([&] {
    while (running) {
      bool done = true;
      for (int i = 0; i < queue.GetWorkerCount(); ++i) done &= LQueueThread::GetInstance(i)->Done.load();
      if (done) {
        allDone = Clock::now();
        return;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  while (queue.GetCurrentJob()) queue.UploadQueue_Upload();
  const Clock::time_point finished = Clock::now();
  running = false;
  watcher.join();
  std::filesystem::remove_all(work);
  if (job.state != LUpQueueData::kFinished || allDone == Clock::time_point{}) {
    std::fprintf(stderr, "the job did not finish\n");
    return 1;
  }
  const double total = std::chrono::duration<double>(finished - start).count();
  std::printf("last store to state 3: %.3f s   progress messages: %d in %.2f s (%.1f per second)\n",
              std::chrono::duration<double>(finished - allDone).count(), queue.progress.load(), total,
              queue.progress.load() / total);
  return 0;
}
