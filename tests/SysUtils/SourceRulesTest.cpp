// House rules on the source tree that the compiler cannot check: no wchar_t or L"" literals (text is
// UTF-16 char16_t everywhere) and only ASCII inside narrow string literals (Chinese texts are u""
// literals converted at run time, so narrow text never depends on the source file's encoding).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace fs = std::filesystem;

namespace {

bool IsSource(const fs::path& p) {
  const auto ext = p.extension().string();
  return ext == ".cpp" || ext == ".h" || ext == ".hpp" || ext == ".c" || ext == ".cc";
}

std::vector<fs::path> SourceFiles() {
  std::vector<fs::path> files;
  const fs::path root(TEST_SOURCE_DIR);
  for (const char* dir : {"include", "SysUtils", "DicomSet", "DicomJpg", "DicomNet", "DicomService", "WebService", "OVGeneral",
                          "Strandel", "Graphics", "Tarnwell", "host", "directory_watch", "uninstaller", "tests", "bench", "fuzz"}) {
    if (!fs::exists(root / dir)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root / dir))
      if (entry.is_regular_file() && IsSource(entry.path())) files.push_back(entry.path());
  }
  return files;
}

// Finds narrow string literals (not u"", u8"", U"", L"" and not inside comments) holding a byte
// above 0x7F. Escapes such as "\xB0" are ASCII in the source and allowed.
bool HasNonAsciiNarrowLiteral(const std::string& text, size_t& line) {
  line = 1;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n') ++line;
    if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      while (i < text.size() && text[i] != '\n') ++i;
      ++line;
      continue;
    }
    if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      for (i += 2; i + 1 < text.size() && !(text[i] == '*' && text[i + 1] == '/'); ++i)
        if (text[i] == '\n') ++line;
      ++i;
      continue;
    }
    if (c == '\'' ) {  // character literal
      for (++i; i < text.size() && text[i] != '\''; ++i)
        if (text[i] == '\\') ++i;
      continue;
    }
    if (c != '"') continue;
    const bool prefixed = i > 0 && (text[i - 1] == 'u' || text[i - 1] == 'U' || text[i - 1] == 'L' || text[i - 1] == '8');
    const bool raw = i > 0 && text[i - 1] == 'R';
    if (raw) {  // skip raw strings whole: R"delim( ... )delim"
      const size_t open = text.find('(', i);
      const std::string close = ")" + text.substr(i + 1, open - i - 1) + "\"";
      const size_t end = text.find(close, open);
      const bool rawPrefixed = i > 1 && (text[i - 2] == 'u' || text[i - 2] == 'U' || text[i - 2] == '8');
      for (size_t k = i; k < end; ++k) {
        if (text[k] == '\n') ++line;
        if (!rawPrefixed && static_cast<unsigned char>(text[k]) >= 0x80) return true;
      }
      i = end + close.size() - 1;
      continue;
    }
    for (++i; i < text.size() && text[i] != '"' && text[i] != '\n'; ++i) {
      if (text[i] == '\\') {
        ++i;
        continue;
      }
      if (!prefixed && static_cast<unsigned char>(text[i]) >= 0x80) return true;
    }
  }
  return false;
}

TEST(SourceRules, NoWideCharTypeOrLiterals) {
  const std::regex wide(R"(\bwchar_t\b|(^|[^\w'])L["'])");
  for (const auto& file : SourceFiles()) {
    if (file.filename() == "SourceRulesTest.cpp") continue;
    std::ifstream in(file);
    std::string lineText;
    int line = 0;
    while (std::getline(in, lineText)) {
      ++line;
      EXPECT_FALSE(std::regex_search(lineText, wide)) << file << ":" << line << ": " << lineText;
    }
  }
}

TEST(SourceRules, NarrowStringLiteralsAreAscii) {
  for (const auto& file : SourceFiles()) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    size_t line = 0;
    EXPECT_FALSE(HasNonAsciiNarrowLiteral(buffer.str(), line)) << file << ":" << line;
  }
}

TEST(SourceRules, CheckerSeesViolations) {
  size_t line = 0;
  EXPECT_TRUE(HasNonAsciiNarrowLiteral("int x;\nconst char* s = \"\xE4\xB8\xAD\";", line));
  EXPECT_EQ(line, 2u);
  EXPECT_FALSE(HasNonAsciiNarrowLiteral("auto s = u\"\xE4\xB8\xAD\"; // \xE4\xB8\xAD\n", line));
  EXPECT_FALSE(HasNonAsciiNarrowLiteral("const char* s = \"\\xB0\";", line));
}

}  // namespace
