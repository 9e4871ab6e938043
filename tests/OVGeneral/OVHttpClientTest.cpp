// The parts of the web API client that need no server: debug file names, the sign string, the
// redaction, debug replay.
#include "OVGeneral/OVHttpClient.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "CapturingLogSink.h"
#include "OVGeneral/Redaction.h"
#include "TempFolder.h"
#include "WebService/DebugFolder.h"

// The name is the command up to its "?", with each "/" turned into "_": "/study/progress/set"
// gives "_study_progress_set". A "?" in the first place cuts nothing off, so "?odd" stays whole,
// and an empty command gives an empty name.
TEST(OVHttpClientTest, DebugNames) {
  const struct {
    const char16_t* command;
    const char16_t* name;
  } cases[] = {{u"/getpatbyname", u"_getpatbyname"},
               {u"/getpatbyname?id=3", u"_getpatbyname"},
               {u"/study/progress/set", u"_study_progress_set"},
               {u"?odd", u"?odd"},
               {u"", u""}};
  for (const auto& c : cases) EXPECT_EQ(LOVHttpClient::DebugName(c.command), WideString(c.name));
}

// The string joins values with no names or separators between them. Sorted by lower-cased name the
// first request gives command, patName, userID, and then the time, so "u-1" and 1700000000 run
// together as "u-11700000000". The router's "r" takes no part.
TEST(OVHttpClientTest, SignStringOrdersValuesByLowerCasedName) {
  LJSON request;
  request.Load(WideString(u"{\"userID\":\"u-1\",\"patName\":\"张三\",\"command\":\"/getpatbyname\",\"router\":\"r\"}"));
  EXPECT_EQ(LOVHttpClient::SignString(request, 1700000000, false),
            WideString(u"/getpatbyname张三u-11700000000").ToUtf8());
  // Members of "data" join in (replacing equal names); a repeated attempt leaves out what the
  // first one set.
  LJSON withData;
  // "data" is a string that itself holds JSON, hence the doubled escapes. Its "zeta" and the outer
  // "Zeta" are equal once lower-cased, so "Z" must replace 5.
  withData.Load(WideString(
      u"{\"command\":\"/c\",\"Zeta\":5,\"data\":\"{\\\"alpha\\\":\\\"A\\\",\\\"zeta\\\":\\\"Z\\\"}\",\"signature\":\"s\","
      u"\"date\":\"1\",\"accesskey\":\"k\"}"));
  // Here accesskey, date and signature are left out: alpha "A", command "/c", zeta "Z", then the
  // time 9.
  EXPECT_EQ(LOVHttpClient::SignString(withData, 9, true), "A/cZ9");
  EXPECT_EQ(LOVHttpClient::SignString(withData, 9, false), "kA/c1sZ9");  // accesskey, alpha, command, date, ...
}

// Names are matched in any letter case, in a configname/configvalue pair, and inside the JSON text
// held by "data". Each secret has a value of its own, so a failure shows which form slipped
// through.
TEST(OVHttpClientTest, RedactionMasksEverySecretForm) {
  LJSON document;
  document.Load(WideString(
      u"{\"user\":\"ann\",\"Password\":\"pw-1\",\"pwd\":\"pw-2\",\"PASSWD\":\"pw-3\",\"accesskey\":\"4719305862\","
      u"\"accessSecret\":\"sec-4\",\"signature\":\"sig-5\",\"token\":\"tok-6\",\"OSSAccessKey\":\"ak-7\","
      u"\"list\":[{\"configname\":\"OSSAccessSecret\",\"configvalue\":\"sk-8\"},{\"configname\":\"OSSBucket\","
      u"\"configvalue\":\"bucket\"}],\"data\":\"{\\\"pwd\\\":\\\"pw-9\\\",\\\"name\\\":\\\"x\\\"}\"}"));
  const WideString masked = RedactedJson(document);
  for (const char16_t* secret : {u"pw-1", u"pw-2", u"pw-3", u"4719305862", u"sec-4", u"sig-5", u"tok-6", u"ak-7",
                                 u"sk-8", u"pw-9"})
    EXPECT_FALSE(masked.Contains(secret)) << WideString(secret).ToUtf8();
  // Masking must stay narrow: a pair whose configname is harmless keeps its value, and member
  // names remain readable.
  for (const char16_t* kept : {u"ann", u"bucket", u"OSSBucket", u"name"}) EXPECT_TRUE(masked.Contains(kept));
  EXPECT_TRUE(document.ToString().Contains(u"pw-1"));  // the document itself is untouched

  // Query values are masked whatever they hold, while the host, path and parameter names stay.
  EXPECT_EQ(RedactedUrl(u"http://h:1/appsecret/get?x=SECRETPAYLOAD&r=route"), u"http://h:1/appsecret/get?x=***&r=***");
  EXPECT_FALSE(RedactedJsonText(u"not json token=abc").Contains(u"abc"));
}

// In Debug mode an answer comes from "response" plus the debug name in the "url" folder, so a
// recorded answer stands in for the server in all three request forms.
TEST(OVHttpClientTest, DebugModeReplaysAnswersWithoutNetwork) {
  TempFolder temp;
  std::filesystem::create_directories(temp.Path("conf"));
  std::filesystem::create_directories(temp.Path("lib"));
  std::filesystem::create_directories(temp.Path("debug/url"));
  // The work server address is one nothing listens on: any network use would fail.
  TempFolder::WriteBytes(temp.Path("conf/server.ini"), "[server]\r\nMode=Debug\r\nDistributionServer=http://127.0.0.1:9\r\n");
  TempFolder::WriteBytes(temp.Path("debug/url/response_getpatbyname.json"), "{\"code\":1,\"list\":[\"replayed\"]}");
  // The debug folder is set outside any object and outlives this test, so it is cleared again at
  // the end, before the temporary folder goes.
  SetDebugFolder(temp.Wide("debug"));
  LServiceConfig config(temp.Wide("lib"));
  CapturingLogSink log;
  for (int form = 0; form < 3; ++form) {
    LOVHttpClient client(0, config);
    LJSON request, answer;
    // The query is dropped from the file name: "/getpatbyname?x=1" finds
    // response_getpatbyname.json.
    request["command"].SetString(WideString(u"/getpatbyname?x=1"));
    const bool ok = form == 0 ? client.Post(request, answer) : form == 1 ? client.Post_Enc(request, answer)
                                                                         : client.Post_Sign(request, answer);
    EXPECT_TRUE(ok);
    EXPECT_EQ(answer.Get("list").Item(0)->GetString(), u"replayed");
  }
  LOVHttpClient client(0, config);
  LJSON request, answer;
  request["command"].SetString(WideString(u"/missing"));
  EXPECT_FALSE(client.Post(request, answer));  // no file: the network is tried, and fails
  bool logged = false;
  for (const auto& r : log.Records()) logged = logged || (r.level == 2 && r.text.Contains(u"file does not exist"));
  EXPECT_TRUE(logged);
  // Mode=Debug without Develop leaves no recording of the failed request.
  EXPECT_FALSE(std::filesystem::exists(temp.Path("debug/url/request_missing.json")));
  SetDebugFolder(u"");
}

TEST(OVHttpClientTest, PlainHttpToAnotherMachineIsAWarning) {
  TempFolder temp;
  std::filesystem::create_directories(temp.Path("conf"));
  std::filesystem::create_directories(temp.Path("lib"));
  TempFolder::WriteBytes(temp.Path("conf/server.ini"), "[server]\r\nDistributionServer=http://work.example:8080/api\r\n");
  LServiceConfig config(temp.Wide("lib"));
  CapturingLogSink log;
  // Asking for the address is enough to bring the warning. The log names the host alone, without
  // its port and path.
  LOVHttpClient(0, config).GetUrl();  // no request is sent
  bool warned = false;
  for (const auto& r : log.Records()) warned = warned || (r.level == 1 && r.text.Contains(u"plain http: work.example"));
  EXPECT_TRUE(warned);
}
