// logdecode FILE...: prints the records of scrambled daily log files as UTF-8 text, one line per
// record. Exit status 1 when a file cannot be read or is not a daily log file.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "SysUtils/LogScrambler.h"
#include "SysUtils/Strings.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: logdecode FILE...\n");
    return 2;
  }
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "logdecode: cannot read %s\n", argv[i]);
      status = 1;
      continue;
    }
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::u16string text;
    if (!LLogScrambler::Decode(bytes, text)) {
      std::fprintf(stderr, "logdecode: %s is not a daily log file\n", argv[i]);
      status = 1;
      continue;
    }
    // Lines end in CR LF in the file; LF alone here.
    WideString lines;
    lines.reserve(text.size());
    for (size_t k = 0; k < text.size(); ++k)
      if (!(text[k] == u'\r' && k + 1 < text.size() && text[k + 1] == u'\n')) lines.push_back(text[k]);
    const AnsiString utf8 = lines.ToUtf8();
    std::fwrite(utf8.data(), 1, utf8.size(), stdout);
  }
  return status;
}
