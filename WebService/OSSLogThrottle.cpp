// The rate-limited error log of the OSS client: the first ten records of one tag and text, then at
// most one per three minutes, each tagged with the number of records of that message so far.
#include <map>
#include <mutex>

#include "HttpClientInternal.h"
#include "SysUtils/Log.h"
#include "SysUtils/TimeScale.h"
#include "WebService/OSSClient.h"

namespace {

constexpr int32_t kFreeRecords = 10;
constexpr int64_t kQuietMs = 3 * 60 * 1000;
constexpr size_t kMaxMessages = 5000;

struct ThrottleRecord {
  int64_t lastMs = 0;
  int32_t count = 0;
};

struct ThrottleTable {
  std::mutex lock;
  std::map<WideString, ThrottleRecord> records;
};

ThrottleTable& Table() {
  static ThrottleTable table;
  return table;
}

}  // namespace

void LOSSClient::LogThrottled(const WideString& tag, const WideString& text) {
  ThrottleTable& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  const WideString key = tag + u"-" + text;
  const int64_t now = http_client::NowMs();
  auto it = table.records.find(key);
  if (it == table.records.end()) {
    table.records[key] = ThrottleRecord{now, 1};
    Log(2, tag + u">1", text);
  } else if (it->second.count < kFreeRecords || now - it->second.lastMs > ScaledMs(kQuietMs)) {
    ++it->second.count;
    it->second.lastMs = now;
    Log(2, tag + u">" + WideString(it->second.count), text);
  }
  if (table.records.size() > kMaxMessages) table.records.clear();
}
