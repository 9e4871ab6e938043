// The storage forwarder's rate over one study: the given files are copied into a transfer folder
// of its own, forwarding is switched on towards 127.0.0.1:<port> (called AE "OV"), and the time
// until the folder is empty is measured, best of three runs. Prints the seconds of the best run;
// storage_forwarder_bench.sh compares them with storescu.
// Usage: storage_forwarder_bench PORT FILE...
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "Strandel/DicomStorageSCU.h"
#include "Strandel/PanoCheckThread.h"
#include "Strandel/QueueFolder.h"

namespace fs = std::filesystem;

namespace {

class BenchForwarder : public LDicomStorageSCU {
 public:
  explicit BenchForwarder(const WideString& transfer) : LDicomStorageSCU(nullptr, Unstarted{}), transfer_(transfer) {
    StartTracked();
  }

 protected:
  LAccountInfo Account() const override { return {}; }
  WideString TransferFolder() const override { return transfer_; }
  bool FindPushInfo(const AnsiString&, LPushInfo&) const override { return false; }

 private:
  const WideString transfer_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s PORT FILE...\n", argv[0]);
    return 2;
  }
  const fs::path queue = fs::temp_directory_path() / ("forwarder_bench_" + std::to_string(::getpid()));
  const fs::path transfer = queue / "transfer";
  fs::create_directories(transfer);
  WideString queueText, transferText;
  queueText.AssignUtf8((queue.string() + "/").c_str(), -1);
  transferText.AssignUtf8((transfer.string() + "/").c_str(), -1);
  for (WideString* text : {&queueText, &transferText})
    if (!text->empty() && text->back() == u'\0') text->pop_back();
  SetQueueSources([queueText] { return queueText; }, {});

  auto* forwarder = new BenchForwarder(transferText);
  forwarder->ForwardCT = true;
  forwarder->Forward2D = true;
  double best = 1e9;
  for (int run = 0; run < 3; ++run) {
    for (int i = 2; i < argc; ++i) fs::copy_file(argv[i], transfer / fs::path(argv[i]).filename());
    const auto start = std::chrono::steady_clock::now();
    forwarder->SetParam(u"", u"OV", u"127.0.0.1", std::atoi(argv[1]));
    // The files lie directly in the folder; a cheap look every 2 ms keeps the watcher out of the way.
    while (!fs::is_empty(transfer)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    forwarder->Enabled = false;
    while (forwarder->Running) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (fs::exists(queue / "error") && !fs::is_empty(queue / "error")) {
      std::fprintf(stderr, "some files failed (see %s)\n", (queue / "error").c_str());
      return 1;
    }
    if (seconds < best) best = seconds;
  }
  forwarder->Stop();
  fs::remove_all(queue);
  std::printf("%.4f\n", best);
  return 0;
}
