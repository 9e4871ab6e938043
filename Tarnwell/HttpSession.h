// One libcurl connection that sends prepared requests one after another (the connection is kept
// between them). Certificates are verified. A transfer fails when no byte moves for the stall
// time; it has no limit on its whole length, so a slow but moving transfer always ends.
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
  std::map<std::string, std::string> headers;  // names lower-cased; a repeated field's lines joined by ", "
  std::string transportError;                  // set when no complete answer came
  int curlCode = 0;                            // libcurl's result; 0 when the transfer ended
  // The answer to a resumed download was refused at its first byte because it does not continue
  // the bytes before: the store's doing, though libcurl reports the refusal as a write error.
  bool notJoined = false;
  bool Ok() const { return transportError.empty() && status >= 200 && status < 300; }
  // A failure that a later attempt may not meet: no complete answer (except a certificate that
  // was refused), a 5xx, a 429 or S3's own "too slow" refusal.
  bool Transient() const;
  std::string Header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

// Receives the bytes of a successful answer; false stops the transfer.
using BodySink = std::function<bool(const char* data, size_t size)>;
// Bytes moved so far in the transfer's main direction, and their total when known (else 0).
using TransferProgress = std::function<void(uint64_t bytes, uint64_t total)>;

// What one transfer sends and where its answer goes.
struct Transfer {
  const char* body = nullptr;
  size_t bodySize = 0;
  BodySink sink;
  TransferProgress progress;
  // Asked while the transfer runs with the bytes of the request body sent so far; false ends the
  // transfer there (a failure no attempt repeats: libcurl's "aborted by callback").
  std::function<bool(uint64_t sent)> goOn;
  // A resumed download asked for its bytes from this offset on: only a 206 answer that starts
  // there, of the same version of the object as the bytes before it (the ETag and the object's
  // total size below, when known), is taken; anything else fails the transfer (it would repeat or
  // skip bytes, or join two versions of the object).
  int64_t resumeFrom = -1;
  std::string resumeETag;
  int64_t resumeTotal = -1;
  // Seconds without a byte moved before the transfer fails (before the time scale); 0 for
  // HttpSession::kStallSeconds. A request whose answer may not be long in coming says less.
  long stallSeconds = 0;
};

// The size of the whole object an answer is part of: the total of its Content-Range, or the
// length of a whole (200) answer; -1 when it does not say.
int64_t ObjectTotal(const Response& response);

class HttpSession {
 public:
  HttpSession();
  ~HttpSession();
  HttpSession(const HttpSession&) = delete;
  HttpSession& operator=(const HttpSession&) = delete;

  Response Perform(const std::string& method, const PreparedRequest& request, const Transfer& transfer);

  // Process-wide: a trust anchor file used in place of the system's bundle ("" restores it).
  static void SetCaFile(const std::string& path);
  // Seconds without a byte moved before a transfer fails (before the time scale is applied).
  static constexpr long kStallSeconds = 120;

 private:
  void* curl_;
};

}  // namespace tarnwell
