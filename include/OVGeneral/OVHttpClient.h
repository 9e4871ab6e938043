// LOVHttpClient: one request to the maker's web API (the work server), built on its caller's stack.
// The request JSON's "command" member is the API path; three forms send it:
//   Post       the JSON as a plain POST body;
//   Post_Enc   the JSON enciphered with the payload cipher in the query ("?x=...&r=<router>"),
//              the answer enciphered likewise;
//   Post_Sign  the JSON as a POST body signed (HMAC-SHA1, Base64) under the signing secret that
//              GetAppSecret fetches once per process, with "accesskey", "signature" and "date".
// In mode DEBUG answers are replayed from "<debug folder>/url/response<name>.json"; with the
// development switch every successful exchange is recorded there (private files, secrets
// masked). Everything logged or recorded goes through the one redaction (Redaction.h); the sign
// string and the signing secret are never logged.
#pragma once

#include <cstdint>

#include "OVGeneral/ServiceConfig.h"
#include "SysUtils/JSON.h"
#include "SysUtils/Strings.h"

class LOVHttpClient {
 public:
  // urlType 0: the work server of the configuration (the process's unless one is given).
  explicit LOVHttpClient(int32_t urlType);
  LOVHttpClient(int32_t urlType, LServiceConfig& config);

  void SetUrl(const WideString& url);
  WideString GetUrlText() const { return WideString(url_); }
  // Fills the URLs from the configuration when empty.
  void GetUrl();
  // Bounds each exchange to seconds (15 unless set), connecting included: a caller that answers
  // someone waiting gives only what it has left.
  void SetTimeout(int32_t seconds) { timeoutSeconds_ = seconds > 0 ? seconds : 1; }

  bool Post(LJSON& request, LJSON& answer);
  bool Post_Enc(LJSON& request, LJSON& answer);
  // What the last Post_Enc tells of the server's side: it took the request (code above 0), it
  // surely did not act on it (nothing reached it, it answered an HTTP error or a refusal code), or
  // nobody knows (the answer was lost on the way: a time-out after sending, an empty answer).
  enum class Outcome { kAccepted, kNotTaken, kUnknown };
  Outcome LastOutcome() const { return outcome_; }
  // The last Post_Enc had an answer, but no JSON object of the service (a maintenance or portal
  // page answered with success).
  bool LastAnswerUnreadable() const { return unreadable_; }
  // Why the last exchange gave no answer (an HTTP failure, silence, no connection, an empty
  // answer), in the words a login uses; empty when an answer came.
  const WideString& LastNoAnswerReason() const { return noAnswer_; }
  bool Post_Sign(LJSON& request, LJSON& answer);
  // Makes sure the signing secret is cached (fetched once per process, under its own lock).
  bool GetAppSecret();
  // Mode DEBUG: the answer from its file.
  bool LoadDebug(LJSON& request, LJSON& answer);
  // Development switch on and mode not DEBUG: records both documents.
  void SaveDebug(LJSON& request, LJSON& answer);

  // Forgets the cached signing secret, so that the next signed request fetches it again.
  static void DropAppSecret();
  // The debug-file name part of a command: cut before a "?" that is not its first character,
  // every "/" made "_" ("/getpatbyname?x" gives "_getpatbyname").
  static WideString DebugName(const WideString& command);
  // The text that is signed: the values of the top-level members (but "router" and "data") and of
  // the members of the JSON text in "data", in the byte order of their lower-cased names, then
  // the seconds; "accesskey", "signature" and "date" are left out when skipSignature is set.
  static AnsiString SignString(LJSON& request, int64_t seconds, bool skipSignature);
  static constexpr int32_t kSignRetries = 30;

 private:
  // POST of the body to the URL; the answer text, and false for a status of 400 or more.
  bool Send(const AnsiString& url, const AnsiString& body, bool json, AnsiString& answer);
  WideString Redacted(LJSON& request) const { return RedactedJsonOf(request); }
  static WideString RedactedJsonOf(LJSON& document);

  LServiceConfig& config_;
  Outcome outcome_ = Outcome::kUnknown;
  bool unreadable_ = false;
  WideString noAnswer_;
  int32_t urlType_;
  AnsiString url_;
  AnsiString fUrl_;
  int32_t timeoutSeconds_ = 15;
};
