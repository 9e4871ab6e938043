// net_proc_peer: the programs of the one-connection-per-process server tests.
//   parent SERVICE PORT MIN LIFETIME_S SCAN_MS   runs the parent; its children are this program
//                                                with "child SERVICE PORT"
//   child SERVICE PORT                           a child on 127.0.0.1:PORT; each connection gets
//                                                "pid N\n", then every byte back until 'q' or close
// Log records go to standard error.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "SysUtils/Log.h"
#include "SysUtils/NetProcObject.h"
#include "SysUtils/ParentProcObject.h"
#include "SysUtils/Paths.h"

namespace {

class StderrSink : public LLogSink {
 public:
  void Write(int32_t level, const WideString& tag, const WideString& text) override {
    std::fprintf(stderr, "[%d] %d %s %s\n", static_cast<int>(::getpid()), level, tag.ToUtf8().c_str(), text.ToUtf8().c_str());
  }
};

class EchoNotify : public LNetServerNotifyEvent {
 public:
  void OnConnect(LSocketHandle* s) override {
    const std::string hello = "pid " + std::to_string(::getpid()) + "\n";
    s->SendBuffer(hello.data(), static_cast<uint32_t>(hello.size()));
  }
  void OnReceive(LSocketHandle* s) override {
    try {
      const uint8_t b = s->ReadByte();
      if (b == 'q') s->Close();
      else s->SendBuffer(&b, 1);
    } catch (const std::exception&) {
      s->Close();
    }
  }
  void OnDisconnect(LSocketHandle*) override {}
};

WideString Wide(const char* text) {
  WideString w;
  w.AssignUtf8(text, -1);
  if (!w.empty() && w.back() == u'\0') w.pop_back();
  return w;
}

}  // namespace

int main(int argc, char** argv) {
  StderrSink sink;
  SetLogSink(&sink);
  const std::string mode = argc > 1 ? argv[1] : "";
  try {
    if (mode == "parent" && argc == 7) {
      LParentProcObject::Settings settings;
      settings.serviceName = Wide(argv[2]);
      settings.childCommandLine = u"\"" + Wide(argv[0]) + u"\" child " + Wide(argv[2]) + u" " + Wide(argv[3]);
      settings.minChildren = std::atoi(argv[4]);
      settings.lifetimeSeconds = std::atoi(argv[5]);
      settings.scanInterval = static_cast<uint32_t>(std::atoi(argv[6]));
      LParentProcObject parent(settings);
      LMsg msg;
      while (GetMessage(msg)) DispatchMessage(msg);
      return 0;
    }
    if (mode == "child" && argc == 4) {
      EchoNotify notify;
      LSocketParams params;
      params.address = "127.0.0.1";
      params.port = std::atoi(argv[3]);
      params.recvTimeout = 60000;
      LNetProcObject proc(Wide(argv[2]), params, &notify);
      LMsg msg;
      while (GetMessage(msg)) DispatchMessage(msg);
      return 0;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "net_proc_peer %s: %s\n", mode.c_str(), e.what());
    return 3;
  }
  return 2;
}
