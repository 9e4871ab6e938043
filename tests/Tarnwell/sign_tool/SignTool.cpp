// tarnwell_sign ENDPOINT BUCKET REGION-IGNORED AMZDATE METHOD KEY [q NAME VALUE]... [h NAME VALUE]...
//               [body FILE] [presign SECONDS]
// Signs the request as the library would (access key "AKIDEXAMPLE", secret from $SIGN_SECRET) and
// prints one JSON object: url, path_style, headers, region, canonical_request, string_to_sign,
// signature.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "Endpoint.h"
#include "S3Request.h"

namespace {

std::string Json(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
      out += buffer;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 7) return 2;
  tarnwell::Endpoint endpoint;
  if (!tarnwell::ParseEndpoint(argv[1], argv[2], endpoint)) return 2;
  const char* secret = std::getenv("SIGN_SECRET");
  const tarnwell::Credentials credentials{"AKIDEXAMPLE", secret ? secret : "", endpoint.region};
  const std::string amzDate = argv[4];
  tarnwell::Request request(argv[5], argv[6]);
  std::string body;
  int presign = 0;
  for (int i = 7; i < argc; ++i) {
    const std::string what = argv[i];
    if ((what == "q" || what == "h") && i + 2 < argc) {
      (what == "q" ? request.query : request.headers).emplace_back(argv[i + 1], argv[i + 2]);
      i += 2;
    } else if (what == "body" && i + 1 < argc) {
      std::ifstream in(argv[++i], std::ios::binary);
      body.assign(std::istreambuf_iterator<char>(in), {});
    } else if (what == "presign" && i + 1 < argc) {
      presign = std::atoi(argv[++i]);
    } else {
      return 2;
    }
  }
  request.body = body.data();
  request.bodySize = body.size();

  std::string url;
  tarnwell::Signature signature;
  std::string headers = "[";
  if (presign) {
    url = tarnwell::Presign(endpoint, credentials, request.key, presign, amzDate, &signature);
  } else {
    const tarnwell::PreparedRequest prepared = tarnwell::Prepare(endpoint, credentials, request, amzDate);
    url = prepared.url;
    signature = prepared.signature;
    for (const auto& [name, value] : prepared.headers)
      headers += (headers.size() > 1 ? "," : "") + std::string("[") + Json(name) + "," + Json(value) + "]";
  }
  headers += "]";
  std::printf("{\"url\":%s,\"path_style\":%s,\"headers\":%s,\"region\":%s,\"canonical_request\":%s,\"string_to_sign\":%s,\"signature\":%s}\n",
              Json(url).c_str(), endpoint.pathStyle ? "true" : "false", headers.c_str(), Json(endpoint.region).c_str(), Json(signature.canonicalRequest).c_str(),
              Json(signature.stringToSign).c_str(), Json(signature.signature).c_str());
  return 0;
}
