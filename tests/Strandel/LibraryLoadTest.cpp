// Loading libStrandel.so from a module folder of its own starts no thread and writes no file.
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

namespace {

// Collects paths only, at every depth, so a file that appears or vanishes shows up but changed
// contents do not.
std::set<std::string> Entries(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) names.insert(entry.path().string());
  return names;
}

// The walk is recursive, so this is the number of entries below the task folder and not of
// threads. Each thread adds a folder with its contents, which makes the figure fit only for
// comparing before and after.
size_t ThreadCount() { return Entries("/proc/self/task").size(); }

}  // namespace

TEST(LibraryLoad, LoadingStartsNoThreadAndTouchesNoFile) {
  // The process id keeps test runs at the same time out of each other's folder.
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("strandel-load-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const std::filesystem::path copy = folder / "libStrandel.so";
  std::filesystem::copy_file(STRANDEL_LIBRARY, copy, std::filesystem::copy_options::overwrite_existing);

  // Taken after the copy, so the library itself is in both listings.
  const std::set<std::string> before = Entries(folder.string());
  const size_t threads = ThreadCount();
  // RTLD_NOW resolves function references during the load, so an unresolved one fails here and not
  // at a first call.
  void* library = ::dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << ::dlerror();
  EXPECT_NE(::dlsym(library, "IWinControl_Open"), nullptr);
  EXPECT_NE(::dlsym(library, "IWinControl_Execute"), nullptr);
  EXPECT_NE(::dlsym(library, "IWinControl_Close"), nullptr);
  EXPECT_EQ(::dlsym(library, "Log"), nullptr) << "the foundation stays private";
  EXPECT_EQ(ThreadCount(), threads);
  EXPECT_EQ(Entries(folder.string()), before);
  std::filesystem::remove_all(folder);
}
