/*
 * Runs a command-line tool made of named commands and gives those commands helpers for checking
 * arguments and moving bytes through the standard streams. main takes the leading options,
 * installs a log sink on standard error, looks the command up in the map behind Registry() and
 * calls its run function with the remaining arguments. Commands must be in that map before main
 * searches it. The checking helpers report by throwing, and main turns what they throw into a
 * message and an exit status.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <mutex>

#include "SysUtils/Log.h"
#include "ToolCommand.h"

namespace tool {

// The map is built on the first call, so code that runs before main can already use it. Being
// ordered, it makes the help list commands by name.
std::map<std::string, CommandInfo>& Registry() {
  static std::map<std::string, CommandInfo> registry;
  return registry;
}

namespace {

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

}  // namespace

// Both bounds are inclusive. With max 2 and three arguments, args[2] is the first surplus one and
// is named in the message.
void RequireArgCount(const std::vector<std::string>& args, size_t min, size_t max) {
  if (args.size() < min) throw UsageError("too few arguments");
  if (args.size() > max) throw UsageError("unexpected argument " + Quoted(args[max]));
}

// The list for the message grows during the search, so it is complete exactly when nothing
// matched. The comparison is exact, including case.
void RequireChoice(const std::string& value, const std::vector<std::string>& choices) {
  std::string list;
  for (const std::string& choice : choices) {
    if (value == choice) return;
    list += (list.empty() ? "" : ", ") + choice;
  }
  throw UsageError("expected one of " + list + "; got " + Quoted(value));
}

// These failures are runtime_errors, so main exits with 1 and prints no usage text. Only folders
// are refused by kind; a pipe or device passes if it is readable.
void RequireInputFile(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) throw std::runtime_error(path + ": " + std::strerror(errno));
  if (S_ISDIR(info.st_mode)) throw std::runtime_error(path + ": is a folder, not a file");
  if (::access(path.c_str(), R_OK) != 0) throw std::runtime_error(path + ": " + std::strerror(errno));
}

// A pipe may deliver less than asked, so the loop goes on until count bytes are there. A result
// below count therefore means end of input, which the callers below rely on.
uint32_t StdinStream::Read(void* buffer, uint32_t count) {
  auto* out = static_cast<char*>(buffer);
  uint32_t total = 0;
  while (total < count) {
    const ssize_t got = ::read(STDIN_FILENO, out + total, count - total);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw std::runtime_error(std::string("standard input: ") + std::strerror(errno));
    if (got == 0) break;
    total += static_cast<uint32_t>(got);
  }
  position_ += total;
  return total;
}

// The buffer is reused, so a view is valid only during its call. blockSize must be at least 1 and
// fit in 32 bits, because only a read shorter than it ends the loop.
void ForEachStdinBlock(size_t blockSize, const std::function<void(std::string_view block)>& consume) {
  StdinStream in;
  std::string block(blockSize, '\0');
  for (;;) {
    const uint32_t got = in.Read(block.data(), static_cast<uint32_t>(blockSize));
    if (got) consume(std::string_view(block.data(), got));
    if (got < blockSize) return;
  }
}

// Lines arrive without their newline, and a last line lacking one is still delivered: "ab\ncd"
// gives "ab" and "cd". Empty lines inside the input are passed on as empty strings.
void ForEachStdinLine(const std::function<void(const std::string& line)>& consume) {
  std::string pending;
  ForEachStdinBlock(1 << 16, [&](std::string_view block) {
    size_t start = 0;
    for (size_t end; (end = block.find('\n', start)) != std::string_view::npos; start = end + 1) {
      pending.append(block.substr(start, end - start));
      consume(pending);
      pending.clear();
    }
    // The unfinished tail waits here for the next block, so a line may span blocks.
    pending.append(block.substr(start));
  });
  if (!pending.empty()) consume(pending);
}

std::string ReadAllStdin() {
  // A file given as standard input says its size: one allocation, no copies.
  struct stat info {};
  size_t expected = 0;
  if (::fstat(STDIN_FILENO, &info) == 0 && S_ISREG(info.st_mode)) {
    // Part of the file may have been read already: 100 bytes at offset 30 leave 70 expected.
    const off_t position = ::lseek(STDIN_FILENO, 0, SEEK_CUR);
    if (position >= 0 && info.st_size > position) expected = static_cast<size_t>(info.st_size - position);
  }
  // The spare byte makes the last read come up short. For 70 expected bytes the loop asks for 71,
  // gets 70 and stops without growing the buffer.
  std::string all(expected ? expected + 1 : size_t{1} << 16, '\0');
  StdinStream in;
  size_t used = 0;
  for (;;) {
    if (used == all.size()) all.resize(all.size() * 2);
    const uint32_t want = static_cast<uint32_t>(std::min<size_t>(all.size() - used, stream_util::kMaxCall));
    const uint32_t got = in.Read(all.data() + used, want);
    used += got;
    if (got < want) break;
  }
  all.resize(used);
  return all;
}

void WriteStdout(std::string_view bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  std::fflush(stdout);
}

// A file that cannot be opened gives an empty string, just like an empty file; RequireInputFile is
// what tells the two apart.
std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace tool

namespace {

// The tools report log records on standard error, where checks and people read them, rather than
// in a log folder beside the tool. Without -v only warnings and failures show, and exceptions show
// their message alone; -v adds the progress records and traces and the source places of
// exceptions.
class StderrSink final : public LLogSink {
 public:
  explicit StderrSink(bool verbose) : verbose_(verbose) {}

  void Write(int32_t level, const WideString& tag, const WideString& text) override {
    if (level < 1 && !verbose_) return;
    const char* kind = level >= 2 ? "error" : level == 1 ? "warning" : "trace";
    const AnsiString line = verbose_ ? WideString(tag + u" [" + WideString(static_cast<int>(level)) + u"] " + text).ToUtf8()
                                     : AnsiString(kind) + ": " + text.ToUtf8();
    // The line is built before the lock is taken, so threads wait only for the printing.
    std::lock_guard<std::mutex> lock(mutex_);
    std::fprintf(stderr, "%s\n", line.c_str());
  }

  void LogException(const std::exception& e, const char* sourceFile, int32_t line) override {
    LLogSink::LogException(e, verbose_ ? sourceFile : "", verbose_ ? line : 0);
  }

  int32_t Verbosity() const override { return verbose_ ? 3 : 0; }

 private:
  bool verbose_;
  std::mutex mutex_;
};

std::string ProgramName(const char* argv0) {
  const char* slash = std::strrchr(argv0, '/');
  return slash ? slash + 1 : argv0;
}

void PrintCommandUsage(FILE* out, const std::string& program, const std::string& name, const tool::CommandInfo& info) {
  std::fprintf(out, "usage: %s [-v] %s%s%s\n", program.c_str(), name.c_str(), info.usage.empty() ? "" : " ",
               info.usage.c_str());
  if (!info.summary.empty()) std::fprintf(out, "%s\n", info.summary.c_str());
}

void PrintHelp(FILE* out, const std::string& program) {
  std::fprintf(out,
               "usage: %s [-v] COMMAND [ARGS...]\n"
               "       %s COMMAND --help    (one command's arguments)\n"
               "  -v   show progress records and traces of the library on standard error\n"
               "       (without it only warnings and errors show)\n\n"
               "commands:\n",
               program.c_str(), program.c_str());
  for (const auto& [name, info] : tool::Registry()) {
    std::fprintf(out, "  %s %s\n", name.c_str(), info.usage.c_str());
    if (!info.summary.empty()) std::fprintf(out, "      %s\n", info.summary.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string program = ProgramName(argv[0]);
  int first = 1;
  bool verbose = false;
  // Only options before the command name are read here; later ones belong to the command. Help is
  // answered as soon as it is met.
  for (; first < argc && argv[first][0] == '-'; ++first) {
    const std::string option = argv[first];
    if (option == "-h" || option == "--help") {
      PrintHelp(stdout, program);
      return 0;
    }
    if (option != "-v" && option != "--verbose") {
      std::fprintf(stderr, "%s: unknown option '%s'\n", program.c_str(), option.c_str());
      PrintHelp(stderr, program);
      return 2;
    }
    verbose = true;
  }
  // The log keeps using this address, so the sink must not be a plain local of main.
  static StderrSink sink(verbose);
  SetLogSink(&sink);
  if (first >= argc) {
    std::fprintf(stderr, "%s: no command given\n", program.c_str());
    PrintHelp(stderr, program);
    return 2;
  }
  const std::string name = argv[first];
  auto it = tool::Registry().find(name);
  if (it == tool::Registry().end()) {
    std::fprintf(stderr, "%s: unknown command '%s' (%s --help lists them)\n", program.c_str(), name.c_str(),
                 program.c_str());
    return 2;
  }
  const std::vector<std::string> args(argv + first + 1, argv + argc);
  // Help counts only as the sole argument; otherwise the command receives it like any other.
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    PrintCommandUsage(stdout, program, name, it->second);
    return 0;
  }
  try {
    const int status = it->second.run(args);
    // A command may return 2 to get its usage text shown, as a UsageError would, but without a
    // message.
    if (status == 2) PrintCommandUsage(stderr, program, name, it->second);
    return status;
  } catch (const tool::UsageError& e) {
    std::fprintf(stderr, "%s %s: %s\n", program.c_str(), name.c_str(), e.what());
    PrintCommandUsage(stderr, program, name, it->second);
    return 2;
  } catch (const std::exception& e) {
    // Output already produced goes out first, so the error follows it when both streams share a
    // terminal.
    std::fflush(stdout);
    std::fprintf(stderr, "%s %s: %s\n", program.c_str(), name.c_str(), e.what());
    return 1;
  }
}
