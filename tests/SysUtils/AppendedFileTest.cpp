// A journal kept open between appends never writes into a file that lost its name.
#include <gtest/gtest.h>

#include <filesystem>

#include "SysUtils/DurableFile.h"
#include "TempFolder.h"

namespace {

namespace fs = std::filesystem;

TEST(AppendedFile, EachAppendLandsInTheFileThatHoldsTheNameAtThatMoment) {
  // What happens to the name between the two appends, and what the name then holds.
  const struct {
    const char* between;
    void (*change)(const fs::path& target, const fs::path& other);
    const char* expected;
  } cases[] = {
      {"nothing", [](const fs::path&, const fs::path&) {}, "one\ntwo\n"},
      {"removed", [](const fs::path& target, const fs::path&) { fs::remove(target); }, "two\n"},
      {"replaced", [](const fs::path& target, const fs::path& other) { fs::rename(other, target); }, "new\ntwo\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.between);
    TempFolder dir;
    TempFolder::WriteBytes(dir.Path("other"), "new\n");
    LAppendedFile file(dir.Wide("journal"));
    int error = 0;
    ASSERT_TRUE(file.Append("one\n", false, error));
    c.change(dir.Path("journal"), dir.Path("other"));
    ASSERT_TRUE(file.Append("two\n", false, error));
    EXPECT_EQ(TempFolder::ReadBytes(dir.Path("journal")), c.expected);
  }
}

}  // namespace
