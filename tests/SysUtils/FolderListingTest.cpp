/*
 * Checks that ListFirstLevelFolders gives the direct subfolders sorted by name, and an empty list
 * for a missing or empty path.
 */
#include "SysUtils/FolderListing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "TempFolder.h"

namespace {

namespace fs = std::filesystem;

TEST(FolderListingTest, ListsOnlyTheFirstLevelFoldersInNameOrderWithTheirCreationTime) {
  TempFolder folder;
  fs::create_directories(folder.Path("b/inner"));
  fs::create_directories(folder.Path("a"));
  TempFolder::WriteBytes(folder.Path("file.dcm"), "x");
  // A link to a folder is not listed, nor are "b/inner" and the plain file: two entries remain.
  fs::create_directory_symlink(folder.Path("a"), folder.Path("link"));
  const LDateTime now = LDateTime::Now();
  // A separator at the end of the path must make no difference.
  for (const WideString& path : {folder.Wide(""), folder.Wide("") + u"/"}) {
    const std::vector<LFolderInfo> folders = ListFirstLevelFolders(path);
    ASSERT_EQ(folders.size(), 2u);
    EXPECT_EQ(folders[0].name, WideString(u"a"));
    EXPECT_EQ(folders[1].name, WideString(u"b"));
    // Values count days, so 86400 turns the difference into seconds.
    for (const LFolderInfo& info : folders) EXPECT_LT(std::abs(info.created.Value() - now.Value()) * 86400.0, 60.0);
  }
  EXPECT_TRUE(ListFirstLevelFolders(folder.Wide("missing")).empty());
  EXPECT_TRUE(ListFirstLevelFolders(u"").empty());
}

}  // namespace
