// What a row shows of a store client's failure: the kind, without the operation and the object's
// name (which may itself hold ": "), and for a refusal the lead text that says what to mend.
#include <gtest/gtest.h>

#include "Strandel/StoreFailureText.h"

TEST(StoreFailureText, TheRowShowsTheKindAndWhatToMend) {
  const struct {
    const char16_t* clientText;  // the client writes it in UTF-8
    const char16_t* name;
    const char16_t* kind;
    const char16_t* refusal;
  } cases[] = {
      {u"PUT 20/11/10/29/2.25.7.dcm: keys refused: HTTP 403 InvalidAccessKeyId", u"20/11/10/29/2.25.7.dcm", u"keys refused",
       u"存储拒绝了账户，请检查密钥：keys refused"},
      {u"PUT a: b.dcm: clock wrong (this computer's time differs from the store's): HTTP 403 RequestTimeTooSkewed",
       u"a: b.dcm", u"clock wrong (this computer's time differs from the store's)",
       u"存储拒绝了请求，请检查电脑时间：clock wrong (this computer's time differs from the store's)"},
      {u"GET x.dcm: TLS: SSL certificate problem: unable to get local issuer certificate", u"x.dcm", u"TLS",
       u"存储的证书不受信任：TLS"},
      {u"PUT k: 上传失败：服务不可用", u"k", u"上传失败：服务不可用", u"存储拒绝了账户，请检查密钥：上传失败：服务不可用"},
      {u"no such form", u"k", u"no such form", u"存储拒绝了账户，请检查密钥：no such form"},
  };
  for (const auto& c : cases) {
    const AnsiString clientText = WideString(c.clientText).ToUtf8();
    SCOPED_TRACE(clientText.c_str());
    const WideString kind = StoreFailureKind(clientText, c.name, 80);
    EXPECT_EQ(kind, WideString(c.kind)) << kind.ToUtf8();
    EXPECT_EQ(StoreRefusalText(kind), WideString(c.refusal));
  }
  EXPECT_EQ(StoreFailureKind(AnsiString("PUT k: a very long kind of failure: x"), u"k", 6), WideString(u"a very..."));
}
