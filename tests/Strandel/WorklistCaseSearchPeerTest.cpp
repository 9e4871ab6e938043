// The worklist case search against the Python fake of the work server, and a second instance of it
// as the mini PACS. peer_worklist_case_search.sh starts both and passes FAKE_BASE and PACS_BASE;
// run alone, these tests skip.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "CapturingLogSink.h"
#include "DicomSet/DIMSESetHandle.h"
#include "DicomSet/ValueRecord.h"
#include "JsonMembers.h"
#include "OVGeneral/ServiceConfig.h"
#include "Strandel/DcmWorklistParameter.h"
#include "Strandel/UploadThread.h"
#include "Strandel/Worklist.h"
#include "SysUtils/DateTime.h"
#include "SysUtils/IniFileConfig.h"
#include "SysUtils/JSON.h"
#include "SysUtils/MemoryStream.h"
#include "SysUtils/SocketParams.h"
#include "SysUtils/Variant.h"
#include "TempFolder.h"
#include "WebService/HttpClient.h"

namespace {

using dicom::kItemTag;
// Both paths double as keys in the fakes: Fake appends them to /fake/answer, /fake/down and
// /fake/script, and Requests appends them to /fake/requests. The clinic list is asked at base_;
// the triage list can be asked at base_ or at pacs_, so a check on it must name the server too.
constexpr char16_t kSaasPath[] = u"/saastool/worklist";
constexpr char16_t kTriagePath[] = u"/third/thirdpatienttriagelist";

// Query keys of a device; values given as texts, (0040,0002) as dates.
struct Keys {
  // The tests fill this struct by position, as in {u"", u"P-77"} for a patient ID alone, so
  // reordering the members would silently move a key to another field. Members left out stay
  // empty.
  const char16_t* patientName = u"";
  const char16_t* patientID = u"";
  const char16_t* accession = u"";
  const char16_t* modality = u"";
  std::vector<LDateTime> dates = {};
};

// Builds the identifier in Explicit VR Little Endian. Elements added without a value, such as
// (0010,0040) and (0020,000D), are present but empty, which in a DICOM query asks for the field to
// be returned without filtering on it.
std::unique_ptr<dicom::DIMSESetHandle> Query(const Keys& keys) {
  auto query = std::make_unique<dicom::DIMSESetHandle>("1.2.840.10008.1.2.1", "");
  query->AddElement(0x00080050)->SetValue(LVariant(keys.accession));
  query->AddElement(0x00100010)->SetValue(LVariant(keys.patientName));
  query->AddElement(0x00100020)->SetValue(LVariant(keys.patientID));
  query->AddElement(0x00100040);
  query->AddElement(0x0020000D);
  // The code sequence is sent with one item holding an empty code value. The grouping test reads
  // the modality codes back from this sequence, one item per code.
  query->AddElement(0x00321064)->AddChild(kItemTag)->AddChild(0x00080100);
  LDicomElement* step = query->AddElement(0x00400100)->AddChild(kItemTag);
  step->AddChild(0x00080060)->SetValue(LVariant(keys.modality));
  step->AddChild(0x00400001);
  LVector<LVariant> dates;
  for (const LDateTime& date : keys.dates) dates.push_back(LVariant(date));
  LDicomElement* start = step->AddChild(0x00400002);
  // All dates go in as the values of one element: one value is a single date, two are the ends of
  // a range. With no dates the element stays in the step without a value.
  if (!dates.empty()) start->SetValues(dates);
  return query;
}

// Returns the element's first value, or an empty text when the element is missing or has no value,
// so a check on an absent field fails by comparison and not by a null pointer. The cursor is set
// to the first value before reading, and trailing blanks are dropped so padding cannot upset the
// comparison.
WideString Text(dicom::DIMSESetHandle& set, uint32_t tag) {
  LDicomElement* element = set.FindElement(tag);
  if (!element || element->GetValueCount() <= 0) return WideString();
  element->First();
  return element->GetValue().ToWideString().TrimRight();
}

// Each test runs LWorklist against two fake servers: base_ is the work server and pacs_ the mini
// PACS. A test prepares answers or failures with Answer and Fake, searches with Find, then checks
// the rows in responses_ and what the fakes recorded, through Requests. The work URL, the account
// and the device parameters are state shared by the whole process, so SetUp puts them in place and
// TearDown undoes them.
class WorklistCaseSearchPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* base = std::getenv("FAKE_BASE");
    const char* pacs = std::getenv("PACS_BASE");
    // The skip returns from SetUp at once, before config_ is created. GoogleTest still calls
    // TearDown after it, which is why TearDown tests config_ first.
    if (!base || !pacs) GTEST_SKIP() << "FAKE_BASE not set (peer_worklist_case_search.sh starts the fakes)";
    base_ = WideString(AnsiString(base));
    pacs_ = WideString(AnsiString(pacs));
    std::filesystem::create_directories(folder_.Path("module/conf"));
    TempFolder::WriteBytes(folder_.Path("module/conf/server.ini"),
                           "[server]\nMode=CBCT\nDistributionServer=" + std::string(base) + "\n");
    config_ = std::make_unique<LServiceConfig>(folder_.Wide("module"));
    config_->Init();
    // Must be read before the next line overwrites it; TearDown puts this value back for tests
    // that run later in the same process.
    savedWorkUrl_ = GetUploadThread().WorkUrl();
    GetUploadThread().SetWorkUrl(base_);
    // The default device fills names, ids and the modality codes of the answers.
    TempFolder::WriteBytes(folder_.Path("DcmConfig.ini"),
                           "[Dicom Worklist\\Equipment]\nName=<Default>\n"
                           "[Dicom Worklist\\<Default>\\Update]\n"
                           "0x00100010=DB_PatientName\n0x00100020=DB_PatientID\n0x0020000D=DB_StudyInstanceUID\n"
                           "0x00321064|0x00080100=DB_ModalityCode\n");
    ini_ = std::make_unique<LIniFileConfig>(folder_.Wide("DcmConfig.ini"));
    // Unloading first drops the parameter sets that an earlier test in this process may have
    // loaded.
    LDcmWorklistParameter::Unload();
    LDcmWorklistParameter::LoadAll(ini_.get());
    // The fakes outlive a single test. Without the reset, earlier requests would be counted in
    // checks such as Size() == 1, and earlier answers or failures would still apply.
    for (const WideString& fake : {base_, pacs_}) Fake(fake, u"/fake/reset", u"");
    Login(true, 1);
  }
  void TearDown() override {
    // A null config_ means SetUp skipped before changing any shared state. Going on would set the
    // work URL to the still empty savedWorkUrl_.
    if (!config_) return;
    LDcmWorklistParameter::Unload();
    GetUploadThread().SetWorkUrl(savedWorkUrl_);
    GetUploadThread().SetLastAccount(LAccountInfo());
    // FindCase hands its rows over as raw pointers in responses_, so the fixture has to delete
    // those still held at the end.
    for (dicom::DIMSESetHandle* response : responses_) delete response;
  }

  // Sets the account directly in the upload thread, without a request to the server. The clinic ID
  // is filled just for a clinic login; "clinic-9" and "user-guid" are the values the tests look
  // for in the recorded requests.
  static void Login(bool clinic, int32_t accountType) {
    LAccountInfo account;
    account.GUID = u"user-guid";
    account.isSaas = clinic;
    account.clinicid = clinic ? u"clinic-9" : u"";
    account.accounttype = accountType;
    GetUploadThread().SetLastAccount(account);
  }
  // Sends a control command to a fake. What the body means depends on the path: a list for
  // /fake/answer, a number of failures for /fake/down, a JSON description for /fake/script, and
  // nothing for /fake/reset.
  static void Fake(const WideString& base, const WideString& path, const WideString& body) {
    LHttpClient http(AnsiString(base + path));
    http.Post(body);
  }
  // The requests a path of a fake received, in order.
  static std::unique_ptr<LJSON> Requests(const WideString& base, const WideString& path) {
    LHttpClient http(AnsiString(base + u"/fake/requests" + path));
    auto requests = std::make_unique<LJSON>();
    // A fatal assertion cannot be used in a function that returns a value. If the load fails, the
    // test is marked as failed and the caller still gets a JSON object to work with.
    EXPECT_TRUE(requests->Load(http.Get(u"")));
    return requests;
  }
  void Answer(const WideString& base, const WideString& path, const WideString& list) {
    // Wraps the list in an envelope with code 1, the form of a successful answer. The refusing
    // source further down uses code 0 with an info text instead.
    Fake(base, u"/fake/answer" + path, u"{\"code\":1,\"list\":" + list + u"}");
  }
  LWorklistOutcome Find(LWorklist& worklist, const Keys& keys) {
    // The query is held in a member, so it stays alive after Find returns and until the next Find
    // replaces it. Rows are added to those already in responses_; a test that searches repeatedly
    // must call ClearResponses or compare with the earlier size.
    query_ = Query(keys);
    LSocketParams peer;
    peer.address = "127.0.0.1";
    // The address and "DEVICE_AE" come back in the log text for an unknown device. The "CT" passed
    // here is not the modality key: the test with empty keys passes it too and expects an empty
    // Modality in the request.
    return worklist.FindCase(query_.get(), responses_, &peer, "DEVICE_AE", "CT", nullptr);
  }
  void ClearResponses() {
    for (dicom::DIMSESetHandle* response : responses_) delete response;
    // Clearing must follow the deletes, otherwise TearDown would delete the same pointers a second
    // time.
    responses_.clear();
  }

  // Declared first and therefore destroyed last, so the folder is still there while the
  // configurations read from it are destroyed.
  TempFolder folder_;
  WideString base_, pacs_, savedWorkUrl_;
  std::unique_ptr<LServiceConfig> config_;
  std::unique_ptr<LIniFileConfig> ini_;
  std::unique_ptr<dicom::DIMSESetHandle> query_;
  LWorklist::Responses responses_;
};

TEST_F(WorklistCaseSearchPeerTest, EmptyKeysAskTodaysClinicWorklistAndGroupItemsByStudy) {
  Answer(base_, kSaasPath,
         u"[{\"StudyUIDFromStudyPart\":\"1.2.3.1\",\"PatientName\":\"Li Lei\",\"PatientID\":\"P1\",\"ModalityCode\":\"PX\"},"
         u"{\"StudyUIDFromStudyPart\":\"1.2.3.1\",\"PatientName\":\"Li Lei\",\"PatientID\":\"P1\",\"ModalityCode\":\"CT\"},"
         u"{\"PatientName\":\"No Study\",\"ModalityCode\":\"DX\"},"
         u"{\"StudyUIDFromStudyPart\":\"1.2.3.2\",\"PatientName\":\"Han Mei\",\"PatientID\":\"P2\",\"ModalityCode\":\"DX\"}]");
  LWorklist worklist(WideString(), config_.get());
  Find(worklist, {});

  auto requests = Requests(base_, kSaasPath);
  ASSERT_EQ(requests->Size(), 1) << requests->ToString().ToUtf8().c_str();
  LJSON& request = *requests->Item(0);
  // The whole list of names is compared, so an extra or missing member fails as well as a renamed
  // one.
  EXPECT_EQ(MemberNames(request), Names({u"clinicId", u"AETitle", u"Modality", u"manufactory", u"AccessionNumber", u"PatientID",
                                         u"PatientName", u"PatientSex", u"PatientAge", u"studyDateTimeBegin", u"studyDateTimeEnd"}));
  EXPECT_EQ(request.Get("clinicId").GetString(), u"clinic-9");
  EXPECT_EQ(request.Get("Modality").GetString(), u"");
  EXPECT_EQ(request.Get("studyDateTimeBegin").GetString(), LDateTime::Today().DateString());
  // With no keys at all the search covers one day, given as today and the day after.
  EXPECT_EQ(request.Get("studyDateTimeEnd").GetString(), LDateTime::Today().AddDays(1).DateString());
  EXPECT_EQ(Requests(base_, kTriagePath)->Size(), 0) << "account type 1 without a mini PACS asks only the clinic";

  ASSERT_EQ(responses_.size(), 2u) << "A, A, (none), B give two rows";
  EXPECT_EQ(Text(*responses_[0], 0x00100020), u"P2") << "the last row comes first";
  EXPECT_EQ(Text(*responses_[1], 0x00100020), u"P1");
  EXPECT_EQ(Text(*responses_[1], 0x0020000D), u"1.2.3.1");
  LDicomElement* codes = responses_[1]->FindElement(0x00321064);
  ASSERT_EQ(codes->GetChildCount(), 2) << "both codes of the first study";
  std::vector<WideString> values;
  for (int32_t i = 0; i < codes->GetChildCount(); ++i) {
    LDicomElement* code = codes->GetChildAt(i)->FindChild(0x00080100);
    code->First();
    values.push_back(code->GetValue().ToWideString().TrimRight());
  }
  EXPECT_EQ(values, Names({u"PX", u"CT"}));
}

TEST_F(WorklistCaseSearchPeerTest, QueryKeysAreCleanedAndDatesTakenFromTheStep) {
  // As a range these two become begin 2024-03-01 and end 2024-03-06, one day past the last date.
  // The first date alone gives begin 2024-03-01 and no end member.
  const LDateTime first(2024, 3, 1, 0, 0, 0), last(2024, 3, 5, 0, 0, 0);
  struct Case {
    const char* what;
    Keys keys;
    const char16_t *name, *id, *modality, *begin, *end;  // null: member absent
  } cases[] = {
      {"wildcards and trailing blanks go", {u"Li*  ", u"*", u"", u"CT"}, u"Li", u"", u"CT,OT", nullptr, nullptr},
      {"a range gives its end plus one day", {u"Li", u"", u"", u"", {first, last}}, u"Li", u"", u"", u"2024-03-01", u"2024-03-06"},
      {"a single date gives only the begin", {u"", u"", u"", u"PX", {first}}, u"", u"", u"PX,OT", u"2024-03-01", nullptr},
      {"an accession number keeps the dates away", {u"", u"", u"A-1", u""}, u"", u"", u"", nullptr, nullptr},
  };
  LWorklist worklist(WideString(), config_.get());
  // One worklist object runs all the cases before anything is checked. The fake keeps requests in
  // order, so request i belongs to case i. The first case has a name but no dates and must send
  // neither date, unlike the query with empty keys, which gets today's.
  for (const Case& c : cases) Find(worklist, c.keys);
  auto requests = Requests(base_, kSaasPath);
  ASSERT_EQ(requests->Size(), static_cast<int32_t>(std::size(cases)));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    LJSON& request = *requests->Item(static_cast<int32_t>(i));
    EXPECT_EQ(request.Get("PatientName").GetString(), cases[i].name);
    EXPECT_EQ(request.Get("PatientID").GetString(), cases[i].id);
    EXPECT_EQ(request.Get("Modality").GetString(), cases[i].modality);
    // Get on a missing member yields a value whose IsEnd is true. That separates an absent date
    // from one sent as empty text, which a comparison with u"" might not.
    EXPECT_EQ(request.Get("studyDateTimeBegin").IsEnd(), cases[i].begin == nullptr);
    if (cases[i].begin) { EXPECT_EQ(request.Get("studyDateTimeBegin").GetString(), cases[i].begin); }
    EXPECT_EQ(request.Get("studyDateTimeEnd").IsEnd(), cases[i].end == nullptr);
    if (cases[i].end) { EXPECT_EQ(request.Get("studyDateTimeEnd").GetString(), cases[i].end); }
  }
}

TEST_F(WorklistCaseSearchPeerTest, PatientIdGoesUnderTheDefaultDevicesFieldNames) {
  TempFolder::WriteBytes(folder_.Path("ids.ini"), "[Dicom Worklist\\Equipment]\nName=<Default>\n"
                                                  "[Dicom Worklist\\<Default>\\Update]\n0x00100020=DB_PatientNo\n");
  LIniFileConfig ini(folder_.Wide("ids.ini"));
  // Replaces the mapping from SetUp, where (0010,0020) is DB_PatientID. With DB_PatientNo the
  // request member must be PatientNo, the field name without its DB_ prefix.
  LDcmWorklistParameter::Unload();
  LDcmWorklistParameter::LoadAll(&ini);
  LWorklist worklist(WideString(), config_.get());
  Find(worklist, {u"", u"P-77"});
  auto requests = Requests(base_, kSaasPath);
  ASSERT_EQ(requests->Size(), 1);
  LJSON& request = *requests->Item(0);
  EXPECT_TRUE(request.Get("PatientID").IsEnd());
  EXPECT_EQ(request.Get("PatientNo").GetString(), u"P-77");
}

TEST_F(WorklistCaseSearchPeerTest, WithoutClinicLoginOnlyTheTriageSourcesAnswer) {
  CapturingLogSink log;
  Login(false, 2);
  // The second item has no study, yet it must become a row; the clinic list drops such items.
  // PatientNo is expected in (0010,0020) and StudyUID in (0020,000D), although the configured
  // fields are DB_PatientID and DB_StudyInstanceUID.
  Answer(pacs_, kTriagePath, u"[{\"PatientNo\":\"T1\",\"StudyUID\":\"9.1\"},{\"PatientNo\":\"T2\"}]");
  LWorklist worklist(pacs_, config_.get());
  Find(worklist, {u"", u"", u"ACC-1"});

  EXPECT_EQ(Requests(base_, kSaasPath)->Size(), 0);
  EXPECT_TRUE(log.Contains(u"第三方对接 Worklist SCP 施工中...."));
  EXPECT_EQ(Requests(base_, kTriagePath)->Size(), 0) << "the work server's triage list is for account type 4";
  auto requests = Requests(pacs_, kTriagePath);
  ASSERT_EQ(requests->Size(), 1);
  LJSON& request = *requests->Item(0);
  // The triage request has no member for the accession number, so ACC-1 does not reach the mini
  // PACS and today's dates are what limits the list.
  EXPECT_EQ(MemberNames(request), Names({u"userGuid", u"Modality", u"PatientID", u"PatientName", u"PatientSex", u"PatientAge",
                                         u"PatientNameEnglish", u"StudyDateTimeBegin", u"StudyDateTimeEnd"}))
      << "an accession number alone still gets today's dates";
  EXPECT_EQ(request.Get("userGuid").GetString(), u"user-guid");
  EXPECT_EQ(request.Get("StudyDateTimeBegin").GetString(), LDateTime::Today().DateString());
  ASSERT_EQ(responses_.size(), 2u) << "every triage item is a row, grouped or not";
  EXPECT_EQ(Text(*responses_[0], 0x00100020), u"T2");
  EXPECT_EQ(Text(*responses_[1], 0x00100020), u"T1");
  EXPECT_EQ(Text(*responses_[1], 0x0020000D), u"9.1");
  bool logged = false;
  // The peer has no parameter set of its own, so the log must name both the default set used in
  // its place and the device that was not recognised.
  for (const auto& record : log.Records())
    logged |= record.tag == u"LWorklist::FindCaseMiniPacs" &&
              record.text == u"Device Configuration:<Default>;Unknown device:127.0.0.1-DEVICE_AE";
  EXPECT_TRUE(logged);
}

TEST_F(WorklistCaseSearchPeerTest, AccountTypeFourAsksTheWorkServersTriageListNotTheMiniPacs) {
  Login(true, 4);
  // The mini PACS address is given on purpose: account type 4 has to turn the triage query to the
  // work server even when a mini PACS is configured.
  LWorklist worklist(pacs_, config_.get());
  Find(worklist, {u"Li"});
  EXPECT_EQ(Requests(base_, kSaasPath)->Size(), 1);
  auto requests = Requests(base_, kTriagePath);
  ASSERT_EQ(requests->Size(), 1);
  EXPECT_EQ(requests->Item(0)->Get("SaasClinicId").GetString(), u"clinic-9");
  EXPECT_EQ(requests->Item(0)->Get("command").GetString(), kTriagePath) << "the plain form names its path";
  EXPECT_EQ(Requests(pacs_, kTriagePath)->Size(), 0);
}

TEST_F(WorklistCaseSearchPeerTest, PostsTryThreeTimesThenLogTheFailure) {
  CapturingLogSink log;
  // Makes the next three requests to this path fail. A fourth attempt would get through, so the
  // false result and the count of three together pin the number of tries.
  Fake(base_, u"/fake/down" + WideString(kTriagePath), u"3");
  LWorklist worklist(WideString(), config_.get());
  LJSON request, response;
  request["SaasClinicId"].SetString(WideString(u"c"));
  EXPECT_FALSE(worklist.PostOVWork(request, response, kTriagePath));
  EXPECT_EQ(Requests(base_, kTriagePath)->Size(), 3);
  std::vector<WideString> lines;
  for (const auto& record : log.Records())
    if (record.tag == u"LWorklist::PostOVWork") lines.push_back(record.text);
  // Three failed tries give two retry lines and one final line: no retry is announced after the
  // last try.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], WideString(kTriagePath) + u", Retry 1");
  EXPECT_EQ(lines[1], WideString(kTriagePath) + u", Retry 2");
  EXPECT_TRUE(lines[2].Contains(WideString(kTriagePath) + u" Failed, " + base_ + u", request: {")) << lines[2].ToUtf8().c_str();

  Fake(pacs_, u"/fake/down" + WideString(kTriagePath), u"1");
  LWorklist pacs(pacs_, config_.get());
  LJSON plain, second;
  plain["userGuid"].SetString(WideString(u"g"));
  EXPECT_TRUE(pacs.PostUrl(plain, second, kTriagePath)) << "the second attempt goes through";
  // PostUrl sends the request as it was given, while the work server's triage request in the test
  // for account type 4 carries its path in "command".
  EXPECT_TRUE(plain.Get("command").IsEnd());
  EXPECT_TRUE(log.Contains(u"url: " + pacs_ + u", Retry 1"));

  LWorklist none(WideString(), config_.get());
  // Without an address there is nowhere to post to, and the call must report failure.
  EXPECT_FALSE(none.PostUrl(plain, second, kTriagePath));
}

}  // namespace

// Without the default device's update entries the answers carry no name, ID or accession: they
// still go, and the log names the setting that is missing.
TEST_F(WorklistCaseSearchPeerTest, AnswersWithoutTheConfiguredFieldsNameTheMissingSetting) {
  const struct {
    const char* what;
    const char* config;
    const char16_t* said;  // null: the answers are filled, nothing to say
  } cases[] = {
      {"no equipment", "[Dicom Worklist\\Other]\nx=1\n", u"[Dicom Worklist\\Equipment] Name does not list <Default>"},
      {"no update entries", "[Dicom Worklist\\Equipment]\nName=<Default>\n", u"[Dicom Worklist\\<Default>\\Update] has no entries"},
      {"configured", "[Dicom Worklist\\Equipment]\nName=<Default>\n[Dicom Worklist\\<Default>\\Update]\n0x00100020=DB_PatientID\n",
       nullptr},
  };
  // Set once for all three cases, as this loop does not reset the fake. The same row comes back
  // each time, so the differences in the log come from the configuration alone.
  Answer(base_, kSaasPath, u"[{\"StudyUIDFromStudyPart\":\"1.2.3.1\",\"PatientName\":\"Li Lei\",\"PatientID\":\"P1\"}]");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder::WriteBytes(folder_.Path("DcmConfig.ini"), c.config);
    ini_ = std::make_unique<LIniFileConfig>(folder_.Wide("DcmConfig.ini"));
    LDcmWorklistParameter::Unload();
    LDcmWorklistParameter::LoadAll(ini_.get());
    // Created anew in each round, so a message from an earlier case cannot satisfy this one.
    CapturingLogSink log;
    LWorklist worklist(WideString(), config_.get());
    // Rows pile up in responses_ over the rounds, hence the check for one more than before and not
    // for a fixed size.
    const size_t before = responses_.size();
    Find(worklist, {});
    ASSERT_EQ(responses_.size(), before + 1) << "the row is answered either way";
    bool said = false;
    for (const CapturedLogRecord& record : log.Records())
      if (record.level == 2 && record.text.Contains(u"carry none of the work server's fields")) {
        said = true;
        if (c.said) { EXPECT_TRUE(record.text.Contains(c.said)) << record.text.ToUtf8(); }
      }
    // Checks both directions: the message must appear when the setting is missing and must stay
    // away when a single field, here the patient ID, is configured.
    EXPECT_EQ(said, c.said != nullptr);
  }
}

namespace {

// What a source does with the next query.
enum class Behaviour { kRows, kEmpty, kDown, kRefusing, kUnreadable, kAbsent };

}  // namespace

// A source that could not be asked is a failure, never an empty worklist: alone it fails the
// device's query (0xC000), beside one that answered it is named while what came is answered.
TEST_F(WorklistCaseSearchPeerTest, FailedSourcesAreNamedAndFailTheQueryWhenNoneAnswered) {
  // The status depends on whether any source answered, not on the number of rows. An empty clinic
  // list beside an unreadable mini PACS gives 0 rows and 0x0000, while the clinic down on its own
  // gives 0 rows and 0xC000.
  const struct {
    const char* what;
    Behaviour clinic, pacs;
    size_t rows;
    uint16_t status;
    std::vector<const char16_t*> named;  // in the host's text
  } cases[] = {
      {"clinic answers an empty list", Behaviour::kEmpty, Behaviour::kAbsent, 0, 0x0000, {}},
      {"clinic down", Behaviour::kDown, Behaviour::kAbsent, 0, 0xC000, {u"获取患者信息失败", u"云端工作列表：服务器应答 HTTP 503"}},
      {"clinic refuses", Behaviour::kRefusing, Behaviour::kAbsent, 0, 0xC000, {u"云端工作列表：诊所账户已停用"}},
      {"clinic unreadable", Behaviour::kUnreadable, Behaviour::kAbsent, 0, 0xC000, {u"云端工作列表：应答无法识别"}},
      {"clinic down, mini PACS answers", Behaviour::kDown, Behaviour::kRows, 1, 0x0000,
       {u"获取患者信息部分失败", u"云端工作列表：服务器应答 HTTP 503"}},
      {"clinic answers, mini PACS down", Behaviour::kRows, Behaviour::kDown, 1, 0x0000, {u"Mini PACS(", u"：无应答"}},
      {"clinic empty, mini PACS unreadable", Behaviour::kEmpty, Behaviour::kUnreadable, 0, 0x0000, {u"Mini PACS("}},
      {"both down", Behaviour::kDown, Behaviour::kDown, 0, 0xC000, {u"云端工作列表：服务器应答 HTTP 503", u"Mini PACS("}},
      {"both answer", Behaviour::kRows, Behaviour::kRows, 2, 0x0000, {}},
  };
  const auto arrange = [&](const WideString& base, const WideString& path, Behaviour behaviour, const WideString& row) {
    switch (behaviour) {
      case Behaviour::kRows: Answer(base, path, u"[" + row + u"]"); break;
      case Behaviour::kEmpty: Answer(base, path, u"[]"); break;
      // Three failures match the three tries counted in the test of the posts; with fewer, a retry
      // could succeed and the source would not count as down.
      case Behaviour::kDown: Fake(base, u"/fake/down" + path, u"3"); break;
      case Behaviour::kRefusing: Fake(base, u"/fake/script" + path, u"{\"code\":0,\"info\":\"诊所账户已停用\"}"); break;
      case Behaviour::kUnreadable: Fake(base, u"/fake/script" + path, u"{\"raw\":\"<html>系统维护中</html>\"}"); break;
      case Behaviour::kAbsent: break;
    }
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Has to come before arrange, since a reset would wipe the behaviour just set; without it,
    // failures left over from the previous case would still apply.
    for (const WideString& fake : {base_, pacs_}) Fake(fake, u"/fake/reset", u"");
    arrange(base_, kSaasPath, c.clinic, u"{\"StudyUIDFromStudyPart\":\"1.2.3.1\",\"PatientID\":\"P1\"}");
    arrange(pacs_, kTriagePath, c.pacs, u"{\"PatientNo\":\"T1\",\"StudyUID\":\"9.1\"}");
    ClearResponses();
    LWorklist worklist(c.pacs == Behaviour::kAbsent ? WideString() : pacs_, config_.get());
    const LWorklistOutcome outcome = Find(worklist, {});
    EXPECT_EQ(responses_.size(), c.rows);
    EXPECT_EQ(outcome.DeviceStatus(), c.status);
    const WideString text = outcome.FailureText();
    // The text is tied to the named sources and not to the status: a query that succeeds in part
    // has status 0x0000 and still says which source failed.
    EXPECT_EQ(text.empty(), c.named.empty()) << text.ToUtf8();
    for (const char16_t* name : c.named) EXPECT_TRUE(text.Contains(name)) << text.ToUtf8();
    if (c.pacs == Behaviour::kDown || c.pacs == Behaviour::kUnreadable) {
      EXPECT_TRUE(text.Contains(u"Mini PACS(" + pacs_ + u")")) << "the mini PACS by its address";
    }
  }
}

// The device waits about 30 s for its answer: a slow web service is given a few seconds, never the
// login's eleven attempts, and a slow mini PACS no more than what is left of 20 s.
TEST_F(WorklistCaseSearchPeerTest, SlowSourcesFailWithinTheBoundEvenWithAutoLogin) {
  // A login with "auto" on that fails still leaves AutoLogin on.
  Fake(base_, u"/fake/down/scan/checkmobile", u"30");
  // Posts the login command and runs the pending commands right here, so its effect on AutoLogin
  // can be checked on the next line. The assertion inside leaves just the lambda, not the test.
  const auto login = [](bool automatic) {
    LJSON command;
    ASSERT_TRUE(command.Load(WideString(u"{\"command\":110,\"username\":\"u\",\"password\":\"p\",\"auto\":") +
                             (automatic ? u"true}" : u"false}")));
    GetUploadThread().PostCommand(nullptr, command);
    GetUploadThread().RunPendingCommands();
  };
  login(true);
  // A precondition of the cases below: with AutoLogin off, the search would never meet the
  // behaviour this test is about.
  ASSERT_TRUE(GetUploadThread().AutoLogin());
  Login(true, 1);

  const struct {
    const char* what;
    int32_t pacsDelayMs;  // 0: answers at once with one row
    size_t rows;
    uint16_t status;
  } cases[] = {
      {"web service slow, mini PACS answers", 0, 1, 0x0000},
      {"both slow", 40000, 0, 0xC000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const WideString& fake : {base_, pacs_}) Fake(fake, u"/fake/reset", u"");
    // AutoLogin logs in again on its own while the login fails: it must keep failing, and the
    // clinic's account stays.
    Fake(base_, u"/fake/down/scan/checkmobile", u"1000");
    Login(true, 1);
    // The answer is held back for 10 s, longer than the search waits for the web service, so the
    // clinic counts as failed although its list would be valid.
    Fake(base_, u"/fake/script" + WideString(kSaasPath), u"{\"delay\":10000,\"list\":[]}");
    if (c.pacsDelayMs)
      Fake(pacs_, u"/fake/script" + WideString(kTriagePath), u"{\"delay\":" + WideString(c.pacsDelayMs) + u",\"list\":[]}");
    else
      Answer(pacs_, kTriagePath, u"[{\"PatientNo\":\"T1\",\"StudyUID\":\"9.1\"}]");
    ClearResponses();
    LWorklist worklist(pacs_, config_.get());
    const auto started = std::chrono::steady_clock::now();
    const LWorklistOutcome outcome = Find(worklist, {});
    const auto took = std::chrono::steady_clock::now() - started;
    // The limit lies between the 20 s the search allows itself and the 30 s of the device, which
    // leaves some room for a slow test machine. Waiting out eleven attempts of 10 s each would
    // take 110 s.
    EXPECT_LT(took, std::chrono::seconds(25)) << "a device with a 30 s time-out still gets its answer";
    EXPECT_EQ(Requests(base_, kSaasPath)->Size(), 1) << "the search does not take the login's retries";
    EXPECT_EQ(responses_.size(), c.rows);
    EXPECT_EQ(outcome.DeviceStatus(), c.status);
    EXPECT_TRUE(outcome.FailureText().Contains(u"云端工作列表")) << outcome.FailureText().ToUtf8();
  }
  // TearDown does not restore AutoLogin, so the test turns it off itself. The reset lifts the long
  // run of login failures, then one failure is set for the login with auto off; the flag must be
  // cleared even though that login fails.
  Fake(base_, u"/fake/reset", u"");
  Fake(base_, u"/fake/down/scan/checkmobile", u"1");
  login(false);
  EXPECT_FALSE(GetUploadThread().AutoLogin());
}
