// A queue folder of the fuzz target's own, in a temporary folder removed at the end: the queue's
// record code reads and writes there (SetQueueSources), and each input starts from an empty one.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "Strandel/QueueFolder.h"

struct QueueSandbox {
  std::filesystem::path root, queue;
  explicit QueueSandbox(const std::string& name) {
    std::string pattern = (std::filesystem::temp_directory_path() / (name + ".XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    root = pattern;
    queue = root / "queue";
    const WideString folder = WideString(AnsiString(queue.string())) + u"/";
    auto account = std::make_shared<LOSSParam>();
    account->BucketDCM = u"bucket";
    account->Public = u"store.invalid";
    SetQueueSources([folder] { return folder; }, [account] { return account; });
  }
  ~QueueSandbox() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
  QueueSandbox(const QueueSandbox&) = delete;
  QueueSandbox& operator=(const QueueSandbox&) = delete;
  void Reset() const {
    std::error_code ignored;
    std::filesystem::remove_all(queue, ignored);
    std::filesystem::create_directories(queue / "dicom");
  }
};
