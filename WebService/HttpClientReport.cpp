// Status texts, the error text of a client, the throttled report of failed requests and the
// slow-request log line.
#include <curl/curl.h>

#include <map>
#include <mutex>

#include "HttpClientInternal.h"
#include "SysUtils/Log.h"
#include "WebService/HttpClient.h"

namespace {

// Never destroyed, like the report table below.
const std::map<int32_t, AnsiString>& StatusTexts() {
  static const std::map<int32_t, AnsiString>* const table = new std::map<int32_t, AnsiString>([] {
    const std::pair<int32_t, const char16_t*> rows[] = {
        {100, u"Continue"},
        {101, u"Switching Protocols"},
        {200, u"OK（成功）"},
        {201, u"Created（已创建）"},
        {202, u"Accepted（已接受）"},
        {203, u"Non-Authoritative Infomation（非授权信息）"},
        {204, u"No Content（无内容）"},
        {205, u"Reset Content （重置内容）"},
        {206, u"Partial Content（部分内容）"},
        {300, u"Multiple Choices"},
        {301, u"Moved Permanently"},
        {302, u"Found"},
        {303, u"See Other"},
        {304, u"Not Modified"},
        {305, u"Use Proxy"},
        {307, u"Temporary Redirect"},
        {400, u"Bad Request（错误请求）"},
        {401, u"Unauthorized（未授权）"},
        {402, u"Payment Required（必须完整）"},
        {403, u"Forbidden（禁止）"},
        {404, u"Not Found（未找到）"},
        {405, u"Method Not Allowed（方法禁用）"},
        {406, u"Not Acceptable（不接受）"},
        {407, u"Proxy Authentication Required（需要代理授权）"},
        {408, u"Request Time-out（请求超时）"},
        {409, u"Conflict（冲突）"},
        {410, u"Gone（已删除）"},
        {411, u"Length Required（需要有效长度）"},
        {412, u"Precondition Failed（未满足前提条件） "},
        {413, u"Request Entity Too Large（请求实体过大） "},
        {414, u"Request-URI Too Large（请求的 URI 过长）"},
        {415, u"Unsupported Media Type（不支持的媒体类型）"},
        {416, u"Requested range not satisfiable（请求范围不符合要求）"},
        {417, u"Expectation Failed（未满足期望值）"},
        {500, u"Internal Server Error（服务器内部错误）"},
        {501, u"Not Implemented（尚未实施）"},
        {502, u"Bad Gateway（错误网关）"},
        {503, u"Service Unavailable（服务不可用）"},
        {504, u"Gateway Time-out（网关超时）"},
        {505, u"HTTP Version not supported（HTTP 版本不受支持）"},
    };
    std::map<int32_t, AnsiString> texts;
    for (const auto& [code, text] : rows) texts[code] = AnsiString(WideString(text));
    return texts;
  }());
  return *table;
}

// Failed requests are logged at most once per 30 seconds per status value; the silent ones are
// counted and their number given with the next line. Transport failures share the record of 500.
struct ReportRecord {
  int64_t lastLoggedMs = 0;
  int32_t silentCount = 0;
};

struct ReportTable {
  std::mutex lock;
  std::map<int32_t, ReportRecord> records;
};

// Never destroyed: a request thread may still report while the process's statics go away.
ReportTable& Reports() {
  static ReportTable* const table = new ReportTable;
  return *table;
}

constexpr int64_t kReportQuietMs = 30000;

}  // namespace

AnsiString LHttpClient::ErrorStr() const {
  const auto& texts = StatusTexts();
  const auto it = texts.find(status_);
  AnsiString result(status_);
  if (it != texts.end()) result += " " + it->second;
  return result + ":" + AnsiString(statusText_);
}

void LHttpClient::ReportError(const AnsiString& requestUrl, const WideString& tag) {
  // Masked before decoding, so an encoded "&" or "=" inside a value cannot unmask anything.
  const WideString url(UrlDecode(MaskUrlForLog(requestUrl)));
  WideString codePart;
  if (curlCode_ != 0) codePart = u"ErrorCode(" + WideString(curlCode_) + u") " + WideString(curl_easy_strerror(static_cast<CURLcode>(curlCode_)));

  ReportTable& table = Reports();
  std::lock_guard<std::mutex> guard(table.lock);
  const int64_t now = http_client::NowMs();
  auto it = table.records.find(status_);
  if (it == table.records.end()) {
    table.records[status_] = ReportRecord{now, 0};
    Log(2, tag, u"Cloud access error! Status(" + WideString(status_) + u") " + codePart + u" func:" + failedStep_ + u" url : " + url);
    return;
  }
  ReportRecord& record = it->second;
  if (now - record.lastLoggedMs < ScaledMs(kReportQuietMs)) {
    ++record.silentCount;
    return;
  }
  record.lastLoggedMs = now;
  Log(2, tag,
      u"Cloud access error! count:" + WideString(record.silentCount) + u"Status(" + WideString(status_) + u") " + codePart + u" func:" +
          failedStep_ + u" url:" + url);
  record.silentCount = 0;
}

void LHttpClient::LogIfSlow(int64_t startMs, int64_t thresholdMs, const WideString& tag) {
  if (status_ >= 500) return;
  const int64_t elapsed = http_client::NowMs() - startMs;
  if (elapsed <= thresholdMs) return;
  Log(0, tag, u"Visit time(ms):" + WideString(static_cast<double>(elapsed)) + u" " + WideString(UrlDecode(MaskUrlForLog(url_))));
}
