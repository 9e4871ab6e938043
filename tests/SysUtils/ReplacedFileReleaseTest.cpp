// A file replaced by a rename is let go on the releasing thread, without leaking its descriptor,
// and the names hold what the renames put there.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "SysUtils/ReplacedFileRelease.h"
#include "TempFolder.h"

namespace {

size_t OpenDescriptors() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// Waits (a few seconds at most) until the releasing thread has let go of every file.
bool AllLetGo() {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (LReplacedFileRelease::Waiting() != 0) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

TEST(ReplacedFileRelease, ARenamedOverFileIsLetGoElsewhereAndTheNameHoldsTheNewContent) {
  TempFolder dir;
  ASSERT_TRUE(AllLetGo());
  const size_t before = OpenDescriptors();
  // Many replacements in a row: never more than the bound wait, and none is leaked.
  for (int i = 0; i < static_cast<int>(LReplacedFileRelease::kMostWaiting) + 10; ++i) {
    TempFolder::WriteBytes(dir.Path("target"), "old " + std::to_string(i));
    TempFolder::WriteBytes(dir.Path("new"), "new " + std::to_string(i));
    {
      const LReplacedFileRelease replaced(dir.Wide("target"));
      std::filesystem::rename(dir.Path("new"), dir.Path("target"));
      EXPECT_EQ(TempFolder::ReadBytes(dir.Path("target")), "new " + std::to_string(i));
    }
    EXPECT_LE(LReplacedFileRelease::Waiting(), LReplacedFileRelease::kMostWaiting);
  }
  ASSERT_TRUE(AllLetGo());
  EXPECT_EQ(OpenDescriptors(), before);
}

TEST(ReplacedFileRelease, NothingIsHeldWhereNoFileIsReplaced) {
  TempFolder dir;
  TempFolder::WriteBytes(dir.Path("elsewhere"), "kept");
  std::filesystem::create_symlink(dir.Path("elsewhere"), dir.Path("link"));
  ASSERT_TRUE(AllLetGo());
  const size_t before = OpenDescriptors();
  // Cases: no file at all; a symbolic link (a rename replaces the link, not the file it names).
  for (const char* name : {"missing", "link"}) {
    const LReplacedFileRelease replaced(dir.Wide(name));
    EXPECT_EQ(OpenDescriptors(), before) << name;
  }
  EXPECT_EQ(LReplacedFileRelease::Waiting(), 0u);
  EXPECT_EQ(TempFolder::ReadBytes(dir.Path("elsewhere")), "kept");
}

}  // namespace
