// Per-request time of the web API client's three forms against the fake work server given in
// WORK_SERVER (bench/web_api_bench.sh starts it and times curl against the same server). Prints
// one line per form: "<form> <microseconds per request>".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "OVGeneral/OVHttpClient.h"
#include "SysUtils/Log.h"
#include "SysUtils/Paths.h"

namespace {

class QuietSink : public LLogSink {
 public:
  void Write(int32_t, const WideString&, const WideString&) override {}
};

template <class Form>
double MicrosPerRequest(int count, Form form) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) {
    LJSON request, answer;
    request.Load(WideString(u"{\"command\":\"/getpatbyname\",\"userID\":\"u-1\",\"patName\":\"王五\",\"page\":1}"));
    if (!form(request, answer)) std::fprintf(stderr, "request %d failed\n", i);
  }
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / count;
}

}  // namespace

int main(int argc, char** argv) {
  const char* server = std::getenv("WORK_SERVER");
  const char* scratch = std::getenv("BENCH_SCRATCH");
  if (!server || !scratch || argc < 2) return 2;
  const int count = std::atoi(argv[1]);
  static QuietSink quiet;
  SetLogSink(&quiet);
  const std::filesystem::path folder = std::filesystem::path(scratch) / "module";
  std::filesystem::create_directories(folder / "lib");
  std::filesystem::create_directories(folder / "conf");
  std::ofstream(folder / "conf/server.ini") << "[server]\r\nMode=OV\r\nDistributionServer=" << server << "\r\n";
  LServiceConfig config(FromOsPath((folder / "lib").string()));
  LOVHttpClient(0, config).GetAppSecret();  // fetched once per process, not part of a request
  std::printf("plain %.1f\n", MicrosPerRequest(count, [&](LJSON& q, LJSON& a) { return LOVHttpClient(0, config).Post(q, a); }));
  std::printf("enc %.1f\n", MicrosPerRequest(count, [&](LJSON& q, LJSON& a) {
                q["command"].SetString(WideString(u"/enc/getpatbyname"));
                return LOVHttpClient(0, config).Post_Enc(q, a);
              }));
  std::printf("sign %.1f\n", MicrosPerRequest(count, [&](LJSON& q, LJSON& a) { return LOVHttpClient(0, config).Post_Sign(q, a); }));
  return 0;
}
