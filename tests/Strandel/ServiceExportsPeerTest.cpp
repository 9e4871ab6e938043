// The HTTP client and memory-stream exports against nginx and the Python HTTP fake; run by
// peer_service_exports.sh, which starts the peers and sets the environment (skipped otherwise).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "EnvText.h"
#include "Strandel/ServiceExports.h"
#include "SysUtils/MemoryStream.h"
#include "WebService/HttpClient.h"

namespace {

// Owns one memory-stream handle for a test, so the handle is closed even when a failing ASSERT
// leaves the test body early.
struct Stream {
  Stream() : handle(IMemoryStream_Open()) {}
  ~Stream() { IMemoryStream_Close(handle); }
  // The length comes from the stream and not from a terminator, so a binary body with zero bytes
  // is compared whole.
  std::string Text() const {
    return std::string(reinterpret_cast<const char*>(IMemoryStream_Memory(handle)), IMemoryStream_Size(handle));
  }
  // The handle goes back to LMemoryStream first and then to its base, so that the compiler can
  // apply any base-class offset.
  LStream* AsStream() const { return static_cast<LStream*>(static_cast<LMemoryStream*>(handle)); }
  StreamHandle handle;
};

class ServiceExportsPeer : public ::testing::Test {
 protected:
  // GTEST_SKIP returns from here and the test body is not run, so without the peers no request is
  // sent.
  void SetUp() override {
    if (Env("HTTP_PEERS_READY").empty()) GTEST_SKIP() << "needs the peers of peer_service_exports.sh";
    LHttpClient::SetCaFile(AnsiString(Env("TEST_CA")));
  }
  std::string fake = Env("FAKE_BASE"), http = Env("HTTP_BASE");
};

// An empty query must add nothing, not even a bare question mark; a URL that already has a query
// is extended with an ampersand.
TEST_F(ServiceExportsPeer, QueriesJoinTheUrlWithQuestionMarkOrAmpersand) {
  struct Case {
    std::string url, query, target;
  };
  const Case cases[] = {{"/echo", "a=1&b=%E5%BC%A0", "/echo?a=1&b=%E5%BC%A0"},
                        {"/echo?x=1", "a=2", "/echo?x=1&a=2"},
                        {"/echo?x=1", "", "/echo?x=1"},
                        {"/echo", "", "/echo"}};
  for (const Case& c : cases) {
    const HttpHandle client = IHttpClient_Create((fake + c.url).c_str());
    Stream out;
    ASSERT_TRUE(IHttpClient_Get(client, c.query.c_str(), out.AsStream()));
    // The newline closes the match: for the last case "/echo?" would fail, as the target line must
    // end right after "/echo".
    EXPECT_NE(out.Text().find("target: " + c.target + "\n"), std::string::npos) << out.Text();
    EXPECT_EQ(IHttpClient_StateCode(client), 200);
    IHttpClient_Destroy(client);
  }
}

TEST_F(ServiceExportsPeer, StatusRangeHeadAndSizes) {
  HttpHandle client = IHttpClient_Create((http + "/no-such-file").c_str());
  Stream missing;
  // A 404 still counts as a completed request: Get reports the transfer, StateCode the server's
  // answer, and only Exists turns the status into false.
  EXPECT_TRUE(IHttpClient_Get(client, "", missing.AsStream()));
  EXPECT_EQ(IHttpClient_StateCode(client), 404);
  EXPECT_FALSE(IHttpClient_Exists(client));
  IHttpClient_Destroy(client);

  client = IHttpClient_Create((http + "/two-mb.bin").c_str());
  Stream range;
  // Both ends of the range are inclusive, so 0 to 99 yields 100 bytes, compared with the start of
  // the file nginx serves.
  ASSERT_TRUE(IHttpClient_GetStreamRange(client, "", range.AsStream(), 0, 99));
  std::ifstream file(Env("PEER_WWW") + "/two-mb.bin", std::ios::binary);
  std::string first(100, '\0');
  file.read(first.data(), 100);
  EXPECT_EQ(range.Text(), first);
  Stream head;
  ASSERT_TRUE(IHttpClient_Head(client, head.AsStream()));
  // Head writes the headers as JSON with upper-case names; 2 * 1024 * 1024 = 2097152.
  EXPECT_NE(head.Text().find("\"CONTENT-LENGTH\":\"2097152\""), std::string::npos) << head.Text();
  EXPECT_EQ(head.Text().front(), '{');
  EXPECT_TRUE(IHttpClient_Exists(client));
  EXPECT_TRUE(IHttpClient_Ping(client));
  IHttpClient_Destroy(client);

  client = IHttpClient_Create((fake + "/echo").c_str());
  Stream body;
  // The body is counted in bytes: 11 ASCII characters and one three-byte character make 14, where
  // counting characters would give 12.
  ASSERT_TRUE(IHttpClient_Post(client, "{\"name\":\"\xE5\xBC\xA0\"}", body.AsStream()));
  EXPECT_EQ(IMemoryStream_Size(body.handle), body.Text().size());
  EXPECT_NE(body.Text().find("body-size: 14\n"), std::string::npos) << body.Text();  // {"name":"张"} in UTF-8
  IHttpClient_Destroy(client);
}

TEST_F(ServiceExportsPeer, PostFileSendsThePartFile) {
  const std::string path = Env("PEER_SCRATCH") + "/upload.txt";
  // The temporary stream closes at the end of this statement, so the content is on file before
  // PostFile reads it.
  std::ofstream(path) << "file content";
  const HttpHandle client = IHttpClient_Create((fake + "/echo").c_str());
  Stream out;
  ASSERT_TRUE(IHttpClient_PostFile(client, "k=v", path.c_str(), out.AsStream()));
  EXPECT_NE(out.Text().find("part: name=file filename=upload.txt"), std::string::npos) << out.Text();
  EXPECT_NE(out.Text().find("target: /echo?k=v"), std::string::npos);
  IHttpClient_Destroy(client);
}

// Uses no fixture, so it runs without the peers too.
TEST(ServiceExports, NullHandlesGiveNeutralResults) {
  EXPECT_FALSE(IHttpClient_Get(nullptr, "", nullptr));
  EXPECT_EQ(IHttpClient_StateCode(nullptr), 0);
  EXPECT_EQ(IMemoryStream_Size(nullptr), 0u);
  EXPECT_EQ(IMemoryStream_Memory(nullptr), nullptr);
  IMemoryStream_Close(nullptr);
  IHttpClient_Destroy(nullptr);
  const StreamHandle s = IMemoryStream_Open();
  IMemoryStream_SetSize(s, 10);
  // Moving the position must leave the size at 10.
  IMemoryStream_SetPosition(s, 4);
  EXPECT_EQ(IMemoryStream_Size(s), 10u);
  EXPECT_EQ(IMemoryStream_Position(s), 4u);
  IMemoryStream_Close(s);
  const std::u16string path = IGetLocalAppdataPath();
  EXPECT_EQ(path.back(), u'/');
}

}  // namespace
