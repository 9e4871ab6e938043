// The worklist's plain JSON requests to the work server and to the mini PACS.

#include "OVGeneral/OVHttpClient.h"
#include "Strandel/Worklist.h"
#include "SysUtils/JSON.h"
#include "SysUtils/Log.h"
#include "SysUtils/TimeScale.h"

bool LWorklist::PostOVWork(LJSON& request, LJSON& response, const WideString& command) {
  request["command"].SetString(command);
  return PostWithRetries(request, response, WideString(), u"LWorklist::PostOVWork", command);
}

bool LWorklist::PostUrl(LJSON& request, LJSON& response, const WideString& path) {
  if (url_.empty()) return false;
  return PostWithRetries(request, response, url_ + path, u"LWorklist::PostUrl", u"url: " + url_);
}

bool LWorklist::PostWithRetries(LJSON& request, LJSON& response, const WideString& url, const char16_t* tag,
                                const WideString& label) {
  LOVHttpClient client(0, config_ ? *config_ : LServiceConfig::GetInstance());
  if (!url.empty()) client.SetUrl(url);
  for (int32_t attempt = 0; attempt < 3; ++attempt) {
    if (attempt > 0) Log(1, tag, label + u", Retry " + WideString(attempt));
    if (client.Post(request, response)) return true;
    SleepScaled(1000);
  }
  Log(2, tag, label + u" Failed, " + client.GetUrlText() + u", request: " + request.ToString() + u", response: " +
                  response.ToString());
  return false;
}
