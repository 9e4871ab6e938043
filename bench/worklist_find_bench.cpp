// Worklist C-FIND round trip returning 100 items: the upload list's Worklist SCP answering from the
// fake work server (the clinic's worklist, 100 studies), against DCMTK's wlmscpfs answering the same
// 100 items from .wl files. Both are asked by the same findscu command, one process per query, so
// each figure is a whole device query: association, query, 100 responses, release. Run through
// worklist_find_bench.sh, which starts the fake and wlmscpfs (FAKE_BASE, WLM_PORT).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "OVGeneral/ServiceConfig.h"
#include "RatioReporter.h"
#include "Strandel/DcmWorklistParameter.h"
#include "Strandel/UploadList.h"
#include "Strandel/UploadThread.h"
#include "SysUtils/IniFileConfig.h"
#include "SysUtils/JSON.h"

namespace {

// Times whole findscu processes against two SCPs: one started inside this process through
// BenchList, the other expected on WLM_PORT. main writes and loads the DICOM configuration, sets
// the account and work address, and starts its SCP before the benchmarks run, since they read its
// port from ourPort. Each benchmark first counts the answers to one query, then times the same
// query with its output dropped. The list lives until main returns, so it outlasts the runs.
class BenchList : public LUploadList {
 public:
  explicit BenchList(WideString folder) : LUploadList(nullptr), folder_(std::move(folder)) {}
  // Stops the services while folder_ and the overrides still exist; by the time the base
  // destructor runs, folder_ is gone and virtual calls no longer reach this class.
  ~BenchList() override { StopDicomServices(); }

 protected:
  void Notify(const LJSON&) override {}
  WideString DicomConfigFolder() const override { return folder_; }

 private:
  WideString folder_;
};

std::string Query(int port, const char* aeTitle) {
  // A shell runs this text: the assignment in front sets the variable for findscu alone, and the
  // single quotes keep [0] from being read as a file name pattern.
  return "TCP_NODELAY=1 findscu -W -aec " + std::string(aeTitle) + " 127.0.0.1 " + std::to_string(port) +
         " -k PatientName= -k PatientID= -k 'ScheduledProcedureStepSequence[0].Modality='";
}

// The number of responses of one query (checked once before timing).
int Responses(const std::string& query) {
  FILE* pipe = popen((query + " -v 2>&1").c_str(), "r");
  char line[1024];
  int count = 0;
  // Only pending responses carry an item, so the closing status is left out: 100 items count as
  // 100, not 101.
  while (fgets(line, sizeof line, pipe))
    if (std::string(line).find("Find Response: ") != std::string::npos && std::string(line).find("Pending") != std::string::npos)
      ++count;
  pclose(pipe);
  return count;
}

void RunQueries(benchmark::State& state, const std::string& query) {
  // An SCP that answers nothing would look fast, so a wrong count ends the benchmark before any
  // timing.
  if (Responses(query) != 100) {
    state.SkipWithError("the SCP did not answer 100 items");
    return;
  }
  const std::string quiet = query + " > /dev/null 2>&1";
  for (auto _ : state)
    if (std::system(quiet.c_str()) != 0) state.SkipWithError("findscu failed");
  state.SetItemsProcessed(state.iterations() * 100);
}

int ourPort = 0;

void BM_Find100_ours(benchmark::State& state) { RunQueries(state, Query(ourPort, "WORKLIST_AE")); }
void BM_Find100_wlmscpfs(benchmark::State& state) { RunQueries(state, Query(std::atoi(std::getenv("WLM_PORT")), "BENCH")); }
// Wall time, because the work happens in findscu and the SCP while this thread merely waits in
// system().
BENCHMARK(BM_Find100_ours)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_Find100_wlmscpfs)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

}  // namespace

int main(int argc, char** argv) {
  const char* base = std::getenv("FAKE_BASE");
  const char* scratch = std::getenv("BENCH_SCRATCH");
  if (!base || !scratch || !std::getenv("WLM_PORT") || !std::getenv("OUR_PORT")) {
    std::fprintf(stderr, "run bench/worklist_find_bench.sh\n");
    return 1;
  }
  const std::filesystem::path folder = std::filesystem::path(scratch) / "module";
  std::filesystem::create_directories(folder / "Config");
  // The temporary stream closes at the end of this statement, so the file is complete before
  // LIniFileConfig opens it.
  std::ofstream(folder / "Config" / "DcmConfig.ini")
      << "[Dicom Worklist\\AbstractSyntax]\n1.2.840.10008.1.1=\n1.2.840.10008.5.1.4.31=\n"
         "[Dicom Worklist\\TransferSyntax]\n1.2.840.10008.1.2.1=\n1.2.840.10008.1.2=\n"
         "[Dicom Worklist\\Equipment]\nName=<Default>\n"
         "[Dicom Worklist\\<Default>\\Update]\n0x00100010=DB_PatientName\n0x00100020=DB_PatientID\n";
  LIniFileConfig device(WideString((folder / "Config" / "DcmConfig.ini").string().c_str()));
  LDcmWorklistParameter::LoadAll(&device);
  LAccountInfo account;
  account.isSaas = true;
  account.clinicid = u"bench-clinic";
  GetUploadThread().SetLastAccount(account);
  GetUploadThread().SetWorkUrl(WideString(AnsiString(base)));

  BenchList list(WideString(folder.string().c_str()));
  ourPort = std::atoi(std::getenv("OUR_PORT"));
  LJSON reply;
  list.StartWorklistSCP("127.0.0.1", ourPort, 1, reply);
  if (!reply.Get("state").GetBool()) {
    std::fprintf(stderr, "the Worklist SCP did not start: %s\n", reply.ToStringUTF8().c_str());
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  // The name has to match the counter that SetItemsProcessed fills in RunQueries.
  RatioReporter reporter("items_per_second", 1, "items/s");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios({"Find100"}, "ours", "wlmscpfs");
  return 0;
}
