// A program that logs through the process's own file logger, for tests that need the logger as a
// program finds it at start (its folder, its name, its conf/server.ini). Copied into a temporary
// module folder and run there.
//   log_writer THREADS RECORDS: THREADS threads each log RECORDS records "thread T record N";
//   prints the log path.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "SysUtils/FileLogger.h"
#include "SysUtils/Log.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const int threads = std::atoi(argv[1]);
  const int records = std::atoi(argv[2]);
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([t, records] {
      for (int n = 0; n < records; ++n) {
        WideString text;
        text.Format("thread %d record %d", t, n);
        Log(0, u"LogWriter::Run", text);
      }
    });
  for (auto& worker : workers) worker.join();
  std::printf("%s\n", LFileLogger::Instance().GetLogPath().ToUtf8().c_str());
  return 0;
}
