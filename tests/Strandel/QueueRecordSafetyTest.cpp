// Records the queue writes can be rewritten by no outside text, and no record, forged or old,
// makes the queue delete or move a file outside its folders.
#include <filesystem>
#include <fstream>

#include "CapturingLogSink.h"
#include "Strandel/TempFileRemoval.h"
#include "SysUtils/IniFileConfig.h"
#include "UpQueueDataFixture.h"

namespace {

constexpr char16_t kUid[] = u"1.2.826.0.1.3680043.2.1125.7";

class QueueRecordSafetyTest : public UpQueueDataTest {
 protected:
  void SetUp() override {
    UpQueueDataTest::SetUp();
    std::filesystem::create_directories(Queue("dicom"));
    TempFolder::WriteBytes(Victim(), "keep");
  }
  std::filesystem::path Victim() const { return folder_.Path("victim"); }
  WideString VictimWide() const { return folder_.Wide("victim"); }
  std::filesystem::path Temp() const { return Queue(AnsiString(WideString(kUid)) + "_temp.txt"); }
};

TEST_F(QueueRecordSafetyTest, AnInjectedUidAddsNoLineAndForgedLinesDeleteNothingOutside) {
  LUpQueueData job;
  job.StudyInstanceUID = kUid;
  job.Modality = u"CT";
  const AnsiString injected = AnsiString(u"1.2.826.0.1.7\n1|2|0|" + VictimWide() + u"|10\n1.2.826.0.1.8");
  TempFolder::WriteBytes(Queue("dicom/a.dcm"), "a");
  EXPECT_FALSE(job.SaveTemp("1.2.9", injected, true, AnsiString(QueueWide("dicom/a.dcm")), 1));
  EXPECT_FALSE(job.SaveTemp(injected, "1.2.10", true, AnsiString(QueueWide("dicom/a.dcm")), 1));
  EXPECT_TRUE(job.SaveTemp("1.2.9", "1.2.11", true, AnsiString(QueueWide("dicom/a.dcm")), 1));
  EXPECT_EQ(TempFolder::ReadBytes(Temp()), "1.2.11|1.2.9|1|" + std::string(AnsiString(QueueWide("dicom/a.dcm"))) + "|1\r\n");

  // A line such a UID left in the file of an older version: well-formed, so it is read (as a
  // scout series of a CT study it lands in Errors), but its file is not the queue's.
  {
    std::ofstream temp(Temp(), std::ios::binary | std::ios::app);
    temp << "1|2|0|" << Victim().string() << "|10\r\n";
  }
  job.Save();
  ASSERT_EQ(job.Errors, std::vector<WideString>{VictimWide()});
  job.DeleteFiles();
  EXPECT_FALSE(std::filesystem::exists(Queue("dicom/a.dcm")));
  EXPECT_EQ(TempFolder::ReadBytes(Victim()), "keep");
  EXPECT_FALSE(MoveErrorFile(VictimWide()));
  EXPECT_FALSE(DeleteTempFile(folder_.Wide("queue/dicom/../../victim")));
  EXPECT_EQ(TempFolder::ReadBytes(Victim()), "keep");
  EXPECT_FALSE(std::filesystem::exists(Queue("delete.ini"))) << "a refused path is no failure to retry";
}

TEST_F(QueueRecordSafetyTest, AFolderLinkInsideTheQueueLeadsNowhere) {
  std::filesystem::create_directory_symlink(folder_.Root(), Queue("dicom/away"));
  EXPECT_FALSE(DeleteTempFile(QueueWide("dicom/away/victim")));
  EXPECT_FALSE(MoveErrorFile(QueueWide("dicom/away/victim")));
  EXPECT_EQ(TempFolder::ReadBytes(Victim()), "keep");
}

TEST_F(QueueRecordSafetyTest, TheDeleteListReplayDropsPathsOutsideTheQueue) {
  TempFolder::WriteBytes(Queue("dicom/gone.dcm"), "x");
  std::filesystem::create_directories(Queue("held/inner"));  // a folder with content stays
  LIniFileConfig list;
  for (const WideString& path : {VictimWide(), QueueWide("dicom/gone.dcm"), QueueWide("held")})
    list.WriteString(u"delete", path, u"");
  list.WriteString(u"error", VictimWide(), u"");
  list.SaveToFile(QueueWide("delete.ini"));

  ReplayDeleteList(QueueWide("delete.ini"));
  EXPECT_EQ(TempFolder::ReadBytes(Victim()), "keep");
  EXPECT_FALSE(std::filesystem::exists(Queue("dicom/gone.dcm")));
  LIniFileConfig left(QueueWide("delete.ini"));
  LStringList deletes, errors;
  left.ReadSection(u"delete", deletes);
  left.ReadSection(u"error", errors);
  ASSERT_EQ(deletes.Count(), 1u);
  EXPECT_EQ(deletes[0], QueueWide("held"));
  EXPECT_EQ(errors.Count(), 0u);
}

TEST_F(QueueRecordSafetyTest, MalformedTempLinesAreSkippedAndLogged) {
  const std::string good = "1.2.3|1.2.4|1|" + std::string(AnsiString(QueueWide("dicom/a.dcm"))) + "|5\r\n";
  TempFolder::WriteBytes(Temp(), "1.2.3|1.2.4|1|/q/x.dcm\r\n1.2.5|1.2.4|7|/q/y.dcm|1\r\n\r\n" + good +
                                     std::string("1.2.6|1.2.4|1|/q/\0z|1\r\n", 23));
  CapturingLogSink log;
  LUpQueueData job;
  job.StudyInstanceUID = kUid;
  job.LoadTemp();
  EXPECT_EQ(job.Files, std::vector<WideString>{QueueWide("dicom/a.dcm")});
  EXPECT_EQ(job.FileSizes, std::vector<int32_t>{5});
  int malformed = 0;
  for (const auto& record : log.Records()) malformed += record.tag == u"LUpQueueData::LoadTemp";
  EXPECT_EQ(malformed, 3);
}

// Values with line breaks (a patient name "EVIL\r\n[x]") used to move the keys after them into a
// section of their own: the job then had no files.
TEST_F(QueueRecordSafetyTest, LineBreaksInValuesNeverMoveTheRecordsKeys) {
  const WideString hostile[] = {u"EVIL\r\n[x]", u"\r\n[Files]\r\n0=/etc/passwd\r\n", u"a\rb\nc", u"\n[info]\nsize=0"};
  LUpQueueData job;
  job.StudyInstanceUID = kUid;
  job.PatientName = hostile[0];
  job.PatientID = hostile[1];
  job.AccessionNumber = hostile[2];
  job.ErrorInfo = hostile[3];
  job.Files = {QueueWide("dicom/a.dcm"), QueueWide("dicom/b.dcm")};
  job.FileSizes = {1, 2};
  job.FilesUpState = {0, 1};
  job.SopUIDs = {{u"1.1", 0}, {u"1.2", 1}};
  job.Save();
  LUpQueueData back;
  back.LoadDataFromIni(kUid);
  EXPECT_EQ(back.PatientName, hostile[0]);
  EXPECT_EQ(back.PatientID, hostile[1]);
  EXPECT_EQ(back.AccessionNumber, hostile[2]);
  EXPECT_EQ(back.ErrorInfo, hostile[3]);
  EXPECT_EQ(back.Files, job.Files);
  EXPECT_EQ(back.FileSizes, job.FileSizes);
  EXPECT_EQ(back.FilesUpState, job.FilesUpState);
  EXPECT_EQ(back.SopUIDs.size(), 2u);
}

}  // namespace
