// Cutting the last path element and normalising path text.
#include <gtest/gtest.h>

#include <Library/FileHandleLib.h>

#include <string>

namespace {

// Runs TrimLastPathElement and NormalizePathText over tables that pair a path with the text it
// must become. Both functions edit the buffer they are given, so each loop copies the table text
// into a writable string first. The outcome is read back up to its terminator and compared, and
// each test ends with a null path.
struct PATH_CASE {
  std::u16string Path;
  std::u16string Result;
  bool Cut = false;  // TrimLastPathElement only
};

// Cutting keeps the separator: "fs0:\a\b" becomes "fs0:\a\", then "fs0:\", where the result turns
// false. A caller that cuts in a loop therefore stops at the root.
TEST(FilePathsTest, TrimLastPathElement) {
  const PATH_CASE Cases[] = {
    {u"fs0:\\a\\b", u"fs0:\\a\\", true},
    {u"fs0:\\a\\", u"fs0:\\", true},
    {u"fs0:\\", u"fs0:\\", false},
    {u"fs0:", u"fs0:", false},
    {u"fs0:a", u"fs0:", true},
    {u"\\a", u"\\", true},
    {u"a", u"a", false},
    {u"", u"", false},
  };
  for (const PATH_CASE &Each : Cases) {
    std::u16string Path = Each.Path;
    EXPECT_EQ(TrimLastPathElement(Path.data()), Each.Cut) << std::string(Each.Path.begin(), Each.Path.end());
    // The string object keeps its old length after a cut, so it is rebuilt from c_str() to drop
    // what lies behind the new terminator.
    EXPECT_EQ(std::u16string(Path.c_str()), Each.Result) << std::string(Each.Path.begin(), Each.Path.end());
  }
  EXPECT_FALSE(TrimLastPathElement(nullptr));
}

TEST(FilePathsTest, NormalizePathText) {
  const PATH_CASE Cases[] = {
    {u"fs0:/a/./b/../c", u"fs0:\\a\\c"},
    {u"fs0:\\a\\..", u"fs0:\\"},
    {u"fs0:\\..", u"fs0:\\"},
    {u"fs0:\\a\\.", u"fs0:\\a\\"},
    {u"a\\\\\\\\b", u"a\\b"},
    {u"fs0:\\a\\.\\.\\.\\b", u"fs0:\\a\\b"},
    {u"fs0:\\a\\b\\..\\..\\c", u"fs0:\\c"},
    {u"fs0:\\a\\b\\..\\..", u"fs0:\\"},
    {u"fs0:\\..\\..\\x", u"fs0:\\x"},
    {u"fs0:\\x\\y\\z\\..\\..", u"fs0:\\x\\"},
    {u"fs0:\\x\\y\\z\\..\\..\\..\\..", u"fs0:\\"},
    {u"\\x\\..\\..\\a", u"\\a"},
    {u"fs0:\\x\\\\..\\y", u"fs0:\\y"},
    // A relative path keeps the ".." it cannot resolve.
    {u"..\\..", u"..\\.."},
    {u"..\\..\\..\\top.txt", u"..\\..\\..\\top.txt"},
    {u"a\\..\\..\\b", u"..\\b"},
    {u"..\\a\\..\\..", u"..\\.."},
    {u".\\..\\a", u"..\\a"},
    {u"a\\..\\b", u"b"},
    // The first ".." that is not a whole element ends the resolving, even before later ones.
    {u"fs0:\\a\\...\\b\\..", u"fs0:\\a\\...\\b\\.."},
    {u"\\.", u"\\"},
    {u".", u"."},
    {u"", u""},
  };
  for (const PATH_CASE &Each : Cases) {
    std::u16string Path = Each.Path;
    // The return value must be the caller's own buffer, not a copy.
    EXPECT_EQ(NormalizePathText(Path.data()), Path.data());
    EXPECT_EQ(std::u16string(Path.c_str()), Each.Result) << std::string(Each.Path.begin(), Each.Path.end());
  }
  EXPECT_EQ(NormalizePathText(nullptr), nullptr);
}

}  // namespace
