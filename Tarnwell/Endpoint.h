// Where the requests of one bucket go: scheme, host, addressing style and signing region.
#pragma once

#include <string>

namespace tarnwell {

struct Endpoint {
  std::string scheme = "https";
  std::string host;  // host[:port] as given
  std::string bucket;
  std::string region = "us-east-1";
  // /bucket/key rather than bucket.host/key: for IP and "localhost" endpoints, and buckets whose
  // names cannot stand in a host name.
  bool pathStyle = false;

  // The encoded path of an object ("" names the bucket itself).
  std::string Path(const std::string& key) const;
  // The Host header.
  std::string HostHeader() const;
  std::string Url(const std::string& path, const std::string& canonicalQuery) const;
};

// From the domain as configured: "host", "host:port" or "scheme://host[:port][/]". The region comes
// from an "s3.<region>.amazonaws.com" or "s3-<region>.amazonaws.com" host, else "us-east-1".
// False for a domain without a host or with another scheme than http and https.
bool ParseEndpoint(const std::string& domain, const std::string& bucket, Endpoint& endpoint);

}  // namespace tarnwell
