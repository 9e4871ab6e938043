// The worklist's plain JSON requests to the work server and to the mini PACS.

#include <algorithm>

#include "OVGeneral/OVHttpClient.h"
#include "Strandel/Worklist.h"
#include "SysUtils/JSON.h"
#include "SysUtils/Log.h"
#include "SysUtils/TimeScale.h"

bool LWorklist::PostOVWork(LJSON& request, LJSON& response, const WideString& command, Deadline deadline) {
  // Writes into the caller's request. The empty URL passed on leaves the client at the address it
  // was built with.
  request["command"].SetString(command);
  return PostWithRetries(request, response, WideString(), u"LWorklist::PostOVWork", command, deadline);
}

bool LWorklist::PostUrl(LJSON& request, LJSON& response, const WideString& path, Deadline deadline) {
  // Without this test the bare path would pass for a full URL below.
  if (url_.empty()) return false;
  return PostWithRetries(request, response, url_ + path, u"LWorklist::PostUrl", u"url: " + url_, deadline);
}

int32_t LWorklist::MillisecondsUntil(Deadline deadline) {
  // Deadline::max() stands for no deadline; one already past gives 0, not a negative number.
  if (deadline == Deadline::max()) return INT32_MAX;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int32_t>(std::clamp<int64_t>(left, 0, INT32_MAX));
}

// Makes up to three attempts and stops at the first that succeeds; each gets its timeout from the
// time still left.
bool LWorklist::PostWithRetries(LJSON& request, LJSON& response, const WideString& url, const char16_t* tag,
                                const WideString& label, Deadline deadline) {
  constexpr int32_t kAttempts = 3;
  constexpr int32_t kAttemptSeconds = 15;
  LOVHttpClient client(0, config_ ? *config_ : LServiceConfig::GetInstance());
  if (!url.empty()) client.SetUrl(url);
  for (int32_t attempt = 0; attempt < kAttempts; ++attempt) {
    const int32_t left = MillisecondsUntil(deadline);
    if (left < 1000) {
      Log(2, tag, label + u", no time left for another attempt");
      break;
    }
    // Whole seconds, rounded down: 7900 ms left gives 7, 40000 ms gives 15. The check above keeps
    // this from becoming 0.
    client.SetTimeout(std::min(kAttemptSeconds, left / 1000));
    if (attempt > 0) Log(1, tag, label + u", Retry " + WideString(attempt));
    if (client.Post(request, response)) return true;
    // No pause follows the last attempt. The pause may outlast the deadline, which the next
    // round's check notices.
    if (attempt + 1 < kAttempts) SleepScaled(1000);
  }
  Log(2, tag, label + u" Failed, " + client.GetUrlText() + u", request: " + request.ToString() + u", response: " +
                  response.ToString());
  return false;
}
