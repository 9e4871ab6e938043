#include "SysUtils/ReplacedFileRelease.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "SysUtils/Paths.h"
#include "platform/PosixFile.h"
#include "platform/ProcessIdentity.h"

namespace {

struct Releaser {
  std::mutex lock;
  std::condition_variable handed;
  std::deque<std::unique_ptr<platform::PosixFile>> files;
  // A forked child has no releasing thread (and the lock may have been held at the fork): it lets
  // go of its files itself.
  uint32_t process = platform::CurrentProcessId();

  void Run() {
    for (;;) {
      std::unique_ptr<platform::PosixFile> file;
      {
        std::unique_lock<std::mutex> guard(lock);
        handed.wait(guard, [this] { return !files.empty(); });
        file = std::move(files.front());
      }
      // Closed before it leaves the queue: Waiting() counts it until it is let go.
      file.reset();
      std::lock_guard<std::mutex> guard(lock);
      files.pop_front();
    }
  }
};

// Never destroyed: its thread may still wait on it when the process ends. Null when no thread
// could be started.
Releaser* TheReleaser() {
  static Releaser* const releaser = []() -> Releaser* {
    auto* made = new Releaser;
    try {
      std::thread([made] { made->Run(); }).detach();
    } catch (...) {
      delete made;
      return nullptr;
    }
    return made;
  }();
  return releaser;
}

}  // namespace

LReplacedFileRelease::LReplacedFileRelease(const WideString& path) : file_(std::make_unique<platform::PosixFile>()) {
  if (!file_->OpenToHold(ToOsPath(path))) file_.reset();
}

LReplacedFileRelease::~LReplacedFileRelease() {
  if (!file_) return;
  Releaser* releaser = TheReleaser();
  if (!releaser || releaser->process != platform::CurrentProcessId()) return;
  {
    std::lock_guard<std::mutex> guard(releaser->lock);
    if (releaser->files.size() >= kMostWaiting) return;
    releaser->files.push_back(std::move(file_));
  }
  releaser->handed.notify_one();
}

size_t LReplacedFileRelease::Waiting() {
  Releaser* releaser = TheReleaser();
  if (!releaser) return 0;
  std::lock_guard<std::mutex> guard(releaser->lock);
  return releaser->files.size();
}
