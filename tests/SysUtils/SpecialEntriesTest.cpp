// Entries that are not regular files (a FIFO, a socket, a link to a device) are neither listed as
// files nor opened for reading: an open of a FIFO would wait for a writer, a device reads without
// end. A link to a regular file is a file.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "SpecialEntry.h"
#include "SysUtils/FileSearch.h"
#include "SysUtils/FileStream.h"
#include "SysUtils/FolderListing.h"
#include "SysUtils/MemoryStream.h"
#include "TempFolder.h"

namespace {

std::vector<std::string> SpecialEntryNames(const LStringList& list) {
  std::vector<std::string> names;
  for (uint32_t i = 0; i < list.Count(); ++i) names.push_back(std::filesystem::path(list[i].ToUtf8()).filename());
  return names;
}

// The text of what work threw, or "" when it threw nothing.
template <class Work>
std::string SpecialEntryThrown(Work work) {
  try {
    work();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

TEST(SpecialEntries, AreNeitherListedAsFilesNorOpenedForReading) {
  const std::vector<std::string> files = {"link.dcm", "real.dcm"};
  for (const SpecialKind kind : AllSpecialKinds()) {
    SCOPED_TRACE(SpecialKindName(kind));
    TempFolder folder;
    TempFolder::WriteBytes(folder.Path("real.dcm"), "bytes");
    std::filesystem::create_symlink(folder.Path("real.dcm"), folder.Path("link.dcm"));
    SpecialEntry special(folder.Path("x.dcm").string(), kind);
    ASSERT_TRUE(special.Made());
    const WideString path = folder.Wide("x.dcm");

    EXPECT_TRUE(EndsWithin(20000, [&] {
      LStringList found, byExt, upTo;
      FindFiles(found, true, folder.Wide(""), u"dcm", 0);
      FindFilesByExt(byExt, folder.Wide(""), u"", 0);
      FindFilesUpTo(upTo, folder.Wide(""), 10);
      EXPECT_EQ(SpecialEntryNames(found), files);
      EXPECT_EQ(SpecialEntryNames(byExt), files);
      EXPECT_EQ(SpecialEntryNames(upTo), files);
      std::vector<std::string> listed;
      for (const LFolderItem& item : ListFolderItems(folder.Wide("")).items) listed.push_back(item.name.ToUtf8());
      EXPECT_EQ(listed, files);

      LFileStream once;
      EXPECT_FALSE(once.Open(path, CFile::modeRead | CFile::shareDenyNone));
      EXPECT_NE(SpecialEntryThrown([&] { LFileStream file(path, CFile::modeRead); }).find("not a regular file"),
                std::string::npos);
      LMemoryStream loaded;
      EXPECT_NE(SpecialEntryThrown([&] { loaded.LoadFromFile(path); }).find("not a regular file"), std::string::npos);
      EXPECT_EQ(loaded.GetSize(), 0u);

      LMemoryStream linked;
      linked.LoadFromFile(folder.Wide("link.dcm"));
      EXPECT_EQ(linked.GetSize(), 5u) << "a link to a regular file reads as the file";
    }));
    EXPECT_FALSE(special.ReaderReleased()) << "a reader waited on the FIFO";
  }
}

}  // namespace
