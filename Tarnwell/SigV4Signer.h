// AWS Signature Version 4 for S3: the canonical request, the string to sign, the signing key and
// the signature, for header-signed requests and for presigned URLs.
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace tarnwell {

using NameValues = std::vector<std::pair<std::string, std::string>>;

struct Credentials {
  std::string accessKey;
  std::string secret;
  std::string region;
};

// One request as it is signed: the path as sent (already encoded), the query parameters and
// headers as raw texts, the payload's SHA-256 in hex (or "UNSIGNED-PAYLOAD").
struct SignInput {
  std::string method;
  std::string path;
  NameValues query;
  NameValues headers;  // every header to sign; "host" included
  std::string payloadHash;
  std::string amzDate;  // "YYYYMMDDTHHMMSSZ"
};

struct Signature {
  std::string canonicalRequest;
  std::string stringToSign;
  std::string signature;
  std::string signedHeaders;
  std::string scope;
};

std::string Sha256Hex(const void* data, size_t length);
inline std::string Sha256Hex(const std::string& text) { return Sha256Hex(text.data(), text.size()); }
inline constexpr const char* kEmptySha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
inline constexpr const char* kUnsignedPayload = "UNSIGNED-PAYLOAD";

// RFC 3986 percent-encoding: unreserved characters stay, every other byte becomes %XX (upper
// case); with keepSlash, '/' stays too (object keys in paths).
std::string UriEncode(const std::string& text, bool keepSlash);
// "YYYYMMDDTHHMMSSZ" of a moment.
std::string AmzDate(std::chrono::system_clock::time_point when);
// "name=value&..." of the parameters, encoded and sorted as the canonical request wants them.
std::string CanonicalQuery(const NameValues& query);

Signature Sign(const SignInput& input, const Credentials& credentials);
// "AWS4-HMAC-SHA256 Credential=..., SignedHeaders=..., Signature=..."
std::string AuthorizationHeader(const Signature& signature, const Credentials& credentials);

}  // namespace tarnwell
