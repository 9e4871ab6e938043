#include "SysUtils/SystemError.h"

#include <atomic>
#include <cerrno>

#include "SysUtils/Paths.h"
#include "platform/OsFiles.h"

namespace {

// Out-of-memory texts asked for in this process, by both functions together.
std::atomic<int32_t> g_outOfMemoryTexts{0};

// After many out-of-memory errors the process leaves a marker for whoever looks after it. The
// file holds the compact JSON of {"GetLastError": 8}: 8 is the out-of-memory code that readers
// of this file know, whatever the local code for it is.
void NoteOutOfMemory() {
  if (g_outOfMemoryTexts.fetch_add(1, std::memory_order_relaxed) + 1 <= 20) return;
  const WideString file = ExtractFileDir(GetModulePath()) + u"/LastError.txt";
  platform::ReplaceFileContents(ToOsPath(file), "{\"GetLastError\":8}");
}

}  // namespace

AnsiString GetLastErrorText(int32_t code) {
  if (code == 0) return AnsiString();
  AnsiString text = "(" + AnsiString(code) + ")" + AnsiString(platform::ErrorMessage(code));
  if (code == ENOMEM) NoteOutOfMemory();
  return text;
}

WideString GetLastErrorTextW(int32_t code) { return WideString(GetLastErrorText(code)); }
