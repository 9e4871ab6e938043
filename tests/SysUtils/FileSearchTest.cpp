/*
 * Checks the file and folder searches and the removal of empty folder trees on a small fixed tree
 * that is built anew for each test. Results are turned into paths relative to the root and
 * compared with their order. FindFiles looks in one folder, FindFilesByExt and FindFilesUpTo also
 * go through its subfolders, and ListSubFolders and RemoveSubFolders deal with the folders alone.
 */
#include "SysUtils/FileSearch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "SysUtils/SubFolders.h"
#include "TempFolder.h"

namespace fs = std::filesystem;

namespace {

// root: a.dcm B.DCM c.Dcm d.txt e f.dcm.tmp, folders sub.dcm/ (empty) and sub/ holding g.dcm h.tmp
// and deep/ holding i.TMP j.dcm.
class FileSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // create_directories also makes the parent, so "sub/deep" yields both levels.
    for (const char* folder : {"sub.dcm", "sub/deep"}) fs::create_directories(temp.Path(folder));
    for (const char* file : {"a.dcm", "B.DCM", "c.Dcm", "d.txt", "e", "f.dcm.tmp", "sub/g.dcm", "sub/h.tmp",
                             "sub/deep/i.TMP", "sub/deep/j.dcm"})
      TempFolder::WriteBytes(temp.Path(file), "x");
  }

  // The listed paths relative to the root, in list order.
  std::vector<std::string> Relative(const LStringList& list) const {
    // The slash belongs to the prefix, so the names that remain start without one.
    const std::string prefix = temp.Root().string() + "/";
    std::vector<std::string> names;
    for (uint32_t i = 0; i < list.Count(); ++i) {
      const std::string path = list[i].ToUtf8();
      EXPECT_EQ(path.rfind(prefix, 0), 0u) << path;
      names.push_back(path.substr(prefix.size()));
    }
    return names;
  }

  TempFolder temp;
};

using Names = std::vector<std::string>;

TEST_F(FileSearchTest, FindFilesChoosesItsSearchByThePattern) {
  // Names sort by character code, which puts the capital B.DCM before a.dcm.
  const Names all = {"B.DCM", "a.dcm", "c.Dcm", "d.txt", "e", "f.dcm.tmp"};
  const struct {
    bool byExtension;
    const char16_t* pattern;
    Names expected;
  } cases[] = {
      {false, u"dcm", {"B.DCM", "a.dcm", "c.Dcm"}},  // "*.dcm"; the folder sub.dcm is not a file
      {true, u"dcm", {"B.DCM", "a.dcm", "c.Dcm"}},   // extension compared without case
      {true, u"DcM", {"B.DCM", "a.dcm", "c.Dcm"}},
      {true, u"tmp", {"f.dcm.tmp"}},
      {false, u"dc", {}},
      {false, u"*.txt", {"d.txt"}},
      {true, u"*.TXT", {"d.txt"}},  // a dotted pattern is a wildcard search either way
      {false, u"?.dcm", {"B.DCM", "a.dcm", "c.Dcm"}},
      {false, u"*.dcm*", {"B.DCM", "a.dcm", "c.Dcm", "f.dcm.tmp"}},
      {false, u"*.*", all},
      {false, u"", all},
      {true, u"", all},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(WideString(c.pattern).ToUtf8() + (c.byExtension ? " by extension" : ""));
    LStringList list;
    // A maximum of 0 means no limit. A pattern without a dot is taken as a whole extension, which
    // is why "dc" finds nothing.
    FindFiles(list, c.byExtension, temp.Wide(""), c.pattern, 0);
    EXPECT_EQ(Relative(list), c.expected);
  }
}

TEST_F(FileSearchTest, FindFilesStopsAtTheMaximumAndAppends) {
  LStringList list;
  list.Add(u"kept");
  FindFiles(list, true, temp.Wide(""), u"", 3);
  // The maximum counts only what this call finds: the entry already present plus three new ones.
  // FindFilesUpTo counts differently.
  EXPECT_EQ(list.Count(), 4u);
  EXPECT_EQ(list[0], u"kept");
  LStringList two;
  FindFiles(two, false, temp.Wide(""), u"dcm", 2);
  EXPECT_EQ(two.Count(), 2u);
}

TEST_F(FileSearchTest, FindFilesOfNoFolderFindsNothing) {
  // An empty, blank or missing folder leaves the list as it was and raises no error.
  for (const WideString& folder : {WideString(u""), WideString(u"   "), temp.Wide("missing")}) {
    LStringList list;
    FindFiles(list, false, folder, u"", 0);
    FindFilesByExt(list, folder, u"", 0);
    EXPECT_EQ(list.Count(), 0u);
  }
}

TEST_F(FileSearchTest, FindFilesByExtWalksSubFoldersDepthFirst) {
  const struct {
    const char16_t* extension;
    int32_t mode;
    Names expected;
  } cases[] = {
      {u"tmp", 1, {"B.DCM", "a.dcm", "c.Dcm", "d.txt", "e", "sub/deep/j.dcm", "sub/g.dcm"}},
      {u"dcm", 0, {"B.DCM", "a.dcm", "c.Dcm", "sub/deep/j.dcm", "sub/g.dcm"}},
      {u"TMP", 0, {"f.dcm.tmp", "sub/deep/i.TMP", "sub/h.tmp"}},
      {u"", 0,
       {"B.DCM", "a.dcm", "c.Dcm", "d.txt", "e", "f.dcm.tmp", "sub/deep/i.TMP", "sub/deep/j.dcm", "sub/g.dcm",
        "sub/h.tmp"}},
      {u"dcm", 7, {}},  // no such mode
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(WideString(c.extension).ToUtf8()) + " mode " + std::to_string(c.mode));
    LStringList list;
    FindFilesByExt(list, temp.Wide(""), c.extension, c.mode);
    EXPECT_EQ(Relative(list), c.expected);
  }
}

TEST_F(FileSearchTest, FindFilesUpToStopsOnePastTheLimitAtAnyDepth) {
  const Names all = {"B.DCM",          "a.dcm",          "c.Dcm",     "d.txt",    "e",
                     "f.dcm.tmp",      "sub/deep/i.TMP", "sub/deep/j.dcm", "sub/g.dcm", "sub/h.tmp"};
  for (uint32_t limit : {0u, 2u, 6u, 7u, 9u, 10u, 50u}) {
    SCOPED_TRACE("limit " + std::to_string(limit));
    LStringList list;
    const bool complete = FindFilesUpTo(list, temp.Wide(""), limit);
    // The search stops one entry past the limit, so the list itself shows that there was more.
    // With ten files, a limit of 9 gives ten entries and false, and a limit of 10 gives the same
    // ten and true.
    const size_t expected = std::min<size_t>(all.size(), limit + 1);
    EXPECT_EQ(Relative(list), Names(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(expected)));
    EXPECT_EQ(complete, all.size() <= limit);
  }
  // The limit counts what the list already held.
  LStringList list;
  list.Add(temp.Wide("x"));
  // One entry is held already, so only three files are added before the list reaches 3 + 1.
  EXPECT_FALSE(FindFilesUpTo(list, temp.Wide(""), 3));
  EXPECT_EQ(list.Count(), 4u);
}

TEST_F(FileSearchTest, ListSubFoldersPutsEachFolderAfterItsOwn) {
  LStringList list;
  ListSubFolders(temp.Wide(""), list);
  // Inner folders come before the one that holds them, so removing in this order meets each folder
  // after its subfolders are gone.
  EXPECT_EQ(Relative(list), (Names{"sub/deep", "sub", "sub.dcm"}));
}

TEST_F(FileSearchTest, RemoveSubFoldersStopsAtAFolderHoldingFiles) {
  // sub/deep holds files: it is the first to go and fails, so nothing is removed.
  EXPECT_FALSE(RemoveSubFolders(temp.Wide("")));
  EXPECT_TRUE(fs::is_directory(temp.Path("sub/deep")));
  // This folder is empty and could be removed, but it comes after sub/deep in the order and the
  // first failure ends the work.
  EXPECT_TRUE(fs::is_directory(temp.Path("sub.dcm")));
  EXPECT_TRUE(fs::exists(temp.Path("sub/deep/j.dcm")));
}

TEST_F(FileSearchTest, RemoveSubFoldersKeepsTheFolderAndItsFiles) {
  const fs::path root = temp.Path("tree");
  fs::create_directories(root / "x/y/z");
  fs::create_directories(root / "w");
  TempFolder::WriteBytes(root / "top.txt", "x");
  // A file directly in the given folder does not matter, as that folder itself is not removed.
  EXPECT_TRUE(RemoveSubFolders(temp.Wide("tree")));
  EXPECT_TRUE(fs::is_directory(root));
  EXPECT_TRUE(fs::exists(root / "top.txt"));
  EXPECT_FALSE(fs::exists(root / "x"));
  EXPECT_FALSE(fs::exists(root / "w"));
  // A folder that does not exist counts as a failure, not as nothing to do.
  EXPECT_FALSE(RemoveSubFolders(temp.Wide("tree/none")));
}

TEST_F(FileSearchTest, LinksToFoldersAreNotFollowed) {
  const fs::path root = temp.Path("linked");
  fs::create_directories(root);
  fs::create_directory_symlink(temp.Path("sub"), root / "to_sub");
  LStringList files;
  FindFilesByExt(files, temp.Wide("linked"), u"", 0);
  FindFiles(files, false, temp.Wide("linked"), u"", 0);
  // Both searches append to the same list, so zero shows that neither went through the link nor
  // listed it as a file.
  EXPECT_EQ(files.Count(), 0u);
  EXPECT_TRUE(RemoveSubFolders(temp.Wide("linked")));
  // The folder behind the link must survive. If the removal had followed the link, it would have
  // reached sub/deep and failed on the files there.
  EXPECT_TRUE(fs::is_directory(temp.Path("sub/deep")));
}

}  // namespace
