// What a row shows of a store client's failure: the kind in the row's language, without the
// operation and the object's name (which may itself hold ": "), the store's or libcurl's code
// beside, and for a refusal its cause with the store's code, led by what to mend: the keys, the
// clock, the region, the bucket, the certificate, or the request itself.
#include <gtest/gtest.h>

#include "Strandel/StoreFailureText.h"

TEST(StoreFailureText, TheRowShowsTheKindAndWhatToMend) {
  const struct {
    const char16_t* clientText;  // the client writes it in UTF-8
    const char16_t* name;
    const char16_t* kind;
    const char16_t* refusal;
  } cases[] = {
      // The S3 client's texts.
      {u"PUT 20/11/10/29/2.25.7.dcm: keys refused: HTTP 403 InvalidAccessKeyId", u"20/11/10/29/2.25.7.dcm", u"密钥被拒绝",
       u"存储拒绝了账户，请检查密钥：密钥被拒绝: HTTP 403 InvalidAccessKeyId"},
      {u"PUT a: b.dcm: clock wrong (this computer's time differs from the store's): HTTP 403 RequestTimeTooSkewed "
       u"(The difference between the request time and the current time is too large.)",
       u"a: b.dcm", u"电脑时间与存储的时间不符", u"存储拒绝了请求，请检查电脑时间：电脑时间与存储的时间不符: HTTP 403 RequestTimeTooSkewed"},
      {u"GET x.dcm: TLS: SSL certificate problem: unable to get local issuer certificate", u"x.dcm", u"TLS",
       u"存储的证书不受信任：TLS"},
      {u"PUT k.dcm: wrong region (the bucket is in eu-west-2): HTTP 301 PermanentRedirect (The bucket you are attempting "
       u"to access must be addressed using the specified endpoint.)",
       u"k.dcm", u"存储区域错误（存储桶位于 eu-west-2）",
       u"存储拒绝了请求，请检查存储区域：存储区域错误（存储桶位于 eu-west-2）: HTTP 301 PermanentRedirect"},
      {u"PUT k.dcm: missing bucket: HTTP 404 NoSuchBucket (The specified bucket does not exist)", u"k.dcm",
       u"存储桶不存在", u"存储拒绝了请求，请检查存储桶：存储桶不存在: HTTP 404 NoSuchBucket"},
      {u"PUT k.dcm: request refused: HTTP 400 InvalidArgument (Injected failure 400)", u"k.dcm", u"请求被拒绝",
       u"存储拒绝了请求：请求被拒绝: HTTP 400 InvalidArgument"},
      {u"PUT k.dcm: session token expired or invalid: HTTP 400 ExpiredToken", u"k.dcm",
       u"会话令牌已过期或无效", u"存储拒绝了账户，请检查密钥：会话令牌已过期或无效: HTTP 400 ExpiredToken"},
      {u"PUT k: 上传失败：服务不可用", u"k", u"上传失败：服务不可用", u"存储拒绝了请求：上传失败：服务不可用"},
      {u"no such form", u"k", u"no such form", u"存储拒绝了请求：no such form"},
      // The OSS client's texts: the store's message, then its code, which the row keeps whole.
      {u"The OSS Access Key Id you provided does not exist in our records.,code:InvalidAccessKeyId", u"k",
       u"密钥被拒绝: InvalidAccessKeyId", u"存储拒绝了账户，请检查密钥：密钥被拒绝: InvalidAccessKeyId"},
      {u"The request signature we calculated does not match the signature you provided.,code:SignatureDoesNotMatch", u"k",
       nullptr, u"存储拒绝了账户，请检查密钥：密钥被拒绝: SignatureDoesNotMatch"},
      {u"The difference between the request time and the current time is too large.,code:RequestTimeTooSkewed", u"k",
       nullptr, u"存储拒绝了请求，请检查电脑时间：电脑时间与存储的时间不符: RequestTimeTooSkewed"},
      {u"The specified bucket does not exist.,code:NoSuchBucket", u"k", nullptr,
       u"存储拒绝了请求，请检查存储桶：存储桶不存在: NoSuchBucket"},
      {u"The bucket you are attempting to access must be addressed using the specified endpoint.,code:AccessDenied", u"k",
       nullptr, u"存储拒绝了请求，请检查存储区域：存储区域错误: AccessDenied"},
      // The endpoint of the bucket's region, as the OSS client notes it, is named whole.
      {u"The bucket you are attempting to access must be addressed using the specified endpoint. Please send all future "
       u"requests to this endpoint. (endpoint oss-cn-shenzhen-finance-1-internal.aliyuncs.com),code:AccessDenied",
       u"k", nullptr,
       u"存储拒绝了请求，请检查存储区域：存储区域错误（存储桶位于 oss-cn-shenzhen-finance-1-internal.aliyuncs.com）: "
       u"AccessDenied"},
      {u"You have no right to access this object because of bucket acl.,code:AccessDenied", u"k", nullptr,
       u"存储拒绝了账户，请检查密钥：访问被拒绝（密钥、电脑时间或存储桶策略）: AccessDenied"},
      {u"The security token you provided has expired.,code:SecurityTokenExpired", u"k", nullptr,
       u"存储拒绝了账户，请检查密钥：会话令牌已过期或无效: SecurityTokenExpired"},
      {u"Argument is not valid.,code:InvalidArgument", u"k", nullptr, u"存储拒绝了请求：请求被拒绝: InvalidArgument"},
      {u"TLS: SSL peer certificate or SSH remote key was not OK,code:curl 60", u"k", u"TLS", u"存储的证书不受信任：TLS"},
      // A failed try's kind in the row's language, the store's or libcurl's code beside.
      {u"PUT k.dcm: store busy: HTTP 503 SlowDown", u"k.dcm", u"存储繁忙", u"存储拒绝了请求：存储繁忙: HTTP 503 SlowDown"},
      {u"PUT k.dcm: store unavailable: HTTP 503 ServiceUnavailable (Please reduce your request rate.)", u"k.dcm",
       u"存储暂不可用", nullptr},
      {u"PUT k.dcm: connection refused: Couldn't connect to server", u"k.dcm", u"无法连接存储", nullptr},
      {u"PUT k.dcm: time-out: Operation timed out after 15001 milliseconds", u"k.dcm", u"存储应答超时", nullptr},
      {u"PUT k.dcm: connection broken: Recv failure", u"k.dcm", u"与存储的连接中断", nullptr},
      {u"Couldn't connect to server,code:curl 7", u"k", u"无法连接存储: curl 7", nullptr},
      {u"Timeout was reached,code:curl 28", u"k", u"存储应答超时: curl 28", nullptr},
      {u"Server returned nothing (no headers, no data),code:curl 52", u"k", u"与存储的连接中断: curl 52", nullptr},
      {u"Please reduce your request rate.,code:SlowDown", u"k", u"存储繁忙: SlowDown", nullptr},
      {u"We encountered an internal error. Please try again.,code:InternalError", u"k", u"存储暂不可用: InternalError",
       nullptr},
      {u"Service Unavailable,code:503", u"k", u"存储暂不可用: 503", nullptr},
  };
  for (const auto& c : cases) {
    const AnsiString clientText = WideString(c.clientText).ToUtf8();
    SCOPED_TRACE(clientText.c_str());
    if (c.kind) {
      const WideString kind = StoreFailureKind(clientText, c.name, 200);
      EXPECT_EQ(kind, WideString(c.kind)) << kind.ToUtf8();
    }
    if (c.refusal) {
      const WideString refusal = StoreRefusalText(StoreRefusalCause(clientText, c.name, 80));
      EXPECT_EQ(refusal, WideString(c.refusal)) << refusal.ToUtf8();
    }
  }
  EXPECT_EQ(StoreFailureKind(AnsiString("PUT k: a very long kind of failure: x"), u"k", 6), WideString(u"a very..."));
  // A long OSS message is no reason to lose the code.
  EXPECT_EQ(StoreFailureKind(AnsiString("The service is not available now, please try again later.,code:ServiceUnavailable"),
                             u"k", 40),
            WideString(u"存储暂不可用: ServiceUnavailable"));
  const AnsiString longOss = AnsiString(std::string(300, 'x').c_str()) + ",code:InvalidAccessKeyId";
  EXPECT_EQ(StoreRefusalCause(longOss, u"k", 80), WideString(u"密钥被拒绝: InvalidAccessKeyId"));
}

// A store that is busy or out of reach is over once it answers again; a refusal of the request or
// of the account is not, whatever the client's words.
TEST(StoreFailureText, AnOutageIsToldFromARefusal) {
  const struct {
    const char16_t* clientText;
    bool outage;
  } cases[] = {
      {u"PUT k.dcm: store busy: HTTP 503 SlowDown", true},
      {u"PUT k.dcm: store busy: HTTP 429", true},
      {u"PUT k.dcm: store unavailable: HTTP 502", true},
      {u"PUT k.dcm: time-out: Operation timed out after 15001 milliseconds", true},
      {u"PUT k.dcm: connection refused: Couldn't connect to server", true},
      {u"PUT k.dcm: host name not resolved: Could not resolve host: s3.example", true},
      {u"PUT k.dcm: connection broken: Recv failure", true},
      {u"PUT k.dcm: network: Failure when receiving data from the peer", true},
      {u"Please reduce your request rate.,code:SlowDown", true},
      {u"Service Unavailable,code:503", true},
      {u"Couldn't connect to server,code:curl 7", true},
      {u"Timeout was reached,code:curl 28", true},
      {u"PUT k.dcm: keys refused: HTTP 403 InvalidAccessKeyId", false},
      {u"PUT k.dcm: request refused: HTTP 400 InvalidArgument", false},
      {u"PUT k.dcm: missing object or bucket: HTTP 404", false},
      {u"PUT k.dcm: local write: Failed writing received data", false},
      {u"GET x.dcm: TLS: SSL certificate problem: unable to get local issuer certificate", false},
      {u"The specified bucket does not exist.,code:NoSuchBucket", false},
      {u"Argument is not valid.,code:InvalidArgument", false},
      {u"The specified upload does not exist.,code:NoSuchUpload", false},
      {u"no such form", false},
  };
  for (const auto& c : cases) {
    const AnsiString clientText = WideString(c.clientText).ToUtf8();
    EXPECT_EQ(StoreOutage(clientText, u"k.dcm"), c.outage) << clientText.c_str();
  }
}
