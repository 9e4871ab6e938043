/*
 * Checks which paths EntryLiesInside counts as entries below a folder, using real folders and
 * links inside a temporary one. A table drives the cases relative to the temporary folder, and
 * single checks after it cover a queue path with a trailing slash, an unrelated absolute path and
 * empty arguments.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "SysUtils/CanonicalPath.h"
#include "TempFolder.h"

namespace {

TEST(CanonicalPath, EntryLiesInsideJudgesTheFoldersOnDisk) {
  TempFolder folder;
  std::filesystem::create_directories(folder.Path("q/dicom"));
  std::filesystem::create_directories(folder.Path("outside"));
  // A folder link inside the queue that leads out of it, and a file link that does.
  std::filesystem::create_directory_symlink(folder.Path("outside"), folder.Path("q/away"));
  // The target outside/victim is never created. The link itself still counts as inside, because
  // its last name is judged by the folder that holds it, while a link among the folders, as in
  // q/away/victim, is followed.
  std::filesystem::create_symlink(folder.Path("outside/victim"), folder.Path("q/dicom/link"));
  const WideString q = folder.Wide("q");
  const struct {
    std::string path;
    bool inside;
  } cases[] = {
      {"q/dicom/a.dcm", true},          {"q/x_data.ini", true},        {"q/dicom/missing/b.dcm", true},
      {"q/dicom/link", true},           {"q/dicom/", true},            {"q/dicom/../x", true},
      {"q", false},                     {"q/", false},                 {"q/.", false},
      {"q/dicom/..", false},            {"q/../outside/victim", false}, {"q/dicom/../../outside/victim", false},
      {"q/away/victim", false},         {"qq/x", false},               {"outside/victim", false},
  };
  for (const auto& c : cases) EXPECT_EQ(EntryLiesInside(q, folder.Wide(c.path)), c.inside) << c.path;
  EXPECT_TRUE(EntryLiesInside(q + u"/", folder.Wide("q/dicom/a.dcm")));
  EXPECT_FALSE(EntryLiesInside(q, u"/etc/passwd"));
  EXPECT_FALSE(EntryLiesInside(q, u""));
  EXPECT_FALSE(EntryLiesInside(u"", folder.Wide("q/dicom/a.dcm")));
}

}  // namespace
