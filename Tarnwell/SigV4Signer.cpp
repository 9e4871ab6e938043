/*
 * Computes AWS Signature Version 4 values with OpenSSL's SHA-256 and HMAC. Sign reduces the
 * request to one canonical text, hashes it into the string to sign, and signs that with a key
 * derived from the secret. The result keeps the intermediate texts, and AuthorizationHeader reads
 * the scope and header names from it. The store rebuilds the same texts on its side, so order,
 * case and spacing must match exactly.
 */
#include "SigV4Signer.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cctype>
#include <ctime>

namespace tarnwell {

namespace {

std::string Hex(const unsigned char* bytes, size_t length) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (size_t i = 0; i < length; ++i) {
    out.push_back(digits[bytes[i] >> 4]);
    out.push_back(digits[bytes[i] & 15]);
  }
  return out;
}

// Returns the raw bytes of the MAC, not hex, because Sign uses each result as the key of the next
// call.
std::string Hmac(const std::string& key, const std::string& message) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
       message.size(), out, &length);
  return std::string(reinterpret_cast<char*>(out), length);
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Leading and trailing blanks removed, inner runs of blanks made one space.
std::string TrimValue(const std::string& value) {
  std::string out;
  bool blank = false;
  for (char c : value) {
    if (c == ' ' || c == '\t') {
      // A run of blanks is only remembered here and written when another character follows, so
      // trailing blanks vanish; "  a   b " becomes "a b".
      blank = !out.empty();
      continue;
    }
    if (blank) out.push_back(' ');
    blank = false;
    out.push_back(c);
  }
  return out;
}

}  // namespace

std::string Sha256Hex(const void* data, size_t length) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(static_cast<const unsigned char*>(data), length, digest);
  return Hex(digest, sizeof digest);
}

std::string UriEncode(const std::string& text, bool keepSlash) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // Unsigned, because c >> 4 indexes the digits and a negative char would fall outside them; byte
  // 0xC3 gives "%C3".
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || (keepSlash && c == '/')) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(digits[c >> 4]);
      out.push_back(digits[c & 15]);
    }
  }
  return out;
}

std::string AmzDate(std::chrono::system_clock::time_point when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm utc{};
  gmtime_r(&t, &utc);
  char text[20];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
  return text;
}

std::string CanonicalQuery(const NameValues& query) {
  std::vector<std::pair<std::string, std::string>> encoded;
  for (const auto& [name, value] : query) encoded.emplace_back(UriEncode(name, false), UriEncode(value, false));
  // Sorted after encoding, as the signature orders the encoded names; equal names fall back to
  // their values.
  std::sort(encoded.begin(), encoded.end());
  std::string out;
  for (const auto& [name, value] : encoded) {
    if (!out.empty()) out.push_back('&');
    out += name + "=" + value;
  }
  return out;
}

Signature Sign(const SignInput& input, const Credentials& credentials) {
  std::vector<std::pair<std::string, std::string>> headers;
  // Names are lowered before the sort, since upper case would order differently.
  for (const auto& [name, value] : input.headers) headers.emplace_back(Lower(name), TrimValue(value));
  std::sort(headers.begin(), headers.end());

  Signature result;
  std::string canonicalHeaders;
  for (const auto& [name, value] : headers) {
    canonicalHeaders += name + ":" + value + "\n";
    if (!result.signedHeaders.empty()) result.signedHeaders.push_back(';');
    result.signedHeaders += name;
  }
  // canonicalHeaders already ends in a line break, so the one added after it makes the empty line
  // the format wants before the header names.
  result.canonicalRequest = input.method + "\n" + input.path + "\n" + CanonicalQuery(input.query) + "\n" +
                            canonicalHeaders + "\n" + result.signedHeaders + "\n" + input.payloadHash;

  const std::string day = input.amzDate.substr(0, 8);
  result.scope = day + "/" + credentials.region + "/s3/aws4_request";
  result.stringToSign =
      "AWS4-HMAC-SHA256\n" + input.amzDate + "\n" + result.scope + "\n" + Sha256Hex(result.canonicalRequest);

  // Day, region and service are folded in one after the other, so the key fits only the scope
  // built above.
  const std::string key =
      Hmac(Hmac(Hmac(Hmac("AWS4" + credentials.secret, day), credentials.region), "s3"), "aws4_request");
  const std::string mac = Hmac(key, result.stringToSign);
  result.signature = Hex(reinterpret_cast<const unsigned char*>(mac.data()), mac.size());
  return result;
}

std::string AuthorizationHeader(const Signature& signature, const Credentials& credentials) {
  return "AWS4-HMAC-SHA256 Credential=" + credentials.accessKey + "/" + signature.scope +
         ", SignedHeaders=" + signature.signedHeaders + ", Signature=" + signature.signature;
}

}  // namespace tarnwell
