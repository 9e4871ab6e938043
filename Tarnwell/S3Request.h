// One S3 request made ready to send: its URL and signed headers.
#pragma once

#include <string>
#include <utility>

#include "Endpoint.h"
#include "SigV4Signer.h"

namespace tarnwell {

struct Request {
  Request(std::string m, std::string k) : method(std::move(m)), key(std::move(k)) {}
  std::string method;
  std::string key;     // "" for the bucket itself
  NameValues query;    // raw names and values
  NameValues headers;  // extra headers to send and sign (range, content-type)
  const char* body = nullptr;
  size_t bodySize = 0;
};

struct PreparedRequest {
  std::string url;
  NameValues headers;  // host, x-amz-content-sha256, x-amz-date, the extras and authorization
  Signature signature;
};

// Signs the request for the moment given as "YYYYMMDDTHHMMSSZ"; the payload is hashed.
PreparedRequest Prepare(const Endpoint& endpoint, const Credentials& credentials, const Request& request,
                        const std::string& amzDate);
// A presigned GET URL of the key, valid for the seconds (clamped to 1..604800).
std::string Presign(const Endpoint& endpoint, const Credentials& credentials, const std::string& key, int seconds,
                    const std::string& amzDate, Signature* details = nullptr);

}  // namespace tarnwell
