/*
 * Checks how untrusted text becomes part of a file name and how the joined path is kept inside its
 * folder. MakeFileNamePart replaces or refuses text, PathStaysUnder judges a finished path, and
 * JoinFileNamePart combines the two. The last test compares the join with the general rule over
 * many folder shapes.
 */
#include <gtest/gtest.h>

#include "SysUtils/FileNamePart.h"
#include "SysUtils/Paths.h"

namespace {

TEST(FileNamePart, KeepsSafeCharactersAndRefusesTheRest) {
  struct Case {
    const char16_t* text;
    bool made;
    const char16_t* part;
  };
  const WideString longest(std::u16string(kMaxFileNamePart, u'1'));
  // Each character outside the kept set becomes one underscore, so two Chinese characters give
  // two. Three dots are an ordinary name, while "." and ".." mean folders and are refused.
  const Case cases[] = {
      {u"1.2.840.10008.5.1.4.1.1.2", true, u"1.2.840.10008.5.1.4.1.1.2"},
      {u"a-b_C.9", true, u"a-b_C.9"},
      {u"1.2/3", true, u"1.2_3"},
      {u"../../x", true, u".._.._x"},
      {u"a\\b c", true, u"a_b_c"},
      {u"张三", true, u"__"},
      {u"...", true, u"..."},
      {u"", false, u""},
      {u".", false, u""},
      {u"..", false, u""},
  };
  for (const Case& c : cases) {
    // The old content shows that a refusal clears the output.
    WideString part = u"old";
    EXPECT_EQ(MakeFileNamePart(c.text, part), c.made) << AnsiString(WideString(c.text));
    EXPECT_EQ(part, WideString(c.part)) << AnsiString(WideString(c.text));
  }
  WideString part;
  EXPECT_TRUE(MakeFileNamePart(longest, part));
  // Text over the limit is refused, not shortened, since two long names could then become the same
  // one.
  EXPECT_FALSE(MakeFileNamePart(longest + u"1", part));
}

TEST(FileNamePart, JoinedPathsStayUnderTheirFolder) {
  EXPECT_TRUE(PathStaysUnder(u"/q/a/", u"/q/a/x_data.ini"));
  EXPECT_TRUE(PathStaysUnder(u"/q/a", u"/q/a/b/../x"));
  EXPECT_FALSE(PathStaysUnder(u"/q/a/", u"/q/a/../x"));
  // A shared beginning is not enough: "/q/ab" starts with "/q/a" but is another folder.
  EXPECT_FALSE(PathStaysUnder(u"/q/a/", u"/q/ab/x"));
  EXPECT_TRUE(PathStaysUnder(u"/q/a/", u"/q/a/"));
  WideString path;
  EXPECT_TRUE(JoinFileNamePart(u"/q/a/", u"../../x", u"_data.ini", path));
  EXPECT_EQ(path, u"/q/a/.._.._x_data.ini");
  EXPECT_FALSE(JoinFileNamePart(u"/q/a/", u"..", u"", path));
  EXPECT_TRUE(path.empty());
}

// A plain folder is judged without normalising paths: the answer is the one the general rule gives.
TEST(FileNamePart, JoinAgreesWithTheGeneralRuleForEveryFolderShape) {
  const char16_t* folders[] = {u"/q/a/", u"/", u"/q/a", u"/q//a/", u"/q/./a/", u"/q/../a/", u"/q/a/../", u"\\q\\a\\",
                               u"/q/a /", u"/q/a/ ", u"q/a/", u"", u"/q/..a/", u"/q/a./", u"/q/\u5f20/"};
  const std::pair<const char16_t*, const char16_t*> names[] = {
      {u"1.2.3", u"_data.ini"}, {u"x", u"/../../y"}, {u"x", u"\\..\\..\\y"}, {u"x", u""}, {u"...", u""}, {u"-", u"."}};
  for (const char16_t* folder : folders) {
    for (const auto& [text, suffix] : names) {
      WideString part;
      ASSERT_TRUE(MakeFileNamePart(text, part));
      const WideString expected = IncludeTrailingBackslash(folder) + part + suffix;
      // The safe part cannot leave the folder by itself, but the suffix is added as it stands, so
      // "/../../y" can lead out.
      const bool stays = PathStaysUnder(folder, expected);
      WideString path;
      EXPECT_EQ(JoinFileNamePart(folder, text, suffix, path), stays) << AnsiString(WideString(folder)) << " " << AnsiString(WideString(suffix));
      EXPECT_EQ(path, stays ? expected : WideString()) << AnsiString(WideString(folder));
    }
  }
}

}  // namespace
