// The file of the tasks a run could not write before it ended (see LUnwrittenTasks), as the next
// start reads it back. It comes from the disk, where it may be damaged or edited by hand: what it
// holds is bounded, and a line that cannot be a name the watch reports is refused.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "SysUtils/Strings.h"

// The most tasks read back: far beyond a burst any device writes between two runs. The lines
// beyond them are only counted.
inline constexpr size_t kUnwrittenListMaxTasks = 50000;
// The longest line that can name a task: a path the system can open.
inline constexpr size_t kUnwrittenListMaxLineBytes = 4096;

struct LUnwrittenList {
  std::string mode;                // the first line: "File" or "Folder"
  std::vector<WideString> names;   // one task each, in the order of the file
  size_t refused = 0;              // lines that name nothing: a control character, or too long
  size_t beyondLimit = 0;          // names past kUnwrittenListMaxTasks
};

// Reads the list as its bytes come, chunk by chunk. Lines end with LF or CR LF; empty lines are
// passed over.
class LUnwrittenListReader {
 public:
  void Feed(const char* bytes, size_t size);
  // The list, with the last line also when it has no end.
  LUnwrittenList& End();

 private:
  void TakeLine();

  LUnwrittenList list_;
  std::string line_;
  bool overlong_ = false;  // the line is longer than any name
  bool first_ = true;      // the line is the mode's
};
