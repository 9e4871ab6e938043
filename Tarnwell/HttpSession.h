// One libcurl connection that sends prepared requests one after another (the connection is kept
// between them). Certificates are verified.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "S3Request.h"

namespace tarnwell {

struct Response {
  long status = 0;
  std::string body;                            // the answer, unless a sink took it
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string transportError;                  // set when no answer came
  bool Ok() const { return transportError.empty() && status >= 200 && status < 300; }
  std::string Header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

// Receives the bytes of a successful answer; false stops the transfer.
using BodySink = std::function<bool(const char* data, size_t size)>;
// Bytes moved so far in the transfer's main direction.
using TransferProgress = std::function<void(uint64_t bytes)>;

class HttpSession {
 public:
  HttpSession();
  ~HttpSession();
  HttpSession(const HttpSession&) = delete;
  HttpSession& operator=(const HttpSession&) = delete;

  Response Perform(const std::string& method, const PreparedRequest& request, const char* body, size_t bodySize,
                   const BodySink& sink = nullptr, const TransferProgress& progress = nullptr);

 private:
  void* curl_;
};

}  // namespace tarnwell
