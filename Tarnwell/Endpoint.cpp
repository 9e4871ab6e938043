/*
 * Works out where a bucket's requests go and builds the path, Host header and URL for them.
 * ParseEndpoint cuts the configured domain down to host and port and settles the addressing style
 * and region; the Endpoint methods then only read those fields. Path and HostHeader have to follow
 * the same style, because the bucket belongs in exactly one of the two.
 */
#include "Endpoint.h"

#include <arpa/inet.h>

#include <cctype>

#include "SigV4Signer.h"

namespace tarnwell {

namespace {

// Drops the port and the IPv6 brackets: "[::1]:9000" gives "::1", and "localhost:9000" gives
// "localhost".
std::string HostName(const std::string& host) {
  if (!host.empty() && host.front() == '[') return host.substr(1, host.find(']') - 1);
  const size_t colon = host.rfind(':');
  return colon == std::string::npos ? host : host.substr(0, colon);
}

bool IsIpAddress(const std::string& name) {
  unsigned char buffer[16];
  return inet_pton(AF_INET, name.c_str(), buffer) == 1 || inet_pton(AF_INET6, name.c_str(), buffer) == 1;
}

// A dot is refused too, so a bucket named "my.bucket" is addressed by path.
bool DnsCompatibleBucket(const std::string& bucket) {
  if (bucket.size() < 3 || bucket.size() > 63) return false;
  for (char c : bucket)
    if (!(std::islower(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) || c == '-')) return false;
  return bucket.front() != '-' && bucket.back() != '-';
}

std::string RegionOf(const std::string& name) {
  const std::string suffix = ".amazonaws.com";
  if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) return "";
  const std::string head = name.substr(0, name.size() - suffix.size());
  // For "s3.eu-west-1.amazonaws.com" the head is "s3.eu-west-1" and the rest "eu-west-1". Plain
  // "s3.amazonaws.com" has nothing after "s3" and gives "", as does a rest that still holds a dot.
  const size_t s3 = head.rfind("s3");
  if (s3 == std::string::npos || s3 + 3 > head.size()) return "";
  const std::string rest = head.substr(s3 + 3);  // after "s3." or "s3-"
  if (rest.empty() || rest.find('.') != std::string::npos) return "";
  return rest;
}

}  // namespace

std::string Endpoint::Path(const std::string& key) const {
  if (pathStyle) return "/" + UriEncode(bucket, false) + (key.empty() ? "" : "/" + UriEncode(key, true));
  return "/" + UriEncode(key, true);
}

std::string Endpoint::HostHeader() const { return pathStyle ? host : bucket + "." + host; }

std::string Endpoint::Url(const std::string& path, const std::string& canonicalQuery) const {
  return scheme + "://" + HostHeader() + path + (canonicalQuery.empty() ? "" : "?" + canonicalQuery);
}

bool ParseEndpoint(const std::string& domain, const std::string& bucket, Endpoint& endpoint) {
  std::string rest = domain;
  const size_t schemeEnd = rest.find("://");
  // Without "://" the scheme already in endpoint stands, which is "https" in a fresh one.
  if (schemeEnd != std::string::npos) {
    endpoint.scheme = rest.substr(0, schemeEnd);
    for (char& c : endpoint.scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    rest = rest.substr(schemeEnd + 3);
  }
  if (endpoint.scheme != "http" && endpoint.scheme != "https") return false;
  rest = rest.substr(0, rest.find('/'));
  if (rest.empty() || bucket.empty()) return false;
  // A default port is left out of the Host header, as every client does.
  const std::string defaultPort = endpoint.scheme == "https" ? ":443" : ":80";
  // Only the port that belongs to the scheme goes: "host:80" keeps its port under https.
  if (rest.size() > defaultPort.size() && rest.compare(rest.size() - defaultPort.size(), defaultPort.size(), defaultPort) == 0)
    rest.resize(rest.size() - defaultPort.size());
  endpoint.host = rest;
  endpoint.bucket = bucket;
  const std::string name = HostName(rest);
  endpoint.pathStyle = IsIpAddress(name) || name == "localhost" || !DnsCompatibleBucket(bucket);
  const std::string region = RegionOf(name);
  if (!region.empty()) endpoint.region = region;
  return true;
}

}  // namespace tarnwell
