// Files made durable in batches: each key flushes its own files once, a flush reports what could
// not reach the device (whether the flushing thread or the flush itself found it), and a file
// removed on purpose is nothing to flush.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "SysUtils/PendingFlushes.h"
#include "TempFolder.h"

namespace fs = std::filesystem;

namespace {

WideString Written(const TempFolder& folder, const std::string& name) {
  std::ofstream(folder.Path(name)) << "content";
  return folder.Wide(name);
}

}  // namespace

TEST(PendingFlushes, EachKeyFlushesOnlyWhatItRecorded) {
  TempFolder folder;
  const WideString object = Written(folder, "object.dcm");
  const WideString journal = Written(folder, "study_intake.txt");
  const WideString other = Written(folder, "other.dcm");
  LPendingFlushes flushes;
  flushes.Add("a", object, true);
  for (int i = 0; i < 2; ++i) flushes.Add("a", journal, false);
  flushes.Add("b", other, true);
  EXPECT_EQ(flushes.Pending("a"), (std::vector<WideString>{object, journal})) << "a file is named once";

  int error = 0;
  EXPECT_TRUE(flushes.Flush("a", error));
  EXPECT_TRUE(flushes.Pending("a").empty());
  EXPECT_EQ(flushes.Pending("b"), std::vector<WideString>{other});
  EXPECT_TRUE(flushes.Flush("unknown", error)) << "nothing recorded, nothing to fail";
  EXPECT_EQ(error, 0);
}

TEST(PendingFlushes, RemovedFilesAreSkippedAndUnreachableOnesFail) {
  TempFolder folder;
  const WideString kept = Written(folder, "kept.dcm");
  const WideString removed = Written(folder, "removed.dcm");
  fs::remove(folder.Path("removed.dcm"));
  // A path through a file, not a folder: neither the file nor its folder can be opened.
  const WideString unreachable = kept + u"/inside.dcm";
  struct Case {
    const char* name;
    std::vector<WideString> paths;
    bool synced;
    int error;
  } cases[] = {
      {"written files", {kept}, true, 0},
      {"a file removed since", {kept, removed}, true, 0},
      {"a path that cannot be opened", {kept, unreachable}, false, ENOTDIR},
  };
  for (const Case& c : cases) {
    for (const bool complete : {true, false}) {
      LPendingFlushes flushes;
      for (const WideString& path : c.paths) flushes.Add("peer", path, complete);
      int error = 0;
      EXPECT_EQ(flushes.Flush("peer", error), c.synced) << c.name << (complete ? ", complete" : ", open");
      EXPECT_EQ(error, c.error) << c.name << (complete ? ", complete" : ", open");
    }
  }
}
