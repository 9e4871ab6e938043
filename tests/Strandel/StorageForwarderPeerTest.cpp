// The storage forwarder and the fetch of objects not yet forwarded against real peers: DCMTK's
// storescp as the remote node (read back with dcmdump and gdcminfo), the Python fake of the work
// server and s3rver as the cloud store. peer_storage_forwarder.sh writes the objects with pydicom,
// puts the cloud ones into s3rver under their hashed keys, starts the peers and passes where they
// are; run alone, these tests skip.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "EnvText.h"
#include "CapturingLogSink.h"
#include "OVGeneral/ServiceConfig.h"
#include "Strandel/DicomStorageSCU.h"
#include "Strandel/PanoCheckThread.h"
#include "Strandel/QueueFolder.h"
#include "TempFolder.h"
#include "WebService/HttpClient.h"
#include "WorkFakeFixture.h"

namespace fs = std::filesystem;

namespace {

// Standard output of a command line (the test's own fixed commands and paths).
std::string CommandOutput(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return output;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  ::pclose(pipe);
  return output;
}

bool WaitFor(const std::function<bool()>& done, int seconds = 60) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

LAccountInfo DoctorAccount() {
  LAccountInfo account;
  account.GUID = u"doctor-guid";
  return account;
}

class PeerFetcher : public LPanoCheckThread {
 public:
  PeerFetcher(LServiceConfig& config, const WideString& transfer) : config_(config), transfer_(transfer) {
    StartTracked();
  }

 protected:
  LAccountInfo Account() const override { return DoctorAccount(); }
  WideString TransferFolder() const override { return transfer_; }
  LServiceConfig& WorkConfig() const override { return config_; }

 private:
  LServiceConfig& config_;
  const WideString transfer_;
};

class PeerForwarder : public LDicomStorageSCU {
 public:
  PeerForwarder(LServiceConfig& config, const WideString& transfer, PeerFetcher* fetcher)
      : LDicomStorageSCU(nullptr, Unstarted{}), config_(config), transfer_(transfer), fetcher_(fetcher) {
    StartTracked();
  }

 protected:
  LAccountInfo Account() const override { return DoctorAccount(); }
  WideString TransferFolder() const override { return transfer_; }
  LServiceConfig& WorkConfig() const override { return config_; }
  bool FindPushInfo(const AnsiString& fileName, LPushInfo& info) const override {
    return fetcher_ && fetcher_->FindPushInfo(fileName, info);
  }

 private:
  LServiceConfig& config_;
  const WideString transfer_;
  PeerFetcher* const fetcher_;
};

// One object the script wrote, as its manifest lists it.
struct Source {
  std::string file, study, series, sop;
};

class StorageForwarderPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    work_ = Env("FORWARD_DIR");
    if (work_.empty()) GTEST_SKIP() << "FORWARD_DIR not set (peer_storage_forwarder.sh starts the peers)";
    base_ = AnsiString(Env("FAKE_BASE"));
    fs::create_directories(folder_.Path("module/conf"));
    fs::create_directories(folder_.Path("queue/transfer"));
    const AnsiString s3(Env("S3_ENDPOINT"));
    TempFolder::WriteBytes(folder_.Path("module/conf/server.ini"),
                           "[server]\nMode=OV\nDistributionServer=" + base_ +
                               "\nOSSAccessKey=S3RVER\nOSSAccessSecret=S3RVER\nOSSBucket=stl-test\n"
                               "OSSBucketCT=dicom-test\nOSSDomain=" +
                               s3 + "\nOSSPublic=" + s3 + "\nOSSType=AWSS3\n");
    config_ = std::make_unique<LServiceConfig>(folder_.Wide("module"));
    const WideString queue = folder_.Wide("queue") + u"/";
    SetQueueSources([queue] { return queue; }, {});
    Fake("/fake/reset", "");
    manifest_.LoadFromFile(Wide(work_ + "/src/manifest.json"));
  }
  void TearDown() override {
    if (work_.empty()) return;
    if (forwarder_) forwarder_->Stop();
    if (fetcher_) fetcher_->Stop();
    SetQueueSources({}, {});
  }

  static WideString Wide(const std::string& text) {
    WideString w;
    w.AssignUtf8(text.c_str(), -1);
    if (!w.empty() && w.back() == u'\0') w.pop_back();
    return w;
  }
  WideString Transfer() const { return folder_.Wide("queue/transfer") + u"/"; }
  Source Src(const char* name) {
    LJSON& entry = manifest_.Get(name);
    return {work_ + "/src/" + name + ".dcm", entry.Get("study").GetString().ToUtf8(),
            entry.Get("series").GetString().ToUtf8(), entry.Get("sop").GetString().ToUtf8()};
  }
  // A copy of the source in the transfer folder under the name the intake gives it.
  void Receive(const Source& source, const std::string& subFolder = "") {
    const fs::path target = folder_.Path("queue/transfer") / subFolder / (source.sop + ".12.34.dcm");
    fs::create_directories(target.parent_path());
    fs::copy_file(source.file, target);
  }
  void Fake(const std::string& path, const std::string& body) {
    LHttpClient http(base_ + AnsiString(path));
    http.PostAnsi(AnsiString(body));
  }
  // The requests the fake received on the path, in order.
  std::vector<std::unique_ptr<LJSON>> Requests(const std::string& path) {
    LHttpClient http(base_ + AnsiString("/fake/requests" + path));
    LJSON list;
    list.Load(http.Get(u""));
    std::vector<std::unique_ptr<LJSON>> requests;
    for (LJSON* item = &list.First(); !item->IsEnd(); item = &item->Next()) {
      requests.push_back(std::make_unique<LJSON>());
      *requests.back() = *item;
    }
    return requests;
  }
  size_t Count(const std::string& path) { return Requests(path).size(); }
  void ListNotPushed(const std::string& items) { Fake("/fake/answer/cbct/notpushlist", "{\"code\":1,\"list\":[" + items + "]}"); }
  static std::string Item(const Source& s, const Source* ct = nullptr, const std::string& sop = "") {
    std::string item = "{";
    if (ct) item += "\"ctstudyuid\":\"" + ct->study + "\",\"ctseriesuid\":\"" + ct->series + "\",";
    return item + "\"studyuid\":\"" + s.study + "\",\"seriesuid\":\"" + s.series + "\",\"sopuid\":\"" +
           (sop.empty() ? s.sop : sop) + "\"}";
  }

  PeerFetcher* StartFetcher() { return fetcher_ = new PeerFetcher(*config_, Transfer()); }
  // The web API lists the items once (later lists are empty) for the order type; polling stops
  // once that many marks have come. False when they did not come.
  bool FetchOnce(bool ctOrder, const std::string& items, size_t marks, int seconds = 60) {
    ListNotPushed(items);
    std::atomic<bool>& flag = ctOrder ? fetcher_->FetchCT : fetcher_->Fetch2D;
    flag = true;
    const bool listed = WaitFor([&] { return Count("/cbct/notpushlist") > 0; });
    ListNotPushed("");
    const bool marked = listed && WaitFor([&] { return Count("/cbct/updatepushmark") >= marks; }, seconds);
    flag = false;
    return marked;
  }
  PeerForwarder* StartForwarder(bool ct, bool twoD, const std::string& portVariable = "STORESCP_PORT") {
    forwarder_ = new PeerForwarder(*config_, Transfer(), fetcher_);
    forwarder_->ForwardCT = ct;
    forwarder_->Forward2D = twoD;
    forwarder_->SetParam(u"", u"", u"127.0.0.1", std::atoi(Env(portVariable.c_str()).c_str()));
    return forwarder_;
  }
  bool TransferEmpty() const {
    for (const auto& entry : fs::recursive_directory_iterator(folder_.Path("queue/transfer")))
      if (entry.is_regular_file()) return false;
    return true;
  }
  // storescp names what it stores after the SOP Instance UID.
  std::string Received(const std::string& sop) const {
    for (const auto& entry : fs::directory_iterator(Env("STORESCP_DIR")))
      if (entry.path().filename().string().find(sop + ".dcm") != std::string::npos) return entry.path().string();
    return "";
  }
  void ForgetReceived(const std::string& sop) const {
    const std::string path = Received(sop);
    if (!path.empty()) fs::remove(path);
  }
  // One element's value as dcmdump prints it between its brackets.
  static std::string Dump(const std::string& file, const char* tag) {
    std::string line = CommandOutput("dcmdump -q -M -Un +P " + std::string(tag) + " '" + file + "'");
    const size_t open = line.find('['), close = line.find(']');
    return open == std::string::npos || close == std::string::npos ? line : line.substr(open + 1, close - open - 1);
  }
  std::string work_;
  AnsiString base_;
  TempFolder folder_;
  std::unique_ptr<LServiceConfig> config_;
  LJSON manifest_;
  PeerFetcher* fetcher_ = nullptr;
  PeerForwarder* forwarder_ = nullptr;
};

TEST_F(StorageForwarderPeerTest, ReceivedObjectsReachTheNodeInExplicitLittleEndian) {
  const Source ct = Src("ct"), px = Src("px"), dx = Src("dx");
  for (const Source* s : {&ct, &px, &dx}) ForgetReceived(s->sop);
  Receive(ct);
  Receive(px);
  Receive(dx, "sub/deeper");
  StartForwarder(true, true);
  ASSERT_TRUE(WaitFor([&] { return TransferEmpty(); }));
  for (const Source* s : {&ct, &px, &dx}) {
    const std::string got = Received(s->sop);
    ASSERT_FALSE(got.empty()) << s->file;
    EXPECT_EQ(Dump(got, "0002,0010"), "1.2.840.10008.1.2.1") << got;
    EXPECT_NE(TempFolder::ReadBytes(Env("STORESCP_LOG")).find("Orvanta OV " + fs::path(got).filename().string()),
              std::string::npos)
        << "calling and called AE titles";
  }
  EXPECT_EQ(Dump(Received(ct.sop), "0008,0060"), "CT");
  EXPECT_EQ(Dump(Received(px.sop), "0008,0060"), "PX");
  EXPECT_EQ(Count("/cbct/updatepushmark"), 0u) << "received objects are not reported";
}

TEST_F(StorageForwarderPeerTest, WithCTOffACTFileIsDeletedUnsentAndOthersGoOut) {
  const Source ct = Src("ct"), px = Src("px");
  ForgetReceived(ct.sop);
  ForgetReceived(px.sop);
  Receive(ct);
  Receive(px);
  StartForwarder(false, true);
  ASSERT_TRUE(WaitFor([&] { return TransferEmpty(); }));
  EXPECT_EQ(Received(ct.sop), "");
  EXPECT_NE(Received(px.sop), "");
  EXPECT_FALSE(fs::exists(folder_.Path("queue/error")));
}

// A node where nothing listens keeps the files queued: nothing goes to the error folder, a fetched
// file is not reported while it waits, and the outage is logged once, not per try.
TEST_F(StorageForwarderPeerTest, AStoppedNodeKeepsTheFilesQueuedAndLogsTheOutageOnce) {
  CapturingLogSink log;
  const Source px = Src("px"), pano = Src("pano"), ctStudy = Src("ct");
  Receive(px);
  StartFetcher();
  StartForwarder(true, true, "DOWN_PORT");
  ASSERT_TRUE(FetchOnce(true, Item(pano, &ctStudy), 0));
  const auto outages = [&] {
    int count = 0;
    for (const auto& r : log.Records()) count += r.level == 2 && r.text.find(u"cannot be reached") != WideString::npos;
    return count;
  };
  const auto waiting = [&](const std::string& name) { return fs::exists(folder_.Path("queue/transfer") / name); };
  ASSERT_TRUE(WaitFor([&] { return outages() > 0 && waiting(pano.sop + ".dcm"); }));
  // Further tries come after growing pauses (shortened by the time scale); a few of them pass.
  const auto tries = [&] {
    int count = 0;
    for (const auto& r : log.Records()) count += r.text.find(u"Connect <") != WideString::npos;
    return count;
  };
  ASSERT_TRUE(WaitFor([&] { return tries() >= 3; }));
  EXPECT_EQ(outages(), 1);
  for (const std::string& name : {px.sop + ".12.34.dcm", pano.sop + ".dcm"}) EXPECT_TRUE(waiting(name)) << name;
  EXPECT_FALSE(fs::exists(folder_.Path("queue/error")));
  EXPECT_EQ(Count("/cbct/updatepushmark"), 0u);
}

// A CT order: the panoramic image goes out as CT (even with 2-D forwarding off) and is marked
// pushed with its own UIDs; the missing object is marked "-1" with the CT study's UIDs.
TEST_F(StorageForwarderPeerTest, FetchedObjectsOfACTOrderAreForwardedAsCTAndMarked) {
  const Source pano = Src("pano"), ctStudy = Src("ct");
  ForgetReceived(pano.sop);
  StartFetcher();
  StartForwarder(true, false);
  ASSERT_TRUE(FetchOnce(true, Item(pano, &ctStudy) + "," + Item(pano, &ctStudy, "1.2.826.0.1.3680043.8.498.404"), 2));

  const auto lists = Requests("/cbct/notpushlist");
  EXPECT_EQ(MemberNames(*lists[0]), Names({u"source", u"userguid", u"orderType", u"command"}));
  EXPECT_EQ(lists[0]->Get("orderType").ToString(), u"0") << "a number";
  const auto marks = Requests("/cbct/updatepushmark");
  LJSON* pushed = nullptr;
  LJSON* missing = nullptr;
  for (const auto& mark : marks) (mark->Get("ispushe").GetString() == u"1" ? pushed : missing) = mark.get();
  ASSERT_TRUE(pushed && missing);
  LJSON& p = *pushed;
  EXPECT_EQ(MemberNames(p), Names({u"source", u"userguid", u"studyuid", u"seriesid", u"sopuid", u"ispushe", u"command"}));
  EXPECT_EQ(p.Get("studyuid").GetString(), Wide(pano.study));
  EXPECT_EQ(p.Get("seriesid").GetString(), Wide(pano.series));
  EXPECT_EQ(p.Get("sopuid").GetString(), Wide(pano.sop));
  LJSON& m = *missing;
  EXPECT_EQ(MemberNames(m), Names({u"source", u"userguid", u"studyuid", u"seriesid", u"ispushe", u"command"}));
  EXPECT_EQ(m.Get("ispushe").GetString(), u"-1");
  EXPECT_EQ(m.Get("studyuid").GetString(), Wide(ctStudy.study));
  EXPECT_EQ(m.Get("seriesid").GetString(), Wide(ctStudy.series));

  ASSERT_TRUE(WaitFor([&] { return TransferEmpty(); }));
  const std::string got = Received(pano.sop);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(Dump(got, "0008,0060"), "CT");
  EXPECT_EQ(Dump(got, "0002,0010"), "1.2.840.10008.1.2.1");
}

// A 2-D order: the same panoramic image stays PX; an object without a Series Instance UID gets the
// listed one; a missing one is marked "-1" with its own UIDs.
TEST_F(StorageForwarderPeerTest, FetchedObjectsOfA2DOrderKeepTheirModalityAndGetLostUIDs) {
  const Source pano = Src("pano"), noSeries = Src("noseries");
  ForgetReceived(pano.sop);
  ForgetReceived(noSeries.sop);
  StartFetcher();
  StartForwarder(false, true);
  ASSERT_TRUE(FetchOnce(false, Item(pano) + "," + Item(noSeries) + "," + Item(pano, nullptr, "1.2.826.0.1.3680043.8.498.405"), 3));
  ASSERT_TRUE(WaitFor([&] { return TransferEmpty(); }));

  EXPECT_EQ(Dump(Received(pano.sop), "0008,0060"), "PX");
  ASSERT_NE(Received(noSeries.sop), "");
  EXPECT_EQ(Dump(Received(noSeries.sop), "0020,000e"), noSeries.series);
  bool missingMarked = false;
  for (const auto& mark : Requests("/cbct/updatepushmark")) {
    if (mark->Get("ispushe").GetString() != u"-1") continue;
    missingMarked = true;
    EXPECT_EQ(MemberNames(*mark),
              Names({u"source", u"userguid", u"studyuid", u"seriesid", u"sopuid", u"ispushe", u"command"}));
    EXPECT_EQ(mark->Get("studyuid").GetString(), Wide(pano.study));
    EXPECT_EQ(mark->Get("sopuid").GetString(), u"1.2.826.0.1.3680043.8.498.405");
  }
  EXPECT_TRUE(missingMarked);
}

TEST_F(StorageForwarderPeerTest, AnObjectStillWaitingLocallyIsNotFetchedAgain) {
  CapturingLogSink log;
  const Source pano = Src("pano");
  const fs::path waiting = folder_.Path("queue/transfer") / (pano.sop + ".dcm");
  TempFolder::WriteBytes(waiting, "still waiting");
  ListNotPushed(Item(pano));
  StartFetcher()->Fetch2D = true;
  ASSERT_TRUE(WaitFor([&] { return log.Contains(u"File already exists, skip : " + Transfer() + Wide(pano.sop)); }));
  fetcher_->Fetch2D = false;
  EXPECT_EQ(TempFolder::ReadBytes(waiting), "still waiting");
  EXPECT_EQ(Count("/cbct/updatepushmark"), 0u);
}

// A store that cannot be reached (nothing listens on the port) is no answer that the object is
// missing: nothing is marked "-1" and the item waits for the next round.
TEST_F(StorageForwarderPeerTest, AnUnreachableStoreMarksNothingMissing) {
  CapturingLogSink log;
  TempFolder::WriteBytes(folder_.Path("module/conf/server.ini"),
                         "[server]\nMode=OV\nDistributionServer=" + base_ +
                             "\nOSSAccessKey=S3RVER\nOSSAccessSecret=S3RVER\nOSSBucket=stl-test\n"
                             "OSSBucketCT=dicom-test\nOSSDomain=http://127.0.0.1:1\nOSSPublic=http://127.0.0.1:1\n"
                             "OSSType=AWSS3\n");
  config_ = std::make_unique<LServiceConfig>(folder_.Wide("module"));
  ListNotPushed(Item(Src("pano")));
  StartFetcher()->Fetch2D = true;
  ASSERT_TRUE(WaitFor([&] { return log.Contains(u"The store could not be asked, tried again later: "); }));
  fetcher_->Fetch2D = false;
  EXPECT_EQ(Count("/cbct/updatepushmark"), 0u);
}

// With both flags clear nothing is asked; with 2-D only, one request of order type 1 per period.
TEST_F(StorageForwarderPeerTest, Only2DOrdersArePolledOncePerPeriod) {
  StartFetcher();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(Count("/cbct/notpushlist"), 0u);
  fetcher_->Fetch2D = true;
  ASSERT_TRUE(WaitFor([&] { return Count("/cbct/notpushlist") >= 3; }));
  fetcher_->Fetch2D = false;
  for (const auto& request : Requests("/cbct/notpushlist")) {
    EXPECT_EQ(MemberNames(*request), Names({u"source", u"userguid", u"orderType", u"command"}));
    EXPECT_EQ(request->Get("orderType").ToString(), u"1");
  }
  // The fake's arrival times: a period (scaled) apart.
  std::vector<int64_t> times;
  LHttpClient http(base_ + "/fake/calls");
  std::vector<WideString> lines;
  http.Get(u"").Split(lines, u'\n');
  for (const WideString& line : lines) {
    LJSON call;
    if (call.Load(line) && call.Get("path").GetString() == u"/cbct/notpushlist") times.push_back(call.Get("t").GetInt64());
  }
  ASSERT_GE(times.size(), 3u);
  const int64_t period = LPanoCheckThread::kPeriodMs / std::atoi(Env("STRANDEL_TIME_SCALE").c_str());
  for (size_t i = 1; i < times.size(); ++i) EXPECT_GE(times[i] - times[i - 1], period * 9 / 10) << i;
}

TEST_F(StorageForwarderPeerTest, ALargeObjectFetchedWhileTheForwarderPollsArrivesWhole) {
  const Source big = Src("big");
  ForgetReceived(big.sop);
  StartFetcher();
  StartForwarder(true, true);
  ASSERT_TRUE(FetchOnce(false, Item(big), 1, 240));
  const auto marks = Requests("/cbct/updatepushmark");
  EXPECT_EQ(marks[0]->Get("ispushe").GetString(), u"1");
  const std::string got = Received(big.sop);
  ASSERT_FALSE(got.empty());
  const auto md5 = [](const std::string& file) {
    return CommandOutput("gdcminfo --md5sum '" + file + "' | sed -n 's/^md5sum: *//p'");
  };
  const std::string expected = md5(big.file);
  EXPECT_FALSE(expected.empty());
  EXPECT_EQ(md5(got), expected);
}

}  // namespace
