// Driver of study_registration_bench.sh: registers the DICOM files named on the command line as
// one DX study with DBSave(100) (every file read and parsed, one request to the fake work server
// at FAKE_BASE), REPEAT times (default 5), and prints the mean seconds of one call.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "OVGeneral/ServiceConfig.h"
#include "Strandel/UpQueueData.h"
#include "Strandel/UploadQueue.h"

namespace {

class BenchQueue : public LUploadQueue {
 public:
  void SetJob(LUpQueueData* job) { CurrentJob = job; }

 protected:
  void Send(LUpQueueData*, const LJSON&) override {}
};

}  // namespace

int main(int argc, char** argv) {
  const char* base = std::getenv("FAKE_BASE");
  if (!base || argc < 2) {
    std::fprintf(stderr, "usage: FAKE_BASE=URL study_registration_bench FILE...\n");
    return 2;
  }
  const int repeat = std::getenv("REPEAT") ? std::atoi(std::getenv("REPEAT")) : 5;
  const std::filesystem::path module = std::filesystem::temp_directory_path() / "study_registration_bench";
  std::filesystem::create_directories(module / "conf");
  std::ofstream(module / "conf" / "server.ini") << "[server]\nMode=CBCT\nDistributionServer=" << base << "\n";
  // Temporary and argument paths are plain ASCII here.
  LServiceConfig config(WideString(module.string().c_str()));
  LUploadQueue::SetWorkServerConfig(&config);

  LUpQueueData job;
  job.StudyInstanceUID = u"bench";
  job.StudyUID = u"bench-study";
  job.SeriesUID = u"bench-series";
  job.Modality = u"DX";
  job.OSSParam.Bucket = u"bench-bucket";
  for (int i = 1; i < argc; ++i) job.Files.push_back(WideString(argv[i]));
  job.FileSize = argc - 1;
  BenchQueue queue;
  double total = 0;
  for (int r = 0; r < repeat; ++r) {
    queue.SetJob(&job);
    const auto start = std::chrono::steady_clock::now();
    if (!queue.DBSave(100)) {
      std::fprintf(stderr, "the registration failed\n");
      return 1;
    }
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  std::filesystem::remove_all(module);
  std::printf("%.4f\n", total / repeat);
  return 0;
}
