#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "DicomSet/DataSetHandle.h"
#include "SharedFolderListenerFixture.h"
#include "SpecialEntry.h"
#include "Strandel/DicomText.h"
#include "Strandel/IntakeJournal.h"
#include "Strandel/QueueFolder.h"
#include "Strandel/UpQueueData.h"
#include "Strandel/UploadThread.h"
#include "SysUtils/Variant.h"

namespace fs = std::filesystem;

namespace {

using Result = ListenerList::Result;

constexpr char16_t kSecondaryCapture[] = u"1.2.840.10008.5.1.4.1.1.7";
constexpr char16_t kCtImage[] = u"1.2.840.10008.5.1.4.1.1.2";

// A stand-in for the object analysis: the UIDs of the object; refused without a modality, with
// the Study UID left in the record as the real analysis leaves it.
bool ReadUids(LMemoryStream& stream, LJSON& info) {
  if (stream.GetSize() < 132) return false;
  dicom::DataSetHandle set(&stream);
  info["StudyUID"].SetString(DicomText(set, 0x0020000D));
  info["SeriesUID"].SetString(DicomText(set, 0x0020000E));
  info["SopUID"].SetString(DicomText(set, 0x00080018));
  return !DicomText(set, 0x00080060).empty();
}

class SharedFileProcessingTest : public SharedFolderListenerTest {
 protected:
  void SetUp() override {
    SharedFolderListenerTest::SetUp();
    fs::create_directories(temp_.Path("dicom"));
    list_.realProcessing = true;
    list_.analysis = ReadUids;
    list_.dicomFolder = temp_.Wide("dicom") + u"/";
    fs::create_directories(temp_.Path("queue"));
    const WideString queue = temp_.Wide("queue") + u"/";
    SetQueueSources([queue] { return queue; }, {});
  }
  void TearDown() override {
    SetQueueSources({}, {});
    SharedFolderListenerTest::TearDown();
  }
  // The lines of the study's intake journal.
  std::vector<std::string> Journal(const std::string& study) const {
    std::vector<std::string> lines;
    for (const AnsiString& line : ReadIntakeJournal(temp_.Wide("queue/" + study + "_intake.txt"))) lines.push_back(line.c_str());
    return lines;
  }
  // An object in the shared folder; an empty modality makes the stand-in analysis refuse it.
  std::string Object(const std::string& name, const std::string& sop, const std::string& modality = "MR",
                     const WideString& maker = u"Maker", const WideString& sopClass = kCtImage,
                     const std::string& study = "1.2.3") {
    dicom::DataSetHandle set;
    auto text = [&](uint32_t tag, const WideString& value) { set.GetElement(tag)->SetValue(LVariant(value)); };
    text(0x00020002, sopClass);
    text(0x00020010, u"1.2.840.10008.1.2.1");
    text(0x00080016, sopClass);
    text(0x00080018, WideString(sop.c_str()));
    if (!modality.empty()) text(0x00080060, WideString(modality.c_str()));
    text(0x00080070, maker);
    text(0x0020000D, WideString(study.c_str()));
    text(0x0020000E, u"1.2.3.4");
    LMemoryStream stream;
    set.SaveToStream(&stream);
    stream.SetPosition(0);
    stream.SaveToFile(WideString(Shared(name).string().c_str()));
    return TempFolder::ReadBytes(Shared(name));
  }
  WideString Path(const std::string& name) const { return temp_.Wide("shared/" + name); }
  std::vector<std::string> Stored() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(temp_.Path("dicom"))) names.push_back(entry.path().filename());
    return names;
  }
};

TEST_F(SharedFileProcessingTest, AStoredObjectIsAnnouncedWithTheModeOfItsScan) {
  const struct {
    const char* what;
    bool third;
    bool importActive;
    const char* mode;  // the "UploadMode" member, or "" for none
  } cases[] = {
      {"normal", false, false, "\"UploadMode\":2"},
      {"normal while the device import converts", false, true, "\"UploadMode\":4"},
      {"third", true, false, ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    list_.importActive = c.importActive;
    const std::string sop = "1.2.3.4.5." + std::to_string(++n);
    const std::string bytes = Object("in.dcm", sop);
    ASSERT_EQ(list_.Process(Path("in.dcm"), c.third), Result::kStored);
    ASSERT_EQ(list_.posted.size(), static_cast<size_t>(n));
    const std::string& message = list_.posted.back();
    const std::vector<std::string> stored = Stored();
    ASSERT_EQ(stored.size(), static_cast<size_t>(n));
    std::string name;
    for (const std::string& s : stored)
      if (s.rfind(sop + ".", 0) == 0) name = s;
    ASSERT_FALSE(name.empty()) << "named after the SOP Instance UID";
    EXPECT_EQ(TempFolder::ReadBytes(temp_.Path("dicom/" + name)), bytes);
    EXPECT_NE(message.find("\"command\":3510"), std::string::npos) << message;
    EXPECT_NE(message.find("\"file\":\"" + temp_.Path("dicom/" + name).string() + "\""), std::string::npos) << message;
    EXPECT_NE(message.find("\"tempdir\":\"" + temp_.Path("shared").string() + "\""), std::string::npos) << message;
    if (*c.mode)
      EXPECT_NE(message.find(c.mode), std::string::npos) << message;
    else
      EXPECT_EQ(message.find("UploadMode"), std::string::npos) << message;
    EXPECT_TRUE(fs::exists(Shared("in.dcm"))) << "the source is the listener's to delete";
    // Until the study's record names it (the list may hold it back for long), the journal keeps
    // the object for the reload: the source is deleted before that.
    const std::vector<std::string> journal = Journal("1.2.3");
    ASSERT_EQ(journal.size(), static_cast<size_t>(n));
    EXPECT_EQ(journal.back(), message);
  }
}

// The source is the only copy a power loss keeps until the stored copy, the journal line naming it
// and their folders are on the device: they are flushed before it is deleted, and when that fails
// (here a socket stands at the journal's name, which opens with ENXIO) the source stays.
TEST_F(SharedFileProcessingTest, TheSourceIsDeletedOnlyOnceItsCopyAndJournalLineAreFlushed) {
  // The listener's settle time: a file is taken on the first tick after it.
  constexpr int64_t kSettle = 3000;
  for (const bool flushable : {true, false}) {
    SCOPED_TRACE(flushable ? "flushed" : "not flushed");
    const std::string sop = flushable ? "1.2.3.4.5.31" : "1.2.3.4.5.32";
    Object("kept.dcm", sop);
    list_.OnTimer();
    TickAfter(kSettle + 1);
    ASSERT_EQ(list_.posted.size(), flushable ? 1u : 2u);
    const fs::path journal = temp_.Path("queue/1.2.3_intake.txt");
    int unflushable = -1;
    if (!flushable) {
      fs::remove(journal);
      unflushable = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un name{};
      name.sun_family = AF_UNIX;
      const std::string journalPath = journal.string();
      ASSERT_LT(journalPath.size(), sizeof name.sun_path);
      std::copy(journalPath.begin(), journalPath.end(), name.sun_path);
      ASSERT_EQ(::bind(unflushable, reinterpret_cast<sockaddr*>(&name), sizeof name), 0);
    }
    for (int i = 0; i < 13; ++i) TickAfter(kSettle + 1);  // past the deletion delay
    EXPECT_EQ(fs::exists(Shared("kept.dcm")), !flushable);
    if (unflushable >= 0) ::close(unflushable);
  }
}

TEST_F(SharedFileProcessingTest, AnObjectStoredAgainReplacesItsCopyAndThirdModeSaysSo) {
  Object("a.dcm", "1.2.3.4.5.9");
  ASSERT_EQ(list_.Process(Path("a.dcm"), false), Result::kStored);
  EXPECT_EQ(LogCount(u"FileExists:"), 0u);
  ASSERT_EQ(list_.Process(Path("a.dcm"), false), Result::kStored);
  EXPECT_EQ(LogCount(u"FileExists:"), 0u);
  ASSERT_EQ(list_.Process(Path("a.dcm"), true), Result::kStored);
  EXPECT_EQ(LogCount(u"FileExists:"), 1u);
  EXPECT_EQ(Stored().size(), 1u);
}

TEST_F(SharedFileProcessingTest, RefusedObjectsAreNotAnnouncedButAVendorCaptureReportsItsStudy) {
  const struct {
    const char* name;
    const char16_t* maker;
    const char16_t* sopClass;
    bool third;
    Result result;
  } cases[] = {
      {"capture.dcm", u"PointNix ", kSecondaryCapture, false, Result::kPostponed},
      {"capture.DCM", u"POINTNIX", kSecondaryCapture, false, Result::kRefused},
      {"capture", u"POINTNIX", kSecondaryCapture, false, Result::kRefused},
      {"other.dcm", u"Other", kSecondaryCapture, false, Result::kRefused},
      {"ct.dcm", u"POINTNIX", kCtImage, false, Result::kRefused},
      {"third.dcm", u"POINTNIX", kSecondaryCapture, true, Result::kRefused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    list_.posted.clear();
    Object(c.name, "1.2.3.4.5.7", "", c.maker, c.sopClass);
    EXPECT_EQ(list_.Process(Path(c.name), c.third), c.result);
    if (c.result == Result::kPostponed)
      EXPECT_EQ(list_.posted, (std::vector<std::string>{R"({"command":3512,"StudyUID":"1.2.3"})"}));
    else
      EXPECT_TRUE(list_.posted.empty());
  }
  // Bytes that end within the preamble may be the start of an object still being written: they wait
  // (ACopyCutOffBeforeItsEndWaitsForTheWholeObject), and longer junk is refused
  // (JunkFilesAreEachKeptAndSironaRawDataIsPassedOverQuietly).
  TempFolder::WriteBytes(Shared("notes.txt"), "not an object");
  EXPECT_EQ(list_.Process(Path("notes.txt"), false), Result::kUnreadable);
  EXPECT_TRUE(Stored().empty());
}

// What the real analysis does not take is not lost with the listener's deletion: it stays in the
// error folder, a log line says why, and the list gets a refused row of its study. An object that
// never parses (cut off for good, garbage after its preamble) has a row all the same: it names the
// file, its size and why, and whatever of the data set could be read before the break.
TEST_F(SharedFileProcessingTest, AFileTheAnalysisDoesNotTakeIsKeptLoggedAndShownAsRefused) {
  // What becomes of the object's bytes before it is dropped.
  enum class Damage { kNone, kCutInItsLastElement, kCutInItsMetaGroup, kGarbageAfterItsPreamble, kGarbageForItsDataSet };
  const struct {
    const char* name;
    const char* modality;
    Damage damage;
    const char16_t* why;  // in the level 2 log line
    const char16_t* row;  // in the refused row's message
    const char* study;    // the row's study: what the data set yields before its break
    const char* shownModality;
  } cases[] = {
      {"slice.dcm", "CT", Damage::kNone, u"not an axial slice", u"已移至错误目录", "1.2.3.1", "CT"},
      {"nomodality.dcm", "", Damage::kNone, u"Modality=NULL", u"影像数据加载失败", "1.2.3.2", ""},
      {"cut.dcm", "MR", Damage::kCutInItsLastElement, u"unchanged for minutes, is refused",
       u"影像数据加载失败! 文件不完整: cut.dcm", "1.2.3.3", "MR"},
      {"cutmeta.dcm", "MR", Damage::kCutInItsMetaGroup, u"影像数据加载失败!", u"影像数据加载失败! 文件不完整: cutmeta.dcm", "", ""},
      // Its garbage reads as a length past the end: it waits as a cut-off copy does.
      {"garbage.dcm", "MR", Damage::kGarbageAfterItsPreamble, u"影像数据加载失败!",
       u"影像数据加载失败! 文件不完整: garbage.dcm", "", ""},
      {"badbody.dcm", "MR", Damage::kGarbageForItsDataSet, u"影像数据加载失败!",
       u"影像数据加载失败! 数据无法解析: badbody.dcm", "", ""},
  };
  list_.analysis = [this](LMemoryStream& stream, LJSON& info) { return thread_.DicomAnalysis(stream, info); };
  const fs::path errors(thread_.GetErrorDir().ToUtf8());
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    list_.posted.clear();
    fs::remove_all(errors);
    const size_t logged = log_.Records().size();
    ++n;
    std::string bytes = Object(c.name, "1.2.3.4.6." + std::to_string(n), c.modality, u"Maker", kCtImage, "1.2.3." + std::to_string(n));
    switch (c.damage) {
      case Damage::kNone:
        break;
      case Damage::kCutInItsLastElement:
        bytes.resize(bytes.size() - 6);
        break;
      case Damage::kCutInItsMetaGroup:
        bytes.resize(150);
        break;
      case Damage::kGarbageAfterItsPreamble:
        for (bytes.resize(132); bytes.size() < 432;) bytes += "garbage!";
        break;
      case Damage::kGarbageForItsDataSet: {
        // The meta group as written, then an element of a value representation that is none.
        const size_t metaEnd = 144 + (static_cast<uint8_t>(bytes[140]) | static_cast<uint8_t>(bytes[141]) << 8);
        bytes = bytes.substr(0, metaEnd) + std::string("\x08\x00\x18\x00" "ZZ" "\x04\x00" "abcd", 12);
        break;
      }
    }
    TempFolder::WriteBytes(Shared(c.name), bytes);
    list_.OnTimer();
    // One that ends before its data set is refused only once it has waited for its whole copy.
    for (int tick = 0; tick < 120 && list_.posted.empty(); ++tick) TickAfter(3001);
    ASSERT_EQ(list_.posted.size(), 1u) << "only the refused row";
    const std::string& refused = list_.posted.front();
    EXPECT_NE(refused.find("\"command\":3513"), std::string::npos) << refused;
    EXPECT_NE(refused.find("\"StudyUID\":\"" + std::string(c.study) + "\""), std::string::npos) << refused;
    EXPECT_NE(refused.find(WideString(c.row).ToUtf8()), std::string::npos) << refused;
    EXPECT_NE(refused.find("\"Size\":" + std::to_string(bytes.size())), std::string::npos) << refused;
    EXPECT_NE(refused.find("\"Modality\":\"" + std::string(c.shownModality) + "\""), std::string::npos) << refused;
    EXPECT_TRUE(Stored().empty());

    size_t why = 0;
    const std::vector<CapturedLogRecord> records = log_.Records();
    for (size_t i = logged; i < records.size(); ++i) why += records[i].level == 2 && records[i].text.Contains(c.why) ? 1 : 0;
    EXPECT_EQ(why, 1u);

    // The listener deletes the source after its delay; the kept copy is the file as dropped.
    for (int tick = 0; tick < 12 && fs::exists(Shared(c.name)); ++tick) TickAfter(3001);
    EXPECT_FALSE(fs::exists(Shared(c.name)));
    ASSERT_TRUE(fs::is_directory(errors));
    std::vector<std::string> kept;
    for (const auto& entry : fs::directory_iterator(errors)) kept.push_back(TempFolder::ReadBytes(entry.path()));
    EXPECT_EQ(kept, std::vector<std::string>{bytes});

    // The row the list shows for it: one more, failed, with what the message said.
    LJSON message, reply;
    message.LoadUtf8(refused.c_str());
    list_.OnExecute(message, reply);
    ASSERT_EQ(list_.entries.size(), static_cast<size_t>(n)) << "one row for the object";
    const LUpQueueData& row = *list_.entries.back();
    EXPECT_EQ(row.state, LUpQueueData::kFailed);
    EXPECT_TRUE(row.ErrorInfo.Contains(c.row)) << row.ErrorInfo.ToUtf8();
    EXPECT_EQ(row.DataSize, bytes.size());
  }
}

// A device that writes an object in two steps: the copy of the first part ends before its data set
// does, or within the preamble (nothing written yet, as on a full disk). It waits, logged once at
// level 1, without a refused row or an error copy, and the whole copy written over it is stored.
// One that stays cut off is refused once the wait (five minutes) is over.
TEST_F(SharedFileProcessingTest, ACopyCutOffBeforeItsEndWaitsForTheWholeObject) {
  list_.analysis = [this](LMemoryStream& stream, LJSON& info) { return thread_.DicomAnalysis(stream, info); };
  const fs::path errors(thread_.GetErrorDir().ToUtf8());
  const auto refusedRows = [this] {
    size_t n = 0;
    for (const std::string& message : list_.posted) n += message.find("\"command\":3513") != std::string::npos ? 1 : 0;
    return n;
  };
  const auto errorCopies = [&errors] {
    return fs::is_directory(errors) ? static_cast<size_t>(std::distance(fs::directory_iterator(errors), fs::directory_iterator())) : 0u;
  };
  const auto writeBytes = [this](const std::string& name, const std::string& bytes) {
    std::ofstream(Shared(name), std::ios::binary | std::ios::trunc) << bytes;
  };
  // How much of the object the first write leaves: all but its last bytes (parsed once to tell),
  // nothing, or part of its preamble or magic (no parse).
  const struct {
    const char* name;
    size_t cut;  // bytes left out, or kept when keep is set
    bool keep;
    bool parsed;
  } writes[] = {{"tail", 6, false, true}, {"empty", 0, true, false}, {"preamble", 100, true, false},
                {"magic", 130, true, false}};
  int n = 0;
  for (size_t k = 0; k < 2 * std::size(writes); ++k) {
    const auto& first = writes[k / 2];
    const bool completed = k % 2 == 0;
    SCOPED_TRACE(std::string(first.name) + (completed ? ": the rest comes" : ": the rest never comes"));
    list_.posted.clear();
    fs::remove_all(errors);
    const size_t logged = log_.Records().size();
    const std::string name = std::string(first.name) + (completed ? "-two.dcm" : "-cut.dcm");
    const std::string whole = Object(name, "1.2.3.4.8." + std::to_string(++n));
    writeBytes(name, whole.substr(0, first.keep ? first.cut : whole.size() - first.cut));
    list_.OnTimer();
    for (int tick = 0; tick < 20; ++tick) TickAfter(3001);  // a minute
    EXPECT_EQ(refusedRows(), 0u);
    EXPECT_EQ(errorCopies(), 0u);
    EXPECT_TRUE(fs::exists(Shared(name)));
    EXPECT_EQ(LogCount(u"The file cannot be read yet: " + Path(name)), 1u);
    // Its bytes are parsed once (the parser's own record of where it ran out), not on every tick.
    size_t faults = 0, parses = 0;
    const std::vector<CapturedLogRecord> records = log_.Records();
    for (size_t i = logged; i < records.size(); ++i) {
      if (records[i].level < 2) continue;
      ++faults;
      parses += records[i].text.Contains(u"beyond end of buffer") ? 1 : 0;
    }
    EXPECT_EQ(parses, first.parsed ? 1u : 0u);
    EXPECT_EQ(faults, first.parsed ? 1u : 0u);
    if (completed) {
      const size_t stored = Stored().size();
      writeBytes(name, whole);
      for (int tick = 0; tick < 4 && Stored().size() == stored; ++tick) TickAfter(3001);
      EXPECT_EQ(Stored().size(), stored + 1);
    } else {
      for (int tick = 0; tick < 100 && refusedRows() == 0; ++tick) TickAfter(3001);
    }
    for (int tick = 0; tick < 20; ++tick) TickAfter(3001);
    EXPECT_EQ(refusedRows(), completed ? 0u : 1u);
    EXPECT_EQ(errorCopies(), completed ? 0u : 1u);
    EXPECT_EQ(LogCount(u"that ends before its data set, unchanged for minutes, is refused: " + Path(name)), completed ? 0u : 1u);
  }
}

// Two files that are no DICOM at all are each kept in the error folder under a name of their own;
// the raw data object that every SIRONA export holds is passed over with a level-1 record: no row,
// no copy.
TEST_F(SharedFileProcessingTest, JunkFilesAreEachKeptAndSironaRawDataIsPassedOverQuietly) {
  list_.analysis = [this](LMemoryStream& stream, LJSON& info) { return thread_.DicomAnalysis(stream, info); };
  const fs::path errors(thread_.GetErrorDir().ToUtf8());
  fs::remove_all(errors);
  TempFolder::WriteBytes(Shared("junk1.dcm"), std::string(300, 'a'));
  TempFolder::WriteBytes(Shared("junk2"), std::string(400, 'b'));
  Object("raw.dcm", "1.2.3.4.66", "OT", u"Sirona", u"1.2.840.10008.5.1.4.1.1.66");
  list_.OnTimer();
  TickAfter(3001);
  for (int tick = 0; tick < 12 && !fs::is_empty(temp_.Path("shared")); ++tick) TickAfter(3001);
  EXPECT_TRUE(fs::is_empty(temp_.Path("shared")));

  std::multiset<std::string> kept;
  for (const auto& entry : fs::directory_iterator(errors)) kept.insert(TempFolder::ReadBytes(entry.path()));
  EXPECT_EQ(kept, (std::multiset<std::string>{std::string(300, 'a'), std::string(400, 'b')}));
  EXPECT_TRUE(Stored().empty());
  size_t rows = 0;
  for (const std::string& posted : list_.posted) rows += posted.find("\"command\":3513") != std::string::npos;
  EXPECT_EQ(rows, 2u) << "a refused row for each junk file, none for the raw data";
  size_t rawAlarms = 0, rawNotes = 0;
  for (const CapturedLogRecord& r : log_.Records()) {
    if (!r.text.Contains(u"raw data")) continue;
    (r.level >= 2 ? rawAlarms : rawNotes) += 1;
  }
  EXPECT_EQ(rawAlarms, 0u);
  EXPECT_EQ(rawNotes, 1u);
}

// An entry of the shared folder that is not a regular file is not collected, so nothing waits on
// it (a FIFO's open would wait for a writer) and an object dropped beside it is taken.
TEST_F(SharedFileProcessingTest, EntriesThatAreNoFilesAreNotTakenAndDoNotHoldUpARealObject) {
  int n = 0;
  for (const SpecialKind kind : AllSpecialKinds()) {
    SCOPED_TRACE(SpecialKindName(kind));
    SpecialEntry special(Shared("x.dcm").string(), kind);
    ASSERT_TRUE(special.Made());
    const std::string real = "real" + std::to_string(++n) + ".dcm";
    const std::string sop = "1.2.3.4.7." + std::to_string(n);
    Object(real, sop);
    EXPECT_TRUE(EndsWithin(20000, [&] {
      list_.OnTimer();
      TickAfter(3001);
    }));
    EXPECT_FALSE(special.ReaderReleased()) << "the listener waited on the FIFO";
    EXPECT_EQ(list_.Listener().pendingFiles.count(Path("x.dcm")), 0u);
    EXPECT_EQ(list_.Listener().handledFiles.count(Path("x.dcm")), 0u);
    size_t taken = 0;
    for (const std::string& name : Stored()) taken += name.rfind(sop + ".", 0) == 0 ? 1 : 0;
    EXPECT_EQ(taken, 1u) << "the object dropped after it";
  }
}

TEST_F(SharedFileProcessingTest, AnObjectWithoutAUidIsLoggedAndNotStored) {
  Object("nouid.dcm", "");
  EXPECT_EQ(list_.Process(Path("nouid.dcm"), false), Result::kRefused);
  EXPECT_EQ(LogCount(u"UID == NULL:" + Path("nouid.dcm")), 1u);
  EXPECT_TRUE(list_.posted.empty());
  EXPECT_TRUE(Stored().empty());
}

TEST_F(SharedFileProcessingTest, FilesThatCannotBeReadOrStoredSaySo) {
  EXPECT_EQ(list_.Process(Path("missing.dcm"), false), Result::kUnreadable);

  Object("blocked.dcm", "1.2.3.4.5.8");
  list_.dicomFolder = temp_.Wide("no-such-folder/dicom") + u"/";
  EXPECT_EQ(list_.Process(Path("blocked.dcm"), false), Result::kNotStored);
  EXPECT_EQ(LogCount(Path("blocked.dcm")), 1u);
  EXPECT_TRUE(list_.posted.empty());
  EXPECT_TRUE(fs::exists(Shared("blocked.dcm")));
}

TEST_F(SharedFileProcessingTest, WhileForwardingACopyWaitsInTheTransferFolderAndAnOlderOneStays) {
  fs::create_directories(temp_.Path("transfer"));
  list_.forwardingFolder = temp_.Wide("transfer");
  const std::string first = Object("a.dcm", "1.2.3.4.5.10");
  ASSERT_EQ(list_.Process(Path("a.dcm"), false), Result::kStored);
  EXPECT_NE(list_.posted.back().find("\"transferdir\":\"" + temp_.Path("transfer").string() + "\""), std::string::npos);
  const std::string name = Stored().front();
  EXPECT_EQ(TempFolder::ReadBytes(temp_.Path("transfer/" + name)), first);

  Object("a.dcm", "1.2.3.4.5.10", "MR", u"Other maker");
  ASSERT_EQ(list_.Process(Path("a.dcm"), false), Result::kStored);
  EXPECT_EQ(TempFolder::ReadBytes(temp_.Path("transfer/" + name)), first);
  EXPECT_NE(TempFolder::ReadBytes(temp_.Path("dicom/" + name)), first);

  list_.forwardingFolder.clear();
  Object("b.dcm", "1.2.3.4.5.11");
  ASSERT_EQ(list_.Process(Path("b.dcm"), false), Result::kStored);
  EXPECT_EQ(list_.posted.back().find("transferdir"), std::string::npos);
  EXPECT_EQ(std::distance(fs::directory_iterator(temp_.Path("transfer")), fs::directory_iterator()), 1);
}

}  // namespace
