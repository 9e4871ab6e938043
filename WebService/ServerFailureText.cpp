#include "WebService/ServerFailureText.h"

#include "WebService/HttpClient.h"

WideString NoAnswerReason(const LHttpClient& client, const AnsiString& text, int32_t timeOutSeconds) {
  const int32_t status = client.AnswerStatus();
  if (status >= 400) return u"服务器应答 HTTP " + WideString(status);
  if (status == 0 && LHttpClient::IsTimeOut(client.CurlCode())) return WideString(timeOutSeconds) + u" 秒内无应答";
  // The server was reached: it may have taken the request, so it is no failure to connect.
  if (status == 0 && LHttpClient::IsConnectionBroken(client.CurlCode())) return WideString(u"服务器应答前连接中断");
  if (status == 0) return WideString(u"无法连接服务器");
  if (text.empty()) return WideString(u"服务器应答为空");
  return WideString();
}

WideString UnexplainedRefusal(int32_t code) { return u"服务器拒绝了请求，未说明原因(code " + WideString(code) + u")"; }
