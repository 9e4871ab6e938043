// Carvelin [--lib PATH] [--script FILE]: the stand-in host program. It loads libStrandel.so, runs
// the window loop on its main thread and takes one JSON request per line (standard input, or the
// script file), answering each with one line; the views' notifications come as lines of their own.
// A reader thread takes the lines; {"request":"sleep","ms":N} pauses the reader before the next.
#include <chrono>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "HostLibrary.h"
#include "HostSession.h"
#include "OutputLines.h"
#include "SysUtils/JSON.h"
#include "SysUtils/WindowLayerLog.h"

namespace {

std::string DefaultLibraryPath(const char* argv0) {
  std::string self = argv0;
  char buffer[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  if (n > 0) self.assign(buffer, static_cast<size_t>(n));
  const std::string folder = self.substr(0, self.find_last_of('/') + 1);
  return folder + "../lib/libStrandel.so";
}

// Reads request lines and hands them to the UI thread; the end of the input ends the session.
void ReadRequests(std::istream* input, HostSession* session) {
  std::string line;
  while (std::getline(*input, line)) {
    if (line.empty()) continue;
    LJSON request;
    if (request.LoadUtf8(line.c_str()) && request.Type() == kJsonObject &&
        request.Get("request").GetString() == u"sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(request.Get("ms").GetInt()));
      LJSON answer;
      answer.Set(u"answer").SetString(u"sleep");
      OutputLines::Instance().Write(answer);
      continue;
    }
    session->PostRequest(line);
  }
  session->PostRequest("{\"request\":\"quit\"}");
}

}  // namespace

int main(int argc, char** argv) {
  std::string libraryPath;
  std::string scriptPath;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--lib") == 0 && i + 1 < argc) libraryPath = argv[++i];
    else if (std::strcmp(argv[i], "--script") == 0 && i + 1 < argc) scriptPath = argv[++i];
    else {
      std::cerr << "usage: Carvelin [--lib PATH] [--script FILE]\n";
      return 2;
    }
  }
  if (libraryPath.empty()) libraryPath = DefaultLibraryPath(argv[0]);
  ConnectWindowLayerLog();

  HostLibrary library;
  const bool loaded = library.Load(libraryPath);
  LJSON ready;
  ready.Set(u"event").SetString(u"ready");
  ready.Set(u"library").SetString(WideString(libraryPath.c_str()));
  ready.Set(u"loaded").SetBool(loaded);
  LJSON& missing = ready.Set(u"missing");
  // An array even when nothing is missing.
  missing.AddItem();
  missing.DelItem(0);
  for (const std::string& name : library.Missing()) missing.AddItem()->SetString(WideString(name.c_str()));
  if (!loaded) ready.Set(u"error").SetString(WideString(library.Error().c_str()));
  OutputLines::Instance().Write(ready);
  if (!loaded) return 1;

  std::ifstream script;
  std::istream* input = &std::cin;
  if (!scriptPath.empty()) {
    script.open(scriptPath);
    if (!script) {
      std::cerr << "Carvelin: cannot read " << scriptPath << "\n";
      return 2;
    }
    input = &script;
  }

  HostSession session(library);
  if (!session.CreateHidden()) return 1;
  std::thread(ReadRequests, input, &session).detach();
  LMsg msg;
  while (GetMessage(msg)) DispatchMessage(msg);
  session.CloseAll();
  // The reader may still wait for input: end without waiting for it.
  std::fflush(stdout);
  std::_Exit(0);
}
