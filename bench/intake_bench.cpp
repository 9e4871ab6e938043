// The receiving side of intake_bench.sh: the Storage SCP application with an upload list as its
// sink, on 127.0.0.1:<port>, storing into <folder>/dicom and keeping job records in
// <folder>/queue. Prints "ready" once it listens, runs the list's 3510 messages on its main thread
// as the host's window thread would, and exits once <count> objects went through the list and
// their association was released.
// With INTAKE_BENCH_STANDIN=1 a stand-in analysis reads the UIDs (for builds whose analysis
// refuses every object).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "../tests/Strandel/IntakeList.h"
#include "DicomNet/DicomSCPApp.h"
#include "Strandel/QueueFolder.h"
#include "Strandel/UploadThread.h"

namespace {

// The product's analysis, unless the stand-in was asked for.
class BenchList : public IntakeList {
 public:
  using IntakeList::IntakeList;
  bool standIn = false;
  // An association that stored objects has ended (its release is answered once the list has
  // flushed what it received).
  std::atomic<bool> released{false};

  void OnDicomDisconnectSCP(AnsiString address, int port, AnsiString callingAETitle, int commands, int items) override {
    IntakeList::OnDicomDisconnectSCP(address, port, callingAETitle, commands, items);
    if (commands > 0) released = true;
  }

 protected:
  bool AnalyseObject(LMemoryStream& stream, LJSON& info, ObjectCompression* deferred,
                     std::unique_ptr<dicom::DataSetHandle>* corrected) override {
    return standIn ? ReadObjectInfo(stream, info) : GetUploadThread().DicomAnalysis(stream, info, deferred, corrected);
  }
};

WideString Wide(const std::filesystem::path& path) {
  WideString text;
  text.AssignUtf8(path.string().c_str(), -1);
  if (!text.empty() && text.back() == u'\0') text.pop_back();
  return text + u"/";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: intake_bench PORT FOLDER COUNT\n");
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const std::filesystem::path folder = argv[2];
  const size_t count = std::strtoul(argv[3], nullptr, 10);
  std::filesystem::create_directories(folder / "dicom");
  std::filesystem::create_directories(folder / "queue");
  const WideString queue = Wide(folder / "queue");
  auto account = std::make_shared<LOSSParam>();
  account->OSSType = u"DEBUG";
  SetQueueSources([queue] { return queue; }, [account] { return account; });

  BenchList list(queue, Wide(folder / "dicom"));
  const char* standIn = std::getenv("INTAKE_BENCH_STANDIN");
  list.standIn = standIn && std::string(standIn) == "1";
  // In the host the upload thread runs before the list listens (the list's reload runs on it):
  // its start is not the first object's.
  if (!list.standIn) GetUploadThread();
  LDicomSCPAppThreads app;
  auto* config = new LDcmNetConfig;
  config->AETitle = "STORAGE_AE";
  config->Port = static_cast<uint32_t>(port);
  // The list's own time-out (a minute): a sender held back by a busy machine is not cut off.
  config->TimeOut = 60000;
  auto* contexts = new LDcmPresContexts;
  contexts->ImplementationClassUID = "1.2.826.0.1.3680043.9.7777";
  contexts->ImplementationVersionName = "STRANDEL_BENCH";
  // CT slices, and the multi-frame X-ray angiography object of the memory case.
  for (const char* syntax : {"1.2.840.10008.5.1.4.1.1.2", "1.2.840.10008.5.1.4.1.1.12.1"}) {
    const auto context = contexts->AddAbstractSyntax(syntax, 1, 0);
    contexts->AddTransferSyntax(context, "1.2.840.10008.1.2.1");
    contexts->AddTransferSyntax(context, "1.2.840.10008.1.2");
  }
  app.SetConfig(config);
  app.SetPresContexts(contexts);
  app.SetAccessList(new LDcmAccessList);
  app.SetNotifyEvent(&list);
  app.Start();
  if (!app.IsRunning()) {
    std::fprintf(stderr, "the SCP did not start\n");
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  // The window thread's own time for the messages it handled: what a host's view could not paint
  // or answer meanwhile.
  std::chrono::steady_clock::duration busy{};
  while ((list.Handled() < count || !list.released) && std::chrono::steady_clock::now() < end) {
    const auto start = std::chrono::steady_clock::now();
    if (list.Pump() == 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    else
      busy += std::chrono::steady_clock::now() - start;
  }
  app.SetNotifyEvent(nullptr);
  std::printf("handled %zu\n", list.Handled());
  if (list.Handled() > 0)
    std::printf("window thread: %.0f us per object\n",
                std::chrono::duration<double, std::micro>(busy).count() / static_cast<double>(list.Handled()));
  return list.Handled() == count ? 0 : 1;
}
