// The wait a busy answer's Retry-After asks for, read by both clients that pace a busy far end:
// the system's HTTP client (the OSS store, the work server) and the S3 library. One table of header
// lines, answered by a local server over HTTP, gives the same wait through both.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "HttpSession.h"
#include "Pacing.h"
#include "SysUtils/MemoryStream.h"
#include "SysUtils/RequestPacing.h"
#include "WebService/HttpClient.h"

namespace {

// Answers every request on a loopback port with 503 and the header lines it is given.
class BusyAnswers {
 public:
  BusyAnswers() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    ::listen(listener_, 8);
    thread_ = std::thread([this] { Serve(); });
  }
  ~BusyAnswers() {
    stop_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/busy"; }
  void Answer(const std::vector<std::string>& lines) {
    std::lock_guard<std::mutex> guard(lock_);
    lines_ = lines;
  }

 private:
  void Serve() {
    while (!stop_) {
      const int connection = ::accept(listener_, nullptr, nullptr);
      if (connection < 0) continue;
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t got = ::recv(connection, buffer, sizeof(buffer), 0);
        if (got <= 0) break;
        request.append(buffer, static_cast<size_t>(got));
      }
      std::string answer = "HTTP/1.1 503 Slow Down\r\n";
      {
        std::lock_guard<std::mutex> guard(lock_);
        for (const std::string& line : lines_) answer += "Retry-After: " + line + "\r\n";
      }
      answer += "Content-Length: 0\r\nConnection: close\r\n\r\n";
      ::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
      ::close(connection);
    }
  }

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex lock_;
  std::vector<std::string> lines_;
};

// An HTTP date of the wall clock's time plus seconds, in the form (strftime's, in the C locale).
std::string DateIn(int64_t seconds, const char* form) {
  const time_t at = std::time(nullptr) + seconds;
  std::tm parts{};
  gmtime_r(&at, &parts);
  char text[64];
  std::strftime(text, sizeof(text), form, &parts);
  return text;
}

constexpr char kImfDate[] = "%a, %d %b %Y %H:%M:%S GMT";
constexpr char kRfc850Date[] = "%A, %d-%b-%y %H:%M:%S GMT";
constexpr char kAsctimeDate[] = "%a %b %e %H:%M:%S %Y";

// The wait the system's HTTP client reads from the busy answer, as it tells its pacing.
int64_t ProductWait(BusyAnswers& server) {
  LHttpClient client(AnsiString(server.Url()));
  LMemoryStream body;
  client.GetStream(&body, u"");
  EXPECT_EQ(client.StateCode(), 503);
  return client.RetryAfterMs();
}

// The wait the S3 library reads from the busy answer, as it tells its pacing.
int64_t LibraryWait(BusyAnswers& server) {
  tarnwell::HttpSession session;
  tarnwell::PreparedRequest request;
  request.url = server.Url();
  const tarnwell::Response response = session.Perform("GET", request, tarnwell::Transfer{});
  EXPECT_EQ(response.status, 503);
  return tarnwell::RetryAfterMs(response.Header("retry-after"));
}

}  // namespace

// Both clients cap what they honour at five minutes: a value read as longer than that is the cap.
TEST(RetryAfterReaders, OneTableGivesTheSameWaitThroughBothClients) {
  constexpr int64_t kCap = LRequestPacing::kAskedCeilingMs;
  const struct {
    const char* name;
    std::vector<std::string> lines;
    int64_t ms;  // what both read, up to the cap
    bool dated = false;  // a date from now: a second or two less, the clock moves on
  } cases[] = {
      {"seconds", {"120"}, 120000},
      {"seconds with spaces around", {"  7  "}, 7000},
      {"zero", {"0"}, 0},
      {"none", {}, 0},
      {"empty", {""}, 0},
      {"an IMF date", {DateIn(90, kImfDate)}, 90000, true},
      {"an RFC 850 date", {DateIn(90, kRfc850Date)}, 90000, true},
      {"an asctime date", {DateIn(90, kAsctimeDate)}, 90000, true},
      {"a date past", {"Sun, 06 Nov 1994 08:49:37 GMT"}, 0},
      {"an RFC 850 date past", {"Sunday, 06-Nov-94 08:49:37 GMT"}, 0},
      {"a date far in the future", {"Fri, 31 Dec 9999 23:59:59 GMT"}, kCap},
      {"a year of ten digits", {"Fri, 31 Dec 2147483647 23:59:59 GMT"}, 0},
      {"seconds beyond any pause", {"86400"}, kCap},
      {"20 digits", {"99999999999999999999"}, kCap},
      {"negative", {"-5"}, 0},
      {"garbage", {"soon"}, 0},
      {"seconds with trailing garbage", {"120abc"}, 0},
      {"two numbers", {"1 0"}, 0},
      {"a date with trailing garbage", {DateIn(90, kImfDate) + " or so"}, 0},
      {"a date of no day", {"Sun, 31 Feb 2094 08:49:37 GMT"}, 0},
      {"repeated, differing", {"5", "120"}, 0},
      {"repeated, the same", {"120", "120"}, 0},
      {"repeated dates", {DateIn(90, kImfDate), DateIn(90, kImfDate)}, 0},
  };
  BusyAnswers server;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.Answer(c.lines);
    const int64_t product = std::min(ProductWait(server), kCap);
    const int64_t library = std::min(LibraryWait(server), kCap);
    const int64_t least = c.dated ? c.ms - 2000 : c.ms;
    EXPECT_LE(product, c.ms);
    EXPECT_GE(product, least);
    EXPECT_LE(library, c.ms);
    EXPECT_GE(library, least);
  }
}
