// Logins at the fake work server of tests/fakes/http_fake.py, which deciphers the requests on its
// own. peer_logins.sh starts the fake once, makes the QR image with qrencode and runs these tests
// with FAKE_BASE, QR_PNG and QR_OUT; run alone, they skip.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "SysUtils/IniFileConfig.h"
#include "SysUtils/Log.h"
#include "SysUtils/TimeScale.h"
#include "UploadThreadFixture.h"
#include "WebService/HttpClient.h"

namespace {

// Keeps each log line as tag, a space and the text, so a test can search what was logged. Both
// methods take the mutex, because tests that start the upload thread log from it while the test
// thread may be reading; Lines hands out a copy, so the caller walks it without holding the lock.
class CapturingSink : public LLogSink {
 public:
  void Write(int32_t, const WideString& tag, const WideString& text) override {
    std::lock_guard<std::mutex> guard(lock_);
    lines_.push_back(tag + u" " + text);
  }
  int32_t Verbosity() const override { return 3; }
  std::vector<WideString> Lines() {
    std::lock_guard<std::mutex> guard(lock_);
    return lines_;
  }

 private:
  std::mutex lock_;
  std::vector<WideString> lines_;
};

// Makes Polling callable from the tests, so that one poll round runs on the test's own thread at a
// chosen moment.
class LoginThread : public TestUploadThread {
 public:
  using TestUploadThread::TestUploadThread;
  using LUploadThread::Polling;
};

// Drives an upload thread in two ways. Most tests never start it: Run works its commands off on
// the test's thread, so answers and state are there on return. Tests about timing between threads
// call Start and then watch record_ and the fake's request counts until a deadline.
class LoginsPeerTest : public UploadThreadTest {
 protected:
  void SetUp() override {
    const char* base = std::getenv("FAKE_BASE");
    if (!base) GTEST_SKIP() << "FAKE_BASE not set (peer_logins.sh starts the fake)";
    base_ = AnsiString(base);
    UploadThreadTest::SetUp();
    std::filesystem::create_directories(ModulePath("conf"));
    // Written before a test makes its thread. Keep stands for a key that logins have no business
    // with: it shows whether saving a new DistributionServer leaves the rest of the file alone.
    TempFolder::WriteBytes(ModulePath("conf/server.ini"), "[server]\nMode=CBCT\nKeep=me\nDistributionServer=" + base_ + "\n");
    previousSink_ = SetLogSink(&sink_);
    // The fake outlives the single test, so an answer set by an earlier one would still be served.
    // These paths start each test with a success that names no account.
    for (const char* path : {"/scan/checkmobile", "/saastool/login", "/scan/getwxqr", "/scan/scannerevent"})
      SetAnswer(path, u"{\"code\":1,\"list\":{}}");
    // The work address handed out is the fake's own, so that a login that takes it up goes on
    // talking to the fake.
    SetBaseInfo(base_);
  }
  void TearDown() override {
    // sink_ is a member of the fixture and goes with it, so the log has to be turned back to the
    // earlier sink first.
    SetLogSink(previousSink_);
    UploadThreadTest::TearDown();
  }
  std::unique_ptr<LoginThread> MakeLoginThread() {
    config_ = std::make_unique<LServiceConfig>(Module());
    return std::make_unique<LoginThread>(Module(), *config_, record_);
  }

  // Steers the fake: the path says what to change (an answer, a script, a number of failures), the
  // body says how. The reply is not looked at, so an instruction that did not arrive shows only in
  // a later expectation.
  void FakePost(const AnsiString& what, const WideString& body) {
    LHttpClient http(base_ + what);
    http.Post(body);
  }
  void SetAnswer(const char* path, const WideString& json) { FakePost(AnsiString("/fake/answer") + path, json); }
  // The address is put into the JSON as it stands, without escaping, so it must hold no quotes or
  // backslashes.
  void SetBaseInfo(const AnsiString& busidomain) {
    SetAnswer("/scan/getbaseinfo", u"{\"code\":1,\"list\":{\"busidomain\":\"" + WideString(busidomain) +
                                       u"\",\"sharedomain\":\"http://web.invalid\"}}");
  }
  // Counts since the fake started, earlier tests included. A single number therefore means little:
  // callers take one before the step and compare it with one taken after.
  int32_t RequestCount(const char* path) {
    LHttpClient http(base_ + "/fake/requests" + path);
    LJSON all;
    EXPECT_TRUE(all.Load(http.Get(u"")));
    return all.Size();
  }
  // When the fake received each call of the path so far (ms since it started), in their order.
  std::vector<int64_t> CallTimes(const char* path) {
    LHttpClient http(base_ + "/fake/calls");
    std::vector<int64_t> times;
    std::vector<AnsiString> lines;
    // The call log is one JSON object per line and no JSON as a whole, hence the split. Empty or
    // unreadable lines and calls of other paths are passed over without a failure.
    AnsiString(http.Get(u"").ToUtf8().c_str()).Split(lines, '\n');
    for (const AnsiString& line : lines) {
      LJSON call;
      if (!line.empty() && call.LoadUtf8(line.c_str()) && call.Get("path").GetString() == WideString(path))
        times.push_back(call.Get("t").GetInt64());
    }
    return times;
  }
  // The asserts leave only this helper, not the calling test. After a failure here the caller goes
  // on with its request unfilled, and its own expectations fail as well.
  void LastRequest(const char* path, LJSON& request) {
    LHttpClient http(base_ + "/fake/requests" + path);
    LJSON all;
    ASSERT_TRUE(all.Load(http.Get(u"")));
    ASSERT_GT(all.Size(), 0) << path;
    request = *all.Item(all.Size() - 1);
  }
  // Posting only queues the command; the second call works the queue off on the calling thread.
  // Use it on a thread not started yet, as otherwise two threads would work the same queue.
  void Run(LUploadThread& thread, const WideString& command) {
    LJSON json;
    ASSERT_TRUE(json.Load(command));
    thread.PostCommand(nullptr, json);
    thread.RunPendingCommands();
  }
  // The answers since the last call.
  std::vector<WideString> TakeAnswers() {
    // A started thread may be adding answers, hence the lock. The swap empties the record, so an
    // answer is seen by one caller only; tests also call this just to throw away the answers of
    // their preparations.
    std::lock_guard<std::mutex> guard(record_.lock);
    std::vector<WideString> taken;
    taken.swap(record_.answers);
    return taken;
  }
  // The one answer since the last call.
  void OneAnswer(LJSON& message) {
    // Exactly one: an answer too many fails here just as a missing one does.
    const std::vector<WideString> answers = TakeAnswers();
    ASSERT_EQ(answers.size(), 1u);
    ASSERT_TRUE(message.Load(answers[0]));
  }
  // In these tests 310 is the answer of a login that failed and 309 that of one that succeeded;
  // the text has to match whole.
  void ExpectRefusal(const WideString& text) {
    LJSON message;
    OneAnswer(message);
    EXPECT_EQ(message.Get("command").GetInt(), 310);
    EXPECT_EQ(message.Get("message").GetString(), text);
  }
  // Reads the file anew from disk, so it shows what was saved and not what the running
  // configuration holds. A missing key reads as empty.
  WideString ServerIni(const char16_t* key) {
    LIniFileConfig ini;
    ini.LoadFromFile(Module() + u"/conf/server.ini");
    return ini.ReadString(u"server", key, u"");
  }
  // autoLogin goes into the JSON without quotes, as a boolean, so it has to be "true" or "false".
  static WideString PasswordLogin(const char* autoLogin) {
    return u"{\"command\":110,\"username\":\"13800000000\",\"password\":\"S3cret-pw\",\"auto\":" + WideString(autoLogin) + u"}";
  }
  // Gets an account by way of an ordinary typed login, so the base info must be answering with a
  // usable address at that time. It checks nothing itself and leaves its checkmobile answer set at
  // the fake.
  void LogInAs(LUploadThread& thread, const char16_t* guid) {
    SetAnswer("/scan/checkmobile", u"{\"code\":1,\"list\":{\"userguid\":\"" + WideString(guid) + u"\",\"username\":\"Dr Who\"}}");
    Run(thread, PasswordLogin("false"));
    TakeAnswers();
  }

  AnsiString base_;
  CapturingSink sink_;
  LLogSink* previousSink_ = nullptr;
};

TEST_F(LoginsPeerTest, PasswordLoginFetchesTheWorkAddressAndLogsNoSecrets) {
  auto thread = MakeLoginThread();
  // The slash makes the text differ from the address in server.ini. The expectations on WorkUrl
  // and the saved key can thus hold only if the address came from the base info answer.
  const AnsiString work = base_ + "/";  // another text for the same fake
  SetBaseInfo(work);
  SetAnswer("/scan/checkmobile", u"{\"code\":1,\"list\":{\"userguid\":\"guid-42\",\"username\":\"张医生\"}}");
  Run(*thread, PasswordLogin("false"));

  LJSON message;
  OneAnswer(message);
  EXPECT_EQ(message.Get("command").GetInt(), 309);
  EXPECT_EQ(message.Get("message").GetString(), u"登入成功");
  EXPECT_EQ(message.Get("name").GetString(), u"张医生");
  EXPECT_EQ(message.Get("username").GetString(), u"13800000000");
  EXPECT_EQ(message.Get("DeviceType").GetString(), u"V2.3.20.0");
  LJSON check, base;
  LastRequest("/scan/checkmobile", check);
  // The whole text is compared, so a field added, dropped or moved fails too.
  EXPECT_EQ(check.ToString(),
            u"{\"username\":\"13800000000\",\"password\":\"S3cret-pw\",\"device\":\"UP_DICOM\",\"version\":\"V2.3.20.0\"}");
  // The second request is built from the first one's results: the mobile is the name typed, the
  // userguid the one checkmobile has just answered.
  LastRequest("/scan/getbaseinfo", base);
  EXPECT_EQ(base.Get("mobile").GetString(), u"13800000000");
  EXPECT_EQ(base.Get("userguid").GetString(), u"guid-42");
  EXPECT_EQ(thread->LastAccount().GUID, u"guid-42");
  EXPECT_EQ(thread->DeviceID(), u"UP_DICOM");
  EXPECT_EQ(thread->WorkUrl(), WideString(work));
  EXPECT_EQ(ServerIni(u"DistributionServer"), WideString(work));
  EXPECT_EQ(ServerIni(u"Keep"), u"me") << "other keys stay";

  // The checks in the loop would all pass on an empty log. This flag demands at least one line
  // about the checkmobile request, which proves that the sink was listening.
  bool sawRequest = false;
  for (const WideString& line : sink_.Lines()) {
    EXPECT_EQ(line.find(u"S3cret-pw"), WideString::npos) << line.ToUtf8();
    // The guid is searched for together with the quotes and comma that follow it in the answer's
    // JSON. A line naming the guid alone is allowed; one quoting the answer is not.
    EXPECT_EQ(line.find(u"guid-42\",\""), WideString::npos) << "no deciphered answer: " << line.ToUtf8();
    const size_t x = line.find(u"x=");
    if (x != WideString::npos) { EXPECT_EQ(line.substr(x, 5), u"x=***") << line.ToUtf8(); }
    sawRequest |= line.find(u"Request: ") != WideString::npos && line.find(u"/scan/checkmobile") != WideString::npos;
  }
  EXPECT_TRUE(sawRequest);
}

// A login has two steps, and the account is set between them. When checkmobile is refused or
// unreadable, the old account stays. When only the base info is unusable, 310 is answered as well,
// but the account is already the new one (accountChanges). The work address stays as it was in
// every case.
TEST_F(LoginsPeerTest, RefusedLoginsAnswer310AndKeepThePreviousAccount) {
  struct Case {
    const char* name;
    const char16_t* checkmobile;
    AnsiString busidomain;
    const char16_t* message;
    bool accountChanges;
  };
  const Case cases[] = {
      {"server refuses", u"{\"code\":0,\"info\":\"密码错误\"}", base_, u"密码错误", false},
      {"answer not an object", nullptr, base_, u"网络通信错误！(应答无法识别)", false},
      {"a maintenance page instead of an answer", nullptr, base_, u"网络通信错误！(应答无法识别)", false},
      {"empty work address", u"{\"code\":1,\"list\":{\"userguid\":\"g-new\",\"username\":\"n\"}}", "", u"获取用户信息错误!", true},
      {"work address not a URL", u"{\"code\":1,\"list\":{\"userguid\":\"g-new\",\"username\":\"n\"}}", "file:///etc/passwd",
       u"获取用户信息错误!", true},
      {"work address without host", u"{\"code\":1,\"list\":{\"userguid\":\"g-new\",\"username\":\"n\"}}", "https:///x",
       u"获取用户信息错误!", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto thread = MakeLoginThread();
    LogInAs(*thread, u"g-old");
    ASSERT_EQ(thread->LastAccount().GUID, u"g-old");
    // Taken after the first login, since that one fetches a work address itself. For the same
    // reason the case's base info is set only now, and the good one is put back at the end for the
    // next round.
    const WideString workBefore = thread->WorkUrl();
    SetBaseInfo(c.busidomain);
    // Without a checkmobile text the case's name picks what is sent: a JSON string, which parses
    // but is no object, or raw HTML, which is no JSON at all. Renaming "answer not an object"
    // would therefore change what is tested.
    if (c.checkmobile)
      SetAnswer("/scan/checkmobile", c.checkmobile);
    else if (std::string(c.name) == "answer not an object")
      FakePost("/fake/answer/scan/checkmobile", u"\"not an object\"");
    else
      FakePost("/fake/script/scan/checkmobile", u"{\"raw\":\"<html><body>系统维护中</body></html>\"}");
    Run(*thread, PasswordLogin("false"));
    ExpectRefusal(c.message);
    EXPECT_EQ(thread->LastAccount().GUID, c.accountChanges ? u"g-new" : u"g-old");
    EXPECT_EQ(thread->WorkUrl(), workBefore);
    SetBaseInfo(base_);
  }
}

// A typed login asks once. An automatic one tries again within its try, each attempt after a
// pause that doubles from 10 s up to 5 minutes (time-scaled), as its tries are paced, for at most
// 11 attempts and no longer than 11 attempts 1 s apart took (43 s): the next try takes the pace up.
TEST_F(LoginsPeerTest, AutoLoginTriesAgainAtAGrowingPaceAndOtherwiseOnce) {
  auto thread = MakeLoginThread();
  // More failures than both logins below can use up: 1 typed attempt and at most 11 automatic ones
  // make 12 of 30, so each attempt meets a 503.
  FakePost("/fake/down/scan/checkmobile", u"30");
  int32_t before = RequestCount("/scan/checkmobile");
  Run(*thread, PasswordLogin("false"));
  ExpectRefusal(u"网络通信错误！(服务器应答 HTTP 503)");
  EXPECT_EQ(RequestCount("/scan/checkmobile") - before, 1);
  EXPECT_FALSE(thread->AutoLogin());

  // The fake's call log also holds the typed attempt and those of earlier tests. Their number is
  // cut off the front below, leaving the attempts of the automatic login alone.
  const size_t asked = CallTimes("/scan/checkmobile").size();
  const auto began = std::chrono::steady_clock::now();
  Run(*thread, PasswordLogin("true"));
  const auto took = std::chrono::steady_clock::now() - began;
  ExpectRefusal(u"网络通信错误！(服务器应答 HTTP 503)");
  EXPECT_TRUE(thread->AutoLogin()) << "kept although the login failed";
  std::vector<int64_t> times = CallTimes("/scan/checkmobile");
  times.erase(times.begin(), times.begin() + static_cast<std::ptrdiff_t>(asked));
  ASSERT_GE(times.size(), 3u) << "an automatic login tries again within its try";
  EXPECT_LE(times.size(), 11u);
  // The pause before attempt i + 1 is 10 s doubled i - 1 times: 10 s for i = 1, 20 s for i = 2,
  // 160 s for i = 5; i = 6 would give 320 s and is held at 300 s. These are scaled lengths, and 5
  // ms are allowed for rounding and clocks.
  for (size_t i = 1; i < times.size(); ++i)
    EXPECT_GE(times[i] - times[i - 1], ScaledMs(std::min<int64_t>(10000 << (i - 1), 300000)) - 5)
        << "attempt " << i + 1 << " came before its pause was over";
  // Run returns only when the whole try is over, so this is the time the thread was held. It is
  // measured in real time, with 5 s of slack on the 43 s.
  EXPECT_LT(took, std::chrono::milliseconds(43000 + 5000)) << "the try held the upload thread too long";

  // The last attempt of a try can still succeed (a new session: the pace starts anew).
  auto fresh = MakeLoginThread();
  // One failure fewer than the attempts counted above: had there been 4, the first 3 get a 503 and
  // the fourth gets the account.
  FakePost("/fake/down/scan/checkmobile", WideString(static_cast<int32_t>(times.size() - 1)));
  SetAnswer("/scan/checkmobile", u"{\"code\":1,\"list\":{\"userguid\":\"g-late\",\"username\":\"n\"}}");
  Run(*fresh, PasswordLogin("true"));
  LJSON message;
  OneAnswer(message);
  EXPECT_EQ(message.Get("command").GetInt(), 309);
  // Clears whatever failures are left, so that they do not fall on later requests.
  FakePost("/fake/down/scan/checkmobile", u"0");

  // A work server whose certificate does not verify is refused by name, and only once.
  if (const char* tls = std::getenv("FAKE_TLS_BASE")) {
    thread->SetWorkUrl(WideString(AnsiString(tls)) + u"/");
    // The sink keeps the lines of the whole test, the failed tries above included. Only those from
    // this index on belong to the login with the refused certificate.
    const size_t logged = sink_.Lines().size();
    Run(*thread, PasswordLogin("true"));
    ExpectRefusal(u"网络通信错误！(证书不受信任)");
    int32_t refusals = 0, retries = 0;
    const std::vector<WideString> lines = sink_.Lines();
    for (size_t i = logged; i < lines.size(); ++i) {
      refusals += lines[i].Contains(u"Certificate refused") ? 1 : 0;
      retries += lines[i].Contains(u"Response is Empty") || lines[i].Contains(u"Network Failure") ? 1 : 0;
    }
    EXPECT_EQ(refusals, 1);
    EXPECT_EQ(retries, 0) << "a refused certificate is not tried again";
  }

  // Nothing listens: the connection failure is a failed answer as well.
  thread->SetWorkUrl(u"http://127.0.0.1:1");
  Run(*thread, PasswordLogin("false"));
  ExpectRefusal(u"网络通信错误！(无法连接服务器)");
}

// A clinic login whose answer names no clinic or no doctor is no login: the worklist and the
// registrations could not be asked with it.
TEST_F(LoginsPeerTest, ClinicLoginWithoutClinicOrDoctorIdIsRefusedByName) {
  auto thread = MakeLoginThread();
  // An account to lose: all three answers below come with code 1, so the refusal rests on the
  // missing ids alone, and it has to come before the account is touched.
  LogInAs(*thread, u"g-old");
  for (const char16_t* list : {u"{\"clinicid\":\"cl-9\",\"clinicname\":\"东门诊所\"}", u"{\"doctorid\":\"d7\"}", u"{}"}) {
    SCOPED_TRACE(WideString(list).ToUtf8());
    SetAnswer("/saastool/login", u"{\"code\":1,\"list\":" + WideString(list) + u"}");
    Run(*thread, u"{\"command\":122,\"doctorname\":\"x\",\"dentalid\":\"D-7\",\"password\":\"pw\",\"auto\":false}");
    ExpectRefusal(u"登录应答缺少诊所或医生信息！");
    EXPECT_EQ(thread->LastAccount().GUID, u"g-old");
    EXPECT_FALSE(thread->LastAccount().isSaas);
  }
}

// The running thread: a login waiting long for a work server slower than its time-out (an automatic
// login tries eleven times) and the reload of the list run side by side. The reload answers while
// the login still tries, with an account known and before the first login has set one (it then
// reads the folder without an account, where the objects received meanwhile are kept).
TEST_F(LoginsPeerTest, TheListsReloadWaitsForNoLogin) {
  struct Case {
    const char* name;
    bool known;
    const char* autoLogin;
    std::vector<std::string> order;  // of the reload's last answer and the login's
  } cases[] = {
      {"an account is known", true, "true", {"reload", "login"}},
      {"no account yet", false, "true", {"reload", "login"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TakeAnswers();
    config_ = std::make_unique<LServiceConfig>(Module());
    auto* thread = new LoginThread(Module(), *config_, record_);
    // Must come before Start, as LogInAs works the command queue on this thread. It also sends a
    // checkmobile request of its own, which is why the count is taken after it.
    if (c.known) LogInAs(*thread, u"g-known");
    const int32_t asked = RequestCount("/scan/checkmobile");
    // Answers come after the login's time-out.
    FakePost("/fake/script/scan/checkmobile", u"{\"delay\":5000,\"list\":{\"userguid\":\"g-slow\"}}");
    thread->Start();
    LJSON login, reload;
    ASSERT_TRUE(login.Load(PasswordLogin(c.autoLogin)));
    thread->PostCommand(nullptr, login);
    // The login is under way (its request is at the server) before the reload is asked for.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (RequestCount("/scan/checkmobile") == asked && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_GT(RequestCount("/scan/checkmobile"), asked);
    reload["command"].SetInt(123);
    thread->PostCommand(nullptr, reload);
    std::vector<std::string> order;
    // The long deadline only keeps a hang from lasting forever. The test judges the order of the
    // answers, not their speed.
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (order.size() < 2 && std::chrono::steady_clock::now() < deadline) {
      // Answers are recorded in the order they came, so the order is right even when both arrive
      // within one 20 ms sleep.
      for (const WideString& text : TakeAnswers()) {
        LJSON message;
        ASSERT_TRUE(message.Load(text));
        const int32_t command = message.Get("command").GetInt();
        // Either outcome ends the login, as only its place in the order counts. A reload may send
        // several 3511 messages; the one with Finish set is its end.
        if (command == 309 || command == 310) order.push_back("login");
        if (command == 3511 && message.Get("Finish").GetBool()) order.push_back("reload");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Fetched before Stop: afterwards the test no longer touches the thread, only this event.
    LEventObject finished = thread->FinishedEvent();
    thread->Stop();
    // The thread was built on config_ and record_, and the next round replaces config_, so it has
    // to be finished before the loop goes on.
    finished.Wait(LEventObject::INFINITE);
    SetAnswer("/scan/checkmobile", u"{\"code\":1,\"list\":{}}");
    // Comparing the whole list also catches an answer that never came: the loop then ends at its
    // deadline with fewer than two entries.
    EXPECT_EQ(order, c.order);
  }
}

// An automatic login the work server gives no answer to is not given up: with nobody asking it is
// tried again after a pause, and gets through once the server answers; the uploads wait for its
// account meanwhile. A login the operator typed, or one the server refused, is not tried again.
TEST_F(LoginsPeerTest, AnAutomaticLoginWithoutAnswerIsTriedAgainUntilItGetsThrough) {
  struct Case {
    const char* name;
    const char* autoLogin;
    const char16_t* failing;  // the work server's script while it fails
    bool again;
  } cases[] = {
      {"automatic, no answer", "true", u"{\"status\":503}", true},
      {"typed, no answer", "false", u"{\"status\":503}", false},
      {"automatic, refused", "true", u"{\"code\":0,\"info\":\"密码错误\"}", false},
  };
  // Waits for one kind of answer and drops the others it meets, along with any that follow in the
  // same batch. Successive waits must therefore ask for answers in the order they are expected.
  const auto answered = [this](int32_t wanted, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
      for (const WideString& text : TakeAnswers()) {
        LJSON message;
        if (message.Load(text) && message.Get("command").GetInt() == wanted) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TakeAnswers();
    config_ = std::make_unique<LServiceConfig>(Module());
    auto* thread = new LoginThread(Module(), *config_, record_);
    FakePost("/fake/script/scan/checkmobile", c.failing);
    thread->Start();
    LJSON login;
    ASSERT_TRUE(login.Load(PasswordLogin(c.autoLogin)));
    thread->PostCommand(nullptr, login);
    // The failure is reported in all three cases, also when the login goes on being tried. What
    // tells them apart is FirstLoginUnderWay: uploads wait in each, since no account has been set,
    // but only the unanswered automatic login is still on its way.
    EXPECT_TRUE(answered(310, 60));
    EXPECT_TRUE(thread->UploadsWaitForAccount());
    EXPECT_EQ(thread->FirstLoginUnderWay(), c.again);
    EXPECT_FALSE(thread->LastLoginFailure().empty());
    const int32_t asked = RequestCount("/scan/checkmobile");
    // From here on the server would accept the login. For the cases not tried again, an unchanged
    // request count thus means that nothing was sent, not that it failed once more.
    FakePost("/fake/script/scan/checkmobile", u"{\"list\":{\"userguid\":\"g-back\",\"username\":\"Dr Back\"}}");
    if (c.again) {
      EXPECT_TRUE(answered(309, 60));
      EXPECT_EQ(thread->LastAccount().GUID, u"g-back");
      EXPECT_FALSE(thread->UploadsWaitForAccount());
      EXPECT_TRUE(thread->LastLoginFailure().empty());
    } else {
      // Three times the first pause of an automatic login kept to be tried again (10 s).
      std::this_thread::sleep_for(std::chrono::milliseconds(ScaledMs(30000)));
      EXPECT_EQ(RequestCount("/scan/checkmobile"), asked);
      EXPECT_TRUE(thread->UploadsWaitForAccount());
    }
    LEventObject finished = thread->FinishedEvent();
    thread->Stop();
    finished.Wait(LEventObject::INFINITE);
  }
  SetAnswer("/scan/checkmobile", u"{\"code\":1,\"list\":{}}");
}

TEST_F(LoginsPeerTest, ClinicLoginNeedsNoBaseInfoAndSearchesTheClinic) {
  auto thread = MakeLoginThread();
  SetAnswer("/saastool/login", u"{\"code\":1,\"list\":{\"chainid\":\"ch1\",\"clinicid\":\"cl-9\",\"clinicname\":\"东门诊所\","
                               u"\"doctorid\":\"d7\",\"doctormobile\":\"139\",\"accounttype\":3}}");
  // A clinic login gets its clinic and doctor from its one answer; this count shows that no base
  // info is asked for.
  const int32_t baseInfoBefore = RequestCount("/scan/getbaseinfo");
  Run(*thread, u"{\"command\":122,\"doctorname\":\"李医生\",\"dentalid\":\"D-5\",\"password\":\"pw\",\"auto\":false}");
  LJSON message, login;
  OneAnswer(message);
  EXPECT_EQ(message.ToString(), u"{\"command\":309,\"message\":\"登入成功\",\"saasMode\":true,\"doctorname\":\"李医生\","
                                u"\"clinicname\":\"东门诊所\",\"dentalid\":\"D-5\",\"DeviceType\":\"V2.3.20.0\"}");
  EXPECT_EQ(RequestCount("/scan/getbaseinfo"), baseInfoBefore);
  LastRequest("/saastool/login", login);
  // The login request still carries the general device name. Only once the login has succeeded
  // does the device become SAAS_ plus the dental id, here SAAS_D-5.
  EXPECT_EQ(login.ToString(), u"{\"doctorname\":\"李医生\",\"password\":\"pw\",\"dentalid\":\"D-5\",\"device\":\"UP_DICOM\","
                              u"\"version\":\"V2.3.20.0\"}");
  const LAccountInfo account = thread->LastAccount();
  EXPECT_TRUE(account.isSaas);
  EXPECT_EQ(account.doctorid, u"d7");
  EXPECT_EQ(account.accounttype, 3);
  EXPECT_EQ(account.saaspassword, u"pw");
  EXPECT_EQ(thread->DeviceID(), u"SAAS_D-5");

  SetAnswer("/saastool/worklist", u"{\"code\":1,\"list\":[{\"patientname\":\"王五\",\"birthday\":\"\",\"patientage\":\"30Y\","
                                  u"\"patientsex\":\"M\",\"otherpatientid\":\"p1\",\"patientid\":\"n1\"}]}");
  Run(*thread, u"{\"command\":113,\"Name\":\"王\"}");
  LJSON found, search;
  OneAnswer(found);
  EXPECT_EQ(found.Get("command").GetInt(), 320);
  EXPECT_EQ(found.Get("list").Size(), 1);
  LastRequest("/saastool/worklist", search);
  // The search uses the clinicid from the login's answer (cl-9), not the dental id that was typed
  // (D-5).
  EXPECT_EQ(search.Get("clinicId").GetString(), u"cl-9");

  SetAnswer("/saastool/login", u"{\"code\":0,\"info\":\"诊所号错误\"}");
  Run(*thread, u"{\"command\":122,\"doctorname\":\"x\",\"dentalid\":\"D-6\",\"password\":\"pw\",\"auto\":false}");
  ExpectRefusal(u"诊所号错误");
  // The refused login for D-6 leaves the clinic of the earlier one in place.
  EXPECT_EQ(thread->LastAccount().dentalid, u"D-5");
}

// Adds the QR image to the fake. A scan is begun by command 111, which fetches the image and a
// scan id; Polling then asks after that id until the scan logs in or ends, and either way the id
// is cleared.
class QRLoginPeerTest : public LoginsPeerTest {
 protected:
  void SetUp() override {
    LoginsPeerTest::SetUp();
    // A skip in the base class leaves only its own SetUp. Without this check the code below would
    // go on with no fake to talk to.
    if (IsSkipped()) return;
    const char* png = std::getenv("QR_PNG");
    if (!png) GTEST_SKIP() << "QR_PNG not set (peer_logins.sh makes it)";
    png_ = TempFolder::ReadBytes(png);
    LHttpClient http(base_ + "/fake/file/qr.png");
    LMemoryStream body;
    body.Write(png_.data(), png_.size());
    http.PostStream(u"", &body);
  }
  // The query goes onto the image's address. With "?n=1" the first download is expected to fail
  // and the next one to deliver the image; with an empty query the first one delivers it.
  void ServeQR(const char* query, const char16_t* scanID) {
    SetAnswer("/scan/getwxqr", u"{\"code\":1,\"list\":{\"url\":\"" + WideString(base_) + u"/fake/file/qr.png" + WideString(query) +
                                   u"\",\"scanid\":\"" + WideString(scanID) + u"\"}}");
  }
  // The length is given explicitly, as image data may hold zero bytes.
  std::string Held(LUploadThread& thread) {
    LMemoryStream& stream = thread.QRCodeStream();
    return std::string(reinterpret_cast<const char*>(stream.Memory()), stream.GetSize());
  }
  void ScannerEvent(const WideString& json) { SetAnswer("/scan/scannerevent", json); }

  std::string png_;
};

TEST_F(QRLoginPeerTest, FailedDownloadIsFetchedAgainAndAnUnboundScanEndsTheLogin) {
  auto thread = MakeLoginThread();
  ServeQR("?n=1", u"scan-7");
  Run(*thread, u"{\"command\":111}");
  ExpectRefusal(u"加载二维码错误！");
  // The failed download leaves neither image nor scan id behind, so the next 111 starts over
  // instead of resuming a scan nobody can see.
  EXPECT_EQ(thread->QRCodeStream().GetSize(), 0u);
  EXPECT_EQ(thread->ScanID(), u"");

  Run(*thread, u"{\"command\":111}");
  LJSON ready;
  OneAnswer(ready);
  EXPECT_EQ(ready.ToString(), u"{\"command\":3501}");
  EXPECT_EQ(Held(*thread), png_);
  EXPECT_EQ(thread->ScanID(), u"scan-7");
  if (const char* out = std::getenv("QR_OUT")) TempFolder::WriteBytes(out, Held(*thread));
  LJSON qr;
  LastRequest("/scan/getwxqr", qr);
  EXPECT_EQ(qr.ToString(), u"{\"device\":\"UP_DICOM\",\"version\":\"V2.3.20.0\"}");

  // Nobody has scanned yet: the scan goes on.
  ScannerEvent(u"{\"code\":1,\"list\":{}}");
  thread->Polling();
  EXPECT_TRUE(TakeAnswers().empty());
  LJSON event;
  LastRequest("/scan/scannerevent", event);
  EXPECT_EQ(event.ToString(), u"{\"scanid\":\"scan-7\"}");

  // 112 pauses the polling; 111 resumes the same scan without fetching again.
  Run(*thread, u"{\"command\":112}");
  int32_t events = RequestCount("/scan/scannerevent");
  thread->Polling();
  EXPECT_EQ(RequestCount("/scan/scannerevent"), events);
  const int32_t fetches = RequestCount("/scan/getwxqr");
  Run(*thread, u"{\"command\":111}");
  EXPECT_TRUE(TakeAnswers().empty());
  EXPECT_EQ(RequestCount("/scan/getwxqr"), fetches);
  EXPECT_EQ(thread->ScanID(), u"scan-7");

  // The answer has code 1, so isband 0 alone decides. The operator gets the thread's own text, not
  // the info sent along.
  ScannerEvent(u"{\"code\":1,\"info\":\"unbound\",\"list\":{\"acct\":{\"isband\":0,\"mobile\":\"1\"}}}");
  thread->Polling();
  ExpectRefusal(u"未绑定二维码！");
  EXPECT_EQ(thread->ScanID(), u"");

  // The scan ended: a later 111 fetches a new code, whose scan is polled.
  ServeQR("", u"scan-7b");
  Run(*thread, u"{\"command\":111}");
  OneAnswer(ready);
  EXPECT_EQ(ready.ToString(), u"{\"command\":3501}");
  EXPECT_EQ(RequestCount("/scan/getwxqr"), fetches + 1);
  EXPECT_EQ(thread->ScanID(), u"scan-7b");
}

// A poll round the work server fails (503 on every attempt) ends the scan and says so; the next
// 111 starts a new one instead of sending nothing.
TEST_F(QRLoginPeerTest, AFailedPollRoundIsFollowedByANewCode) {
  auto thread = MakeLoginThread();
  ServeQR("", u"scan-10");
  Run(*thread, u"{\"command\":111}");
  TakeAnswers();
  // The count has to cover every attempt of the round; if one got through, the scan would go on.
  FakePost("/fake/down/scan/scannerevent", u"5");
  thread->Polling();
  LJSON failed;
  OneAnswer(failed);
  EXPECT_EQ(failed.Get("command").GetInt(), 310);
  EXPECT_EQ(thread->ScanID(), u"");

  ServeQR("", u"scan-11");
  const int32_t fetches = RequestCount("/scan/getwxqr");
  Run(*thread, u"{\"command\":111}");
  LJSON ready;
  OneAnswer(ready);
  EXPECT_EQ(ready.ToString(), u"{\"command\":3501}");
  EXPECT_EQ(RequestCount("/scan/getwxqr"), fetches + 1);
  EXPECT_EQ(thread->ScanID(), u"scan-11");
  ScannerEvent(u"{\"code\":1,\"list\":{}}");
  thread->Polling();
  LJSON event;
  LastRequest("/scan/scannerevent", event);
  // The poll must ask for the new scan, not for the one that failed.
  EXPECT_EQ(event.ToString(), u"{\"scanid\":\"scan-11\"}");
}

TEST_F(QRLoginPeerTest, BoundScanLogsInAndRefusedScanEnds) {
  {
    auto thread = MakeLoginThread();
    ServeQR("", u"scan-8");
    Run(*thread, u"{\"command\":111}");
    TakeAnswers();
    // The poll's answer brings the account itself. Base info is then asked for with its mobile and
    // userguid, as after a password login.
    ScannerEvent(u"{\"code\":1,\"list\":{\"acct\":{\"isband\":1,\"mobile\":\"13911112222\",\"userguid\":\"qr-guid\","
                 u"\"username\":\"扫码医生\"}}}");
    thread->Polling();
    LJSON message, base;
    OneAnswer(message);
    EXPECT_EQ(message.ToString(), u"{\"command\":309,\"message\":\"登入成功\",\"name\":\"扫码医生\",\"username\":\"13911112222\","
                                  u"\"DeviceType\":\"V2.3.20.0\"}");
    LastRequest("/scan/getbaseinfo", base);
    EXPECT_EQ(base.Get("mobile").GetString(), u"13911112222");
    EXPECT_EQ(base.Get("userguid").GetString(), u"qr-guid");
    EXPECT_EQ(thread->LastAccount().GUID, u"qr-guid");
    EXPECT_EQ(thread->ScanID(), u"");
  }
  {
    auto thread = MakeLoginThread();
    ServeQR("", u"scan-9");
    Run(*thread, u"{\"command\":111}");
    TakeAnswers();
    // With code 0 the server's own text is passed on, unlike the unbound scan, which gets a fixed
    // one.
    ScannerEvent(u"{\"code\":0,\"info\":\"二维码已过期\"}");
    thread->Polling();
    ExpectRefusal(u"二维码已过期");
    EXPECT_EQ(thread->ScanID(), u"");
  }
}

}  // namespace
