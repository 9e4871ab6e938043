// What a job's records keep of its study: which objects of a study mixing CT slices with other
// modalities are uploaded, whatever came first, and the patient and modality of a job whose run
// ended between the writes of a Save.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>

#include "CapturingLogSink.h"
#include "FixupObject.h"
#include "Strandel/IntakeJournal.h"
#include "Strandel/ReceivedObject.h"
#include "UpQueueDataFixture.h"

namespace fs = std::filesystem;

namespace {

constexpr char16_t kStudy[] = u"1.2.826.0.1.3680043.2.1125.7";

// One object of the study as its _temp.txt line names it, with the modality its file carries.
struct Object {
  const char* name;
  const char* series;
  bool axial;
  const char* modality;
};

class UpQueueDataStudyContentsTest : public UpQueueDataTest {
 protected:
  std::string Dicom(const std::string& name) const { return (Queue("dicom") / (name + ".dcm")).string(); }
  void WriteObject(const Object& object) {
    fs::create_directories(Queue("dicom"));
    FixupObject file("1.2.840.10008.5.1.4.1.1.7", object.modality, "Maker");
    file.Put(0x0020000E, object.series);
    file.Put(0x00100010, "WANG^WEI");
    file.Put(0x00100040, "F");
    file.set.SaveToFile(AnsiString(Dicom(object.name).c_str()));
  }
  std::string TempLine(const Object& object) const {
    return std::string("sop.") + object.name + "|" + object.series + "|" + (object.axial ? "1" : "0") + "|" +
           Dicom(object.name) + "|100\r\n";
  }
  std::vector<WideString> Paths(const std::vector<const char*>& names) const {
    std::vector<WideString> paths;
    for (const char* name : names) paths.push_back(WideString(Dicom(name).c_str()));
    return paths;
  }
};

}  // namespace

// Only the study's own CT slices that are not axial (scouts beside its axial series) are left out,
// and they are kept in the error folder with a log line; an object of another modality goes with
// the study whether it came before, between or after the CT slices (the study's Modality is its
// first object's).
TEST_F(UpQueueDataStudyContentsTest, OnlyTheStudysOwnScoutsAreLeftOutWhateverCameFirst) {
  struct Case {
    const char* name;
    const char16_t* firstModality;
    std::vector<Object> objects;  // in arrival order
    std::vector<const char*> uploaded;  // in series order
    std::vector<const char*> leftOut;
  };
  const Case cases[] = {
      {"XA after the CT slices", u"CT",
       {{"ct1", "2.2", true, "CT"}, {"ct2", "2.2", true, "CT"}, {"xa", "1.1", false, "XA"}},
       {"xa", "ct1", "ct2"}, {}},
      {"OT between the CT slices", u"CT",
       {{"ct1", "2.2", true, "CT"}, {"ot", "3.3", false, "OT"}, {"ct2", "2.2", true, "CT"}},
       {"ct1", "ct2", "ot"}, {}},
      {"DX and SR before the CT slices", u"DX",
       {{"dx", "1.1", false, "DX"}, {"sr", "1.5", false, "SR"}, {"ct1", "2.2", true, "CT"}},
       {"dx", "sr", "ct1"}, {}},
      {"a scout after a screenshot that came first", u"OT",
       {{"ot", "1.1", false, "OT"}, {"ct1", "2.2", true, "CT"}, {"scout", "3.3", false, "CT"}},
       {"ot", "ct1"}, {"scout"}},
      {"a scout and an XA after the CT slices", u"CT",
       {{"ct1", "2.2", true, "CT"}, {"scout", "0.9", false, "CT"}, {"xa", "4.4", false, "XA"}},
       {"ct1", "xa"}, {"scout"}},
  };
  for (const Case& c : cases) {
    fs::remove_all(Queue());
    fs::create_directories(Queue());
    std::string lines;
    for (const Object& object : c.objects) {
      WriteObject(object);
      lines += TempLine(object);
    }
    TempFolder::WriteBytes(Queue(AnsiString(WideString(kStudy)) + "_temp.txt"), lines);
    CapturingLogSink log;
    LUpQueueData job;
    job.StudyInstanceUID = kStudy;
    job.Modality = c.firstModality;
    job.Save();
    EXPECT_EQ(job.Files, Paths(c.uploaded)) << c.name;
    EXPECT_EQ(job.Errors, Paths(c.leftOut)) << c.name;
    EXPECT_EQ(job.SopUIDs.size(), c.objects.size()) << c.name;
    for (const char* name : c.uploaded) EXPECT_TRUE(fs::exists(Dicom(name))) << c.name << ": " << name;
    for (const char* name : c.leftOut) {
      EXPECT_FALSE(fs::exists(Dicom(name))) << c.name << ": " << name;
      EXPECT_TRUE(fs::exists(Queue("error") / (std::string(name) + ".dcm"))) << c.name << ": " << name;
      EXPECT_TRUE(log.Contains(u"Not uploaded, a CT image that is not an axial slice")) << c.name;
    }
    if (c.leftOut.empty()) { EXPECT_FALSE(log.Contains(u"Not uploaded")) << c.name; }
  }
}

// A run that ended after _data.ini was written and before _State.ini (which alone kept the
// patient and modality) reloads the job with them: from _data.ini, else from the intake journal,
// else from the headers of its files.
TEST_F(UpQueueDataStudyContentsTest, AJobWhoseStateFileWasNotWrittenKeepsItsPatientAndModality) {
  const AnsiString study(WideString(kStudy).c_str());
  struct Case {
    const char* name;
    bool dataFileHasThem;
    bool journal;
  } cases[] = {
      {"the data file", true, false},
      {"the journal", false, true},
      {"the files", false, false},
  };
  for (const Case& c : cases) {
    fs::remove_all(Queue());
    fs::create_directories(Queue());
    WriteObject({"ct1", "2.2", true, "CT"});
    {
      LUpQueueData job;
      job.StudyInstanceUID = kStudy;
      job.state = LUpQueueData::kReceiving;
      if (c.dataFileHasThem) {
        job.PatientName = u"王伟";
        job.PatientSex = u"女";
        job.PatientAge = u"36";
        job.Modality = u"CT";
      }
      job.SaveTemp("2.2", "sop.ct1", true, AnsiString(Dicom("ct1").c_str()), 100);
      job.Save();
    }
    fs::remove(Queue(study + "_State.ini"));
    if (c.journal) {
      LReceivedObject object;
      object.StudyUID = kStudy;
      object.SeriesUID = u"2.2";
      object.SopUID = u"sop.ct1";
      object.Modality = u"CT";
      object.PatientName = u"王伟";
      object.PatientSex = u"女";
      object.PatientAge = u"36";
      object.file = WideString(Dicom("ct1").c_str());
      LJSON line;
      object.ToJSON(line);
      ASSERT_TRUE(JournalReceivedObject(line, kStudy, nullptr)) << c.name;
    }
    LUpQueueData job;
    job.LoadDataFromIni(kStudy);
    job.LoadTemp();
    job.TakeIdentityFromObjects();
    EXPECT_EQ(job.Modality, u"CT") << c.name;
    EXPECT_EQ(job.PatientSex, u"女") << c.name;
    // The file's name is its header's, as the analysis reads it (the data layer shows "^" as a space).
    EXPECT_EQ(job.PatientName, c.dataFileHasThem || c.journal ? WideString(u"王伟") : WideString(u"WANG WEI")) << c.name;
    EXPECT_EQ(job.Files, Paths({"ct1"})) << c.name;
  }
}

// A job whose records say XA (the state file of an earlier version, or one a power loss took back
// while the CT image's record line stayed) is a CT study once its journal names a CT image the job
// lists: named by the CT series, its start registration due again. A CT image the job does not list
// changes nothing.
TEST_F(UpQueueDataStudyContentsTest, AJobWhoseJournalNamesOneOfItsCTImagesIsACTStudy) {
  const AnsiString study(WideString(kStudy).c_str());
  struct Case {
    const char* name;
    bool listed;
    const char16_t* modality;
    const char16_t* series;
    bool start;
  } cases[] = {
      {"a CT image it lists", true, u"CT", u"2.2", false},
      {"a CT image it does not list", false, u"XA", u"1.1", true},
  };
  for (const Case& c : cases) {
    fs::remove_all(Queue());
    fs::create_directories(Queue());
    const Object xa{"xa", "1.1", false, "XA"}, ct{"ct1", "2.2", true, "CT"};
    for (const Object& object : {xa, ct}) WriteObject(object);
    {
      LUpQueueData job;
      job.StudyInstanceUID = kStudy;
      job.state = LUpQueueData::kWaiting;
      job.PatientName = u"王伟";
      job.Modality = u"XA";
      job.SeriesUID = u"1.1";
      job.Start = true;
      job.SaveTemp("1.1", "sop.xa", false, AnsiString(Dicom("xa").c_str()), 100);
      if (c.listed) job.SaveTemp("2.2", "sop.ct1", true, AnsiString(Dicom("ct1").c_str()), 100);
      job.Save();
    }
    for (const Object& object : {xa, ct}) {
      LReceivedObject received;
      received.StudyUID = kStudy;
      received.SeriesUID = WideString(object.series);
      received.SopUID = WideString((std::string("sop.") + object.name).c_str());
      received.Modality = WideString(object.modality);
      received.PatientName = u"王伟";
      received.file = WideString(Dicom(object.name).c_str());
      LJSON line;
      received.ToJSON(line);
      ASSERT_TRUE(JournalReceivedObject(line, kStudy, nullptr)) << c.name;
    }
    LUpQueueData job;
    job.LoadDataFromIni(kStudy);
    job.LoadTemp();
    EXPECT_EQ(job.TakeIdentityFromObjects(), c.listed) << c.name;
    EXPECT_EQ(job.Modality, c.modality) << c.name;
    EXPECT_EQ(job.SeriesUID, c.series) << c.name;
    EXPECT_EQ(job.Start, c.start) << c.name;
  }
}

// An object that joins a job with a name keeps the job's; one without takes the object's.
TEST_F(UpQueueDataStudyContentsTest, TakeIdentityFillsOnlyWhatIsEmpty) {
  LReceivedObject object;
  object.PatientName = u"李四";
  object.Modality = u"CT";
  object.PatientSex = u"男";
  LUpQueueData named;
  named.PatientName = u"张三";
  named.Modality = u"CR";
  EXPECT_FALSE(named.MissesIdentity());
  named.TakeIdentity(object);
  EXPECT_EQ(named.PatientName, u"张三");
  EXPECT_EQ(named.Modality, u"CR");
  EXPECT_EQ(named.PatientSex, u"男");
  LUpQueueData nameless;
  EXPECT_TRUE(nameless.MissesIdentity());
  EXPECT_TRUE(nameless.TakeIdentity(object));
  EXPECT_EQ(nameless.PatientName, u"李四");
  EXPECT_EQ(nameless.Modality, u"CT");
  EXPECT_FALSE(nameless.MissesIdentity());
}

// A file that is gone (set aside, or deleted by hand) tells nothing and is passed over at once:
// the queue's thread reads the headers before a study is registered, and the view's thread when
// a Save sorts out a study's series; neither may wait on a missing file as on one another program
// holds. Hundreds of missing files before the one that tells: a wait of a fraction of a second
// each would hold either thread for minutes.
TEST_F(UpQueueDataStudyContentsTest, FilesThatAreGoneArePassedOverWithoutWaiting) {
  constexpr int kGone = 200;
  const AnsiString study(WideString(kStudy).c_str());
  fs::create_directories(Queue());
  WriteObject({"ct1", "2.2", true, "CT"});
  std::string lines;
  // A series of scouts whose files are all gone, and the axial series whose one readable file comes
  // last.
  for (const char* series : {"2.9", "2.2"})
    for (int i = 0; i < kGone; ++i)
      lines += TempLine({(series + std::string("_gone") + std::to_string(i)).c_str(), series, series[2] == '2', "CT"});
  lines += TempLine({"ct1", "2.2", true, "CT"});
  {
    std::ofstream temp(Queue(study + "_temp.txt"), std::ios::binary);
    temp << lines;
  }
  auto done = std::async(std::launch::async, [this] {
    LUpQueueData job;
    job.StudyInstanceUID = kStudy;
    job.LoadTemp();
    job.TakeIdentityFromObjects();
    return job.Modality + u"|" + job.PatientName + u"|" + WideString(static_cast<int32_t>(job.Files.size()));
  });
  ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready)
      << "the missing files held the thread";
  // No file of the scouts tells their modality (nor the job's, not known yet): they go with the study.
  EXPECT_EQ(done.get(), u"CT|WANG WEI|" + WideString(2 * kGone + 1));
}
