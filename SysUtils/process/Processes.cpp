/*
 * Lists processes, finds one by its program path, and starts programs from a single command line.
 * CmdExcute splits the line with SplitCommandLine, converts the pieces to byte strings and hands
 * them to the platform layer, which reports failure as an error number. Start failures are logged
 * together with the command line.
 */
#include "SysUtils/Processes.h"

#include <cerrno>
#include <string>

#include "SysUtils/Log.h"
#include "SysUtils/Paths.h"
#include "SysUtils/SystemError.h"
#include "platform/Processes.h"

namespace {

// How long CmdExcute waits for a program it was asked to wait for.
constexpr int64_t kWaitMilliseconds = 6000000;

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

void LogStartFailure(const WideString& commandLine, int error) {
  Log(2, u"CmdExcute", commandLine + GetLastErrorTextW(error));
}

}  // namespace

// An empty list also counts as failure, though without a log record.
bool GetProcessIdList(std::vector<uint32_t>& ids) {
  ids.clear();
  if (const int error = platform::ListProcessIds(ids); error != 0) {
    Log(2, u"GetProcessIdList", GetLastErrorTextW(error));
    return false;
  }
  return !ids.empty();
}

uint32_t GetProcessIdByPath(WideString path) {
  const std::string wanted = ToOsPath(path);
  if (wanted.empty()) return 0;
  std::vector<uint32_t> ids;
  if (platform::ListProcessIds(ids) != 0) return 0;
  // Compares whole paths byte for byte and returns the first match; 0 means none was found or the
  // list could not be read.
  for (uint32_t pid : ids)
    if (platform::ProcessProgramPath(pid) == wanted) return pid;
  return 0;
}

// The line "C:\a b\x.exe" "c d" e gives three entries: C:\a b\x.exe, then c d, then e. A blank
// line gives an empty list.
std::vector<WideString> SplitCommandLine(const WideString& line) {
  std::vector<WideString> args;
  size_t i = 0;
  const size_t n = line.size();
  while (i < n && IsBlank(line[i])) ++i;
  if (i == n) return args;

  // The program: quotes group, backslashes are path separators and stay as written.
  WideString program;
  bool quoted = false;
  for (; i < n && (quoted || !IsBlank(line[i])); ++i) {
    if (line[i] == u'"')
      quoted = !quoted;
    else
      program += line[i];
  }
  args.push_back(program);

  for (;;) {
    while (i < n && IsBlank(line[i])) ++i;
    if (i == n) break;
    WideString arg;
    bool inQuotes = false;
    while (i < n && (inQuotes || !IsBlank(line[i]))) {
      const char16_t c = line[i];
      if (c == u'\\') {
        size_t count = 0;
        while (i < n && line[i] == u'\\') {
          ++count;
          ++i;
        }
        if (i < n && line[i] == u'"') {
          // Backslashes are special just before a quote, where each pair becomes one. Three and a
          // quote give one backslash and a literal quote; two and a quote give one backslash, and
          // the quote is left for the next round to open or close quoting.
          arg.append(count / 2, u'\\');
          if (count % 2 == 1) {
            arg += u'"';
            ++i;
          }
        } else {
          arg.append(count, u'\\');
        }
      } else if (c == u'"') {
        // Inside quotes, a doubled quote stands for one literal quote and quoting goes on.
        if (inQuotes && i + 1 < n && line[i + 1] == u'"') {
          arg += u'"';
          i += 2;
        } else {
          inQuotes = !inQuotes;
          ++i;
        }
      } else {
        arg += c;
        ++i;
      }
    }
    // Pushed even when empty, so "" passes an empty argument.
    args.push_back(arg);
  }
  return args;
}

bool CmdExcute(WideString commandLine, bool wait) {
  try {
    const std::vector<WideString> args = SplitCommandLine(commandLine);
    if (args.empty() || args[0].empty()) {
      LogStartFailure(commandLine, ENOENT);
      return false;
    }
    std::vector<std::string> argv;
    argv.reserve(args.size());
    argv.push_back(ToOsPath(args[0]));
    for (size_t i = 1; i < args.size(); ++i) argv.push_back(args[i].ToUtf8());

    int pid = 0;
    if (const int error = platform::StartProcess(argv, pid); error != 0) {
      LogStartFailure(commandLine, error);
      return false;
    }
    // The child must be collected either way, or it would remain as a zombie after it ends. True
    // means the program was started; its exit status is not looked at.
    if (wait)
      platform::WaitForProcess(pid, kWaitMilliseconds);
    else
      platform::ReapInBackground(pid);
    return true;
  }
  LOG_CATCH_ALL(u"CmdExcute")
  return false;
}
