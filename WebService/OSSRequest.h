// One header-signed request of the OSS REST protocol, carried by an LHttpClient: the address
// https://<bucket>.<host>/<key>[?<sub-resource>], the Date header and the Authorization header
// signed over verb, content type, date and "/<bucket>/<key>[?<sub-resource>]".
#pragma once

#include "SysUtils/Strings.h"
#include "SysUtils/XmlElement.h"
#include "WebService/HttpClient.h"

// Lookups in the service's XML answers; null (not the reader's shared empty element) when absent.
namespace oss_xml {

inline const LXmlElement* Found(const LXmlElement* element) { return element && !element->IsSharedEmpty() ? element : nullptr; }
inline const LXmlElement* Child(const LXmlNode* parent, const char* name) { return parent ? Found(parent->FirstChildElement(name)) : nullptr; }
inline const LXmlElement* Next(const LXmlElement* element, const char* name) { return Found(element->NextSiblingElement(name)); }
inline AnsiString Text(const LXmlNode* parent, const char* name) {
  const LXmlElement* child = Child(parent, name);
  const char* text = child ? child->GetText() : nullptr;
  return text ? AnsiString(text) : AnsiString();
}

}  // namespace oss_xml

// The account a request is signed for; host is the endpoint host without scheme.
struct OSSAccount {
  AnsiString host;
  AnsiString bucket;
  AnsiString accessKey;
  AnsiString accessSecret;
};

// What the service said about a refused request (its error document), or the HTTP client's
// error text when no document came.
struct OSSServiceError {
  AnsiString code;
  AnsiString message;
  AnsiString requestId;
};

class LOSSRequest {
 public:
  // utf8Key: the object key (empty for the bucket itself); subresource: "uploads",
  // "partNumber=3&uploadId=..." and the like, sorted as the signature wants. With inQuery false
  // the sub-resource is signed but left out of the URL (DELETE adds its own query).
  // The request goes out through http, retargeted to its address (so one connection serves a
  // client's successive requests), paced with every other request of the verb to the bucket
  // (LRequestPacing) while the store answers busy.
  LOSSRequest(LHttpClient& http, const OSSAccount& account, const AnsiString& verb, const AnsiString& utf8Key,
              const AnsiString& subresource = AnsiString(), const AnsiString& contentType = AnsiString(), bool inQuery = true);

  LHttpClient& Http() { return http_; }
  // True for a 2xx answer.
  bool Succeeded() const { return http_.StateCode() >= 200 && http_.StateCode() < 300; }
  // The error document in body, or the HTTP client's status and error text.
  OSSServiceError ServiceError(const AnsiString& body);
  // The ErrorCode class of the failed request: kObjErrorRefused when the store turned the account
  // down (401, 403, no such bucket, any other 4xx but 404, 408, 429 and the failures of one object
  // or upload) or its certificate was refused, else kObjErrorService.
  int32_t ErrorClass(const OSSServiceError& error) const;

 private:
  LHttpClient& http_;
};
