// The request signatures of OSS (the HMAC-SHA1 scheme that S3 calls version 2): the header form
// "Authorization: <prefix> <key id>:<signature>" and the query form (key id, expiry, signature).
// The scheme takes its prefix and its header family as parameters ("OSS" with "x-oss-", "AWS" with
// "x-amz-"). Secrets and signatures pass through here only; nothing is logged.
#pragma once

#include <ctime>
#include <map>

#include "SysUtils/Strings.h"

namespace oss_sign {

// verb \n Content-MD5 \n Content-Type \n Date \n, the headers of the family (lower-cased names,
// sorted, "name:value\n"), then the resource ("/bucket/key" and its sorted sub-resources).
AnsiString StringToSign(const AnsiString& verb, const AnsiString& contentMd5, const AnsiString& contentType, const AnsiString& date,
                        const std::map<AnsiString, AnsiString>& familyHeaders, const AnsiString& resource);
// Base64 of the HMAC-SHA1 of the text keyed with the secret.
AnsiString Signature(const AnsiString& secret, const AnsiString& stringToSign);
// "Sun, 06 Nov 1994 08:49:37 GMT" of a UTC instant.
AnsiString HttpDate(std::time_t utc);
// The key as a URL path: UTF-8 bytes, percent-encoded except letters, digits, "-_.~" and "/".
AnsiString EncodeKeyPath(const AnsiString& utf8Key);

}  // namespace oss_sign
