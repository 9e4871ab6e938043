/*
 * Builds signed S3 requests in two forms, both by filling one SignInput and handing it to Sign.
 * Prepare signs the body's hash and carries the signature in an authorization header; Presign
 * carries it in the query, so that the URL alone is enough. In both, the URL is made from the same
 * path and query that were signed, since the store recomputes the signature from what it receives.
 */
#include "S3Request.h"

#include <algorithm>

namespace tarnwell {

PreparedRequest Prepare(const Endpoint& endpoint, const Credentials& credentials, const Request& request,
                        const std::string& amzDate) {
  SignInput input;
  input.method = request.method;
  input.path = endpoint.Path(request.key);
  input.query = request.query;
  input.payloadHash = request.bodySize ? Sha256Hex(request.body, request.bodySize) : kEmptySha256;
  input.amzDate = amzDate;
  input.headers = {{"host", endpoint.HostHeader()}, {"x-amz-content-sha256", input.payloadHash}, {"x-amz-date", amzDate}};
  for (const auto& header : request.headers) input.headers.push_back(header);

  PreparedRequest prepared;
  prepared.signature = Sign(input, credentials);
  prepared.url = endpoint.Url(input.path, CanonicalQuery(request.query));
  // The headers sent are the very list that was signed; authorization joins only afterwards, as it
  // holds the signature itself.
  prepared.headers = input.headers;
  prepared.headers.emplace_back("authorization", AuthorizationHeader(prepared.signature, credentials));
  return prepared;
}

std::string Presign(const Endpoint& endpoint, const Credentials& credentials, const std::string& key, int seconds,
                    const std::string& amzDate, Signature* details) {
  SignInput input;
  input.method = "GET";
  input.path = endpoint.Path(key);
  input.payloadHash = kUnsignedPayload;
  input.amzDate = amzDate;
  input.headers = {{"host", endpoint.HostHeader()}};
  const std::string scope = amzDate.substr(0, 8) + "/" + credentials.region + "/s3/aws4_request";
  input.query = {{"X-Amz-Algorithm", "AWS4-HMAC-SHA256"},
                 {"X-Amz-Credential", credentials.accessKey + "/" + scope},
                 {"X-Amz-Date", amzDate},
                 {"X-Amz-Expires", std::to_string(std::clamp(seconds, 1, 604800))},
                 {"X-Amz-SignedHeaders", "host"}};
  const Signature signature = Sign(input, credentials);
  if (details) *details = signature;
  // The signature cannot cover itself, so it is appended after signing, behind the sorted
  // parameters.
  return endpoint.Url(input.path, CanonicalQuery(input.query) + "&X-Amz-Signature=" + signature.signature);
}

}  // namespace tarnwell
