// The list's bookkeeping after each change: datalist.ini written for a full list of 800 jobs, and
// the open-job count (321) counted and turned into the text the host receives. Goal: both under
// 5 ms together.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "Strandel/UpQueueData.h"
#include "Strandel/UploadList.h"
#include "SysUtils/JSON.h"

namespace {

class BenchList : public LUploadList {
 public:
  explicit BenchList(WideString folder) : LUploadList(nullptr), folder_(std::move(folder)) {}
  ~BenchList() override {
    for (LUpQueueData* entry : entries) entry->Delete();
    entries.clear();
  }
  size_t sent = 0;

 protected:
  WideString ListFolder() const override { return folder_; }
  // What the view does with a message for the host: its unformatted text.
  void Notify(const LJSON& message) override { sent += message.ToString().size(); }

 private:
  WideString folder_;
};

void BM_SaveListAndSendCount(benchmark::State& state) {
  const auto path = std::filesystem::temp_directory_path() / "upload_list_bench";
  std::filesystem::create_directories(path);
  WideString folder;
  folder.AssignUtf8((path.string() + "/").c_str(), -1);
  if (!folder.empty() && folder.back() == u'\0') folder.pop_back();
  BenchList list(folder);
  for (int i = 0; i < static_cast<int>(LUploadList::kMaxEntries); ++i) {
    auto* entry = new LUpQueueData;
    entry->StudyInstanceUID = WideString(("1.2.826.0.1.3680043.8.498.1001084523492034729." + std::to_string(i)).c_str());
    entry->state = i % 5 - 1;
    list.entries.push_back(entry);
  }
  for (auto _ : state) {
    list.SaveList();
    list.SendCount();
  }
  benchmark::DoNotOptimize(list.sent);
  std::filesystem::remove_all(path);
}
BENCHMARK(BM_SaveListAndSendCount)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
