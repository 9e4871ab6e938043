// Driver of upload_workers_bench.sh: uploads the DICOM files named on the command line as one job
// with the five workers into s3rver (S3_ENDPOINT), and prints the seconds from the start of the job
// to the end of the last worker's pass.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "Strandel/QueueThread.h"
#include "Strandel/UpQueueData.h"
#include "Strandel/UploadQueue.h"

namespace {

class QuietQueue : public LUploadQueue {
 protected:
  void Send(LUpQueueData*, const LJSON&) override {}
};

WideString FromUtf8(const char* text) {
  WideString wide;
  wide.AssignUtf8(text, -1);
  if (!wide.empty() && wide.back() == u'\0') wide.pop_back();
  return wide;
}

}  // namespace

int main(int argc, char** argv) {
  const char* endpoint = std::getenv("S3_ENDPOINT");
  if (!endpoint || argc < 2) {
    std::fprintf(stderr, "usage: S3_ENDPOINT=URL upload_workers_bench FILE...\n");
    return 2;
  }
  LUpQueueData job;
  job.StudyInstanceUID = u"bench";
  job.UploadMode = 1;
  job.OSSParam = {u"S3RVER", u"S3RVER", u"dicom-test", FromUtf8(endpoint), u"AWSS3", u""};
  for (int i = 1; i < argc; ++i) {
    job.Files.push_back(FromUtf8(argv[i]));
    job.FilesUpState.push_back(0);
    job.FileSizes.push_back(0);
  }
  QuietQueue queue;
  const auto start = std::chrono::steady_clock::now();
  queue.PostCommand(115, &job);
  queue.RunPendingCommands();
  for (int i = 0; i < queue.GetWorkerCount(); ++i)
    while (LQueueThread::GetInstance(i)->Go) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  bool failed = false;
  for (int i = 0; i < queue.GetWorkerCount(); ++i) failed |= LQueueThread::GetInstance(i)->Failed;
  std::printf("%.3f\n", seconds);
  return failed ? 1 : 0;
}
