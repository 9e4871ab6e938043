/*
 * Runs LMonitorDev's three image converters on small vendor exports and checks the DICOM files
 * that land in the shared folder. A test lays out pictures and the vendor's side files under the
 * export folder, starts the monitor with that vendor's text, then calls the converter with a
 * folder and a file name. Expected output names are computed from the same UID parts the
 * converters are to use, so a changed part shows up as a missing file. The results are then read
 * back through pydicom and dcmdump, while refused inputs are checked by return value and, for two
 * vendors, by the single log record they leave.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "CapturingLogSink.h"
#include "ConverterTestSupport.h"
#include "DicomSet/DerivedUid.h"
#include "DxImageFile.h"
#include "MonitorFolders.h"
#include "Strandel/MonitorDev.h"
#include "SysUtils/Paths.h"
#include "TempFolder.h"

namespace {

namespace fs = std::filesystem;
using namespace converter_test;

// The converters' UIDs: readable where every vendor text is a UID component, else derived.
std::string Uid(std::initializer_list<std::string_view> parts) { return derived_uid::JoinedUid(parts); }

// A monitor started on a scratch export and shared folder; vendor files are written by the tests,
// pictures by Pillow, and what the converters wrote is read by pydicom, dcmdump and dcmdjpeg.
class ImageConvertersTest : public ::testing::Test {
 protected:
  // The skip leaves SetUp at once, so neither the folders nor the test body are touched, but
  // TearDown still runs and has to cope with a monitor that was not started here.
  void SetUp() override {
    if (!HavePython() || !HaveDcmtk()) GTEST_SKIP() << "python3 with Pillow/numpy/pydicom and DCMTK are needed";
    PrepareMonitorFolders(folder_);
  }
  // GetInstance hands out one shared monitor, so it is shut down between tests. This runs before
  // folder_ is destroyed, while the folders the monitor was started on still exist.
  void TearDown() override {
    LMonitorDev::Shutdown();
    LMonitorDev::SetLibraryFolder(u"");
  }
  // A refused start is recorded as a failure but does not stop the test: the pointer comes back
  // either way and the conversions that follow run on it.
  LMonitorDev* Started(const char16_t* vendor) {
    LMonitorDev* monitor = LMonitorDev::GetInstance();
    EXPECT_TRUE(monitor->Start(folder_.Wide("export"), folder_.Wide("shared"), vendor, false));
    return monitor;
  }
  // Pictures "relative path:WxH:mode" under the export folder, made in one run.
  void MakePictures(const std::vector<std::string>& specs) {
    std::string arguments = "make";
    // The size and mode travel as part of the last path component, so "P1/11.JPG:800x1000:rgb" is
    // quoted whole and taken apart by the script.
    for (const std::string& spec : specs) arguments += " " + Quote(folder_.Path("export/" + spec).string());
    // parent_path drops that last component with its suffix, so just the folder (export/P1) is
    // made. It has to exist before the script saves into it.
    for (const std::string& spec : specs) fs::create_directories(folder_.Path("export/" + spec).parent_path());
    Python(arguments);
  }
  fs::path Export(const std::string& name) { return folder_.Path("export/" + name); }
  fs::path Shared(const std::string& name) { return folder_.Path("shared/" + name); }
  // Directory iteration has no fixed order, so the names are sorted to make two lists comparable.
  // Subfolders are not entered.
  std::vector<std::string> SharedFiles() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_.Path("shared"))) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // pydicom's view of the shared files, by file name.
  std::map<std::string, std::string> ReadShared() {
    // All files go to one Python run, which prints a JSON line for each. Callers look rows up with
    // [], which adds an empty row for an unknown name, so they check the set or number of files
    // before the lookups.
    std::string arguments = "dicom";
    for (const std::string& name : SharedFiles()) arguments += " " + Quote(Shared(name).string());
    std::map<std::string, std::string> rows;
    for (const std::string& line : Lines(Python(arguments)))
      rows[fs::path(JsonField(line, "file")).filename().string()] = line;
    return rows;
  }
  // dcmdump of the file and dcmdjpeg's decoding of its pixels.
  std::string Dump(const std::string& name) {
    // The decoded copy goes beside the shared folder, not into it, so that SharedFiles does not
    // count it. Its content is not looked at: that dcmdjpeg succeeds shows the JPEG stream can be
    // decoded. The dump is of the file as converted, still compressed, with error output merged in
    // so that a failure message shows up in the report.
    EXPECT_TRUE(Succeeds("dcmdjpeg " + Quote(Shared(name).string()) + " " + Quote(folder_.Path("decoded.dcm").string())));
    return Output("dcmdump " + Quote(Shared(name).string()) + " 2>&1");
  }
  // The file time is where two of the converters get the study date from, so this must come after
  // the picture is made and before it is converted. A failed assertion leaves this helper, not the
  // calling test.
  void Touch(const std::string& name, const std::string& when) {
    ASSERT_TRUE(Succeeds("touch -d " + Quote(when) + " " + Quote(Export(name).string())));
  }

  // GoogleTest builds a new fixture object for each test, so no test sees another's files.
  TempFolder folder_;
};

// Needs no fixture, so it runs even where Python or DCMTK is missing. Length decides: "19800102"
// has eight characters and becomes "1980-01-02", while the inputs of ten, four, one and no
// characters come back as they are.
TEST(VendorBirthDateTest, EightCharactersGainHyphens) {
  const std::pair<const char16_t*, const char16_t*> cases[] = {
      {u"19800102", u"1980-01-02"}, {u"1980-01-02", u"1980-01-02"}, {u"1980", u"1980"}, {u"0", u"0"}, {u"", u""}};
  for (const auto& [in, out] : cases) EXPECT_EQ(VendorBirthDate(in), WideString(out));
}

// The pixel spacing is expected with six decimals, so 0.125 reads back as "0.125000".
const char* kRuler = "<Ruler><Resolution PixelSizeX=\"0.1\" PixelSizeY=\"0.125\"/></Ruler>";

// Five pictures must convert and three must be refused. The ruler file next to a picture gives its
// spacing, and the lists in ImageInfo.xml decide whether it is panoramic or cephalometric.
TEST_F(ImageConvertersTest, PointNixImages) {
  MakePictures({"P1/Pano.Image.jpg:1200x600:grey", "P1/11.JPG:800x1000:rgb", "P1/1.jpg:600x300:grey", "P1/OLDscan.jpg:600x300:grey",
                "P1/late.jpg:600x300:grey", "P1/unlisted.jpg:64x64:grey", "P1/badruler.jpg:64x64:grey", "P2/a.jpg:64x64:grey"});
  // The ruler takes the picture's name with just the last extension replaced: "Pano.Image.jpg"
  // goes with "Pano.Image.cix".
  for (const char* name : {"Pano.Image", "11", "1", "OLDscan", "late", "unlisted"}) WriteFile(Export("P1/" + std::string(name) + ".cix"), kRuler);
  // This picture is missing from the lists too, yet the ruler message is the one expected below:
  // the ruler is checked before the kind.
  WriteFile(Export("P1/badruler.cix"), "<Ruler><Resolution PixelSizeX=\"0.1\" PixelSizeY=\"\"/></Ruler>");
  // The ruler is complete here, so the missing study file is the one reason left for the refusal.
  WriteFile(Export("P2/a.cix"), kRuler);
  // Traced through the lists: "OLDscan.jpg" is in neither but contains "scan.jpg", so it is
  // panoramic. "11.JPG" contains the panoramic "1.jpg", but its exact entry "11.jpg", compared
  // without case, wins in the second list. "late.jpg" stands behind the empty entry of the first
  // list, so it is found in the second. "Pano.Image.jpg" is in both and the first decides.
  WriteFile(Export("P1/ImageInfo.xml"),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
            "<ImageInfo><Patient Name=\"\xE5\xBC\xA0\xE4\xB8\x89\" Birth=\"19800102\" Sex=\"M\" Chart=\"42\"/>"
            "<images><PANO><Image FileName=\"1.jpg\"/><Image FileName=\"Pano.Image.jpg\"/><Image FileName=\"scan.jpg\"/>"
            "<Image FileName=\"\"/><Image FileName=\"late.jpg\"/></PANO>"
            "<CEPH><Image FileName=\"Pano.Image.jpg\"/><Image FileName=\"11.jpg\"/><Image FileName=\"late.jpg\"/></CEPH></images>"
            "</ImageInfo>");
  Touch("P1/Pano.Image.jpg", "2020-07-08 09:10:11");

  CapturingLogSink log;
  LMonitorDev* monitor = Started(u"PointNix");
  // The folder is passed without a trailing separator here and with one in the failures below;
  // both forms have to work.
  for (const char16_t* name : {u"Pano.Image.jpg", u"11.JPG", u"1.jpg", u"OLDscan.jpg", u"late.jpg"}) {
    EXPECT_TRUE(monitor->PointNixJpg2Dcm(folder_.Wide("export/P1"), name));
  }
  // Level 2 is what the refusals below log, so a successful conversion must leave no such record.
  for (const auto& r : log.Records()) EXPECT_NE(r.level, 2) << r.text.ToUtf8();
  const std::pair<const char16_t*, const char16_t*> failures[] = {
      {u"unlisted.jpg", u"不是全景或头侧数据！"}, {u"badruler.jpg", u"标尺信息为空！"}};
  for (const auto& [name, text] : failures) {
    // A sink for each case, so that the count of one below means this call logged a single record.
    CapturingLogSink failed;
    EXPECT_FALSE(monitor->PointNixJpg2Dcm(folder_.Wide("export/P1/"), name));
    ASSERT_EQ(failed.Records().size(), 1u);
    EXPECT_EQ(failed.Records()[0].level, 2);
    EXPECT_EQ(failed.Records()[0].tag, u"LMonitorDev::PointNixJpg2Dcm");
    EXPECT_EQ(failed.Records()[0].text, WideString(text));
  }
  {
    CapturingLogSink failed;  // no study file in the folder
    EXPECT_FALSE(monitor->PointNixJpg2Dcm(folder_.Wide("export/P2"), u"a.jpg"));
    EXPECT_TRUE(failed.Contains(u"不是全景或头侧数据！"));
  }

  // Each image is a study of its own, named after the image file exactly (case and punctuation
  // kept): "1.jpg" and "11.JPG" stay apart although the list entry of one matches the other.
  const auto study = [](const char* file) { return Uid({"1.2.276.0.7230010.3.1.4", "42", file}); };
  // Child "2" of the study UID is the image and child "1" the series; the image UID also names the
  // file.
  const auto sopFile = [&](const char* file) { return derived_uid::ChildUid(study(file), "2") + ".dcm"; };
  std::vector<std::string> files;
  for (const char* file : {"Pano.Image.jpg", "11.JPG", "1.jpg", "OLDscan.jpg", "late.jpg"}) files.push_back(sopFile(file));
  std::sort(files.begin(), files.end());
  // Comparing the whole list also proves that the refused pictures left nothing behind in the
  // shared folder.
  EXPECT_EQ(SharedFiles(), files);
  auto rows = ReadShared();
  // The kind: the panoramic list first; an exact name before a part of one; an empty entry ends
  // its list.
  const std::tuple<const char*, const char*, const char*> kinds[] = {{"Pano.Image.jpg", "pano_image", "PX"},
                                                                     {"11.JPG", "11", "DX"},
                                                                     {"1.jpg", "1", "PX"},
                                                                     {"OLDscan.jpg", "scan", "PX"},
                                                                     {"late.jpg", "late", "DX"}};
  // The accession number comes from the matching list entry, not from the picture: "OLDscan.jpg"
  // gives "scan". It is in lower case, without the extension and with the inner dot as an
  // underscore, so "Pano.Image.jpg" gives "pano_image".
  for (const auto& [file, id, modality] : kinds) {
    SCOPED_TRACE(id);
    const std::string& row = rows[sopFile(file)];
    EXPECT_EQ(JsonField(row, "Modality"), modality);
    EXPECT_EQ(JsonField(row, "AccessionNumber"), id);
    EXPECT_EQ(JsonField(row, "BodyPartExamined"), std::string(modality) == "PX" ? "JAW" : "SKULL");
  }
  const std::string& pano = rows[sopFile("Pano.Image.jpg")];
  // JPEG Baseline, a lossy format, which is why the lossy compression attributes are expected
  // further down.
  EXPECT_EQ(JsonField(pano, "TransferSyntaxUID"), "1.2.840.10008.1.2.4.50");
  EXPECT_EQ(JsonField(pano, "SOPInstanceUID"), derived_uid::ChildUid(study("Pano.Image.jpg"), "2"));
  EXPECT_EQ(JsonField(pano, "SeriesInstanceUID"), derived_uid::ChildUid(study("Pano.Image.jpg"), "1"));
  EXPECT_EQ(JsonField(pano, "StudyInstanceUID"), study("Pano.Image.jpg"));
  EXPECT_EQ(JsonField(pano, "PatientName"), "\xE5\xBC\xA0\xE4\xB8\x89");
  EXPECT_EQ(JsonField(pano, "PatientID"), "42");
  EXPECT_EQ(JsonField(pano, "PatientSex"), "M");
  // Date and time are those set by Touch: 2020-07-08 09:10:11 becomes "20200708" and "091011".
  EXPECT_EQ(JsonField(pano, "StudyDate"), "20200708");
  EXPECT_EQ(JsonField(pano, "StudyTime"), "091011");
  EXPECT_EQ(JsonField(pano, "Rows"), "600");
  EXPECT_EQ(JsonField(pano, "Columns"), "1200");
  EXPECT_EQ(JsonField(pano, "PixelSpacing"), "[\"0.100000\", \"0.125000\"]");
  EXPECT_EQ(JsonField(pano, "ImagerPixelSpacing"), "[\"0.100000\", \"0.125000\"]");
  EXPECT_EQ(JsonField(pano, "LossyImageCompression"), "01");
  EXPECT_EQ(JsonField(pano, "LossyImageCompressionMethod"), "ISO_10918_1");
  // A picture decoded to black would have a mean near zero, so this catches lost pixel data that
  // the tags cannot show.
  EXPECT_GT(std::stod(JsonField(pano, "mean")), 60.0);

  const std::string dump = Dump(sopFile("Pano.Image.jpg"));
  // Each text is searched for as a part of the dump. These attributes are checked in their raw
  // form, such as the GB18030 character set, although the study file was in UTF-8.
  for (const char* line : {"(0002,0012) UI [1.2.276.0.7230010.3.1.4]", "(0002,0013) SH [OFFIS_DCMTK_363]",
                           "(0008,0005) CS [GB18030]", "(0008,0008) CS [ORIGINAL\\PRIMARY]",
                           "(0008,0016) UI =DigitalXRayImageStorageForPresentation", "(0008,0070) LO [PointNix]",
                           "(0010,0030) DA [19800102]", "(0018,1508) CS [PANORAMIC]", "(0028,0004) CS [MONOCHROME2]",
                           "(0028,0100) US 8", "(0028,0101) US 8", "(0028,0102) US 7", "(0028,0103) US 0",
                           "(0028,1050) DS [128]", "(0028,1051) DS [255]", "(7fe0,0010) OB (PixelSequence"}) {
    EXPECT_NE(dump.find(line), std::string::npos) << line << "\n" << dump;
  }

  // A file that cannot be written is a failure, not a conversion.
  fs::remove_all(folder_.Path("shared"));
  CapturingLogSink unwritten;
  // The same picture converted above, so the removed shared folder is the one difference. This has
  // to stay the last step, as the checks before it need that folder.
  EXPECT_FALSE(monitor->PointNixJpg2Dcm(folder_.Wide("export/P1"), u"1.jpg"));
  ASSERT_EQ(unwritten.Records().size(), 1u);
  EXPECT_EQ(unwritten.Records()[0].level, 2);
  EXPECT_EQ(unwritten.Records()[0].tag, u"LMonitorDev::PointNixJpg2Dcm");
}

// The name of the picture's folder decides the kind here, and the study file is looked for one
// level above it. There is no ruler, so no spacing is expected.
TEST_F(ImageConvertersTest, GenorayImages) {
  // The folder with both words in its name, "PANORAMA_CEPHALO", must come out as cephalometric.
  // The one in lower case is refused, so the case of the folder name matters.
  MakePictures({"S1/PANORAMA/a.jpg:1200x600:grey", "S1/PANORAMA/b.jpg:1200x600:grey", "S1/PANORAMA_CEPHALO/c.jpg:900x1000:rgb",
                "S1/panorama/d.jpg:64x64:grey", "S1/Other/pano.jpg:64x64:grey", "S2/CEPHALO/e.jpg:900x1000:grey",
                "S3/PANORAMA/f.jpg:64x64:grey", "S4/PANORAMA/g.jpg:64x64:grey", "S5/PANORAMA/h.jpg:64x64:grey"});
  // The study file in UTF-16 LE (with its mark) and in GB18030.
  const std::u16string wide = u"\uFEFF[DB_STUDY_INFO]\r\nSTUDY_INFO_FIRST_NAME=李四\r\nIDX_STUDY=77\r\nSTUDY_INFO_ID=P9\r\n"
                              u"STUDY_INFO_BIRTHDAY=19900203\r\nSTUDY_INFO_SEX=F\r\n";
  // The length is given in bytes, two for each UTF-16 unit. Without it the string would end at the
  // first zero byte, which is the high half of an ASCII character.
  WriteFile(Export("S1/DbStudyInfo.inf"), std::string(reinterpret_cast<const char*>(wide.data()), wide.size() * 2));
  const AnsiString narrow(WideString(u"[DB_STUDY_INFO]\r\nSTUDY_INFO_FIRST_NAME=王五\r\nIDX_STUDY=8\r\n"));
  WriteFile(Export("S2/DbStudyInfo.inf"), std::string(narrow.c_str()));
  // An empty name is refused, whereas the name "0" in the next file is accepted. That file has no
  // study index, id or birthday either, and each of these then reads as "0".
  WriteFile(Export("S4/DbStudyInfo.inf"), "[DB_STUDY_INFO]\r\nSTUDY_INFO_FIRST_NAME=\r\nIDX_STUDY=3\r\n");
  WriteFile(Export("S5/DbStudyInfo.inf"), "[DB_STUDY_INFO]\r\nSTUDY_INFO_FIRST_NAME=0\r\n");
  for (const char* name : {"S1/PANORAMA/a.jpg", "S1/PANORAMA/b.jpg", "S1/PANORAMA_CEPHALO/c.jpg", "S2/CEPHALO/e.jpg", "S5/PANORAMA/h.jpg"})
    Touch(name, "2021-03-04 05:06:07");

  CapturingLogSink log;
  LMonitorDev* monitor = Started(u"GENORAY CO.LTD");
  EXPECT_TRUE(monitor->GENORAYJpg2Dcm(folder_.Wide("export/S1/PANORAMA"), u"a.jpg"));
  EXPECT_TRUE(monitor->GENORAYJpg2Dcm(folder_.Wide("export/S1/PANORAMA/"), u"b.jpg"));
  EXPECT_TRUE(monitor->GENORAYJpg2Dcm(folder_.Wide("export/S1/PANORAMA_CEPHALO/"), u"c.jpg"));
  EXPECT_TRUE(monitor->GENORAYJpg2Dcm(folder_.Wide("export/S2/CEPHALO"), u"e.jpg"));
  EXPECT_TRUE(monitor->GENORAYJpg2Dcm(folder_.Wide("export/S5/PANORAMA"), u"h.jpg"));
  for (const auto& r : log.Records()) EXPECT_NE(r.level, 2) << r.text.ToUtf8();
  // The first two have a valid study file, so their folder name alone causes the refusal. A
  // missing study file is reported as an empty patient name, the same as a file that has the key
  // without a value.
  const std::pair<const char*, const char16_t*> failures[] = {
      {"S1/panorama", u"不是全景或头侧数据！"}, {"S1/Other", u"不是全景或头侧数据！"},
      {"S3/PANORAMA", u"患者名字为空！"},  // no study file
      {"S4/PANORAMA", u"患者名字为空！"}};
  // Runs parallel to the failures above: the picture at an index belongs to the folder at that
  // index.
  const char16_t* files[] = {u"d.jpg", u"pano.jpg", u"f.jpg", u"g.jpg"};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(failures[i].first);
    CapturingLogSink failed;
    EXPECT_FALSE(monitor->GENORAYJpg2Dcm(folder_.Wide("export/" + std::string(failures[i].first)), files[i]));
    ASSERT_EQ(failed.Records().size(), 1u);
    EXPECT_EQ(failed.Records()[0].tag, u"LMonitorDev::GENORAYJpg2Dcm");
    EXPECT_EQ(failed.Records()[0].text, WideString(failures[i].second));
  }

  // The vendor root has a leading-zero component: the UIDs are derived, the file name kept exactly.
  const auto study = [](const std::string& index) {
    // The middle part is the picture's file time as set by Touch, the last one the study index.
    // The three pictures of S1 share both, so they belong to one study.
    return Uid({"1.2.410.200045.1.000084135191129100", "20210304050607", index});
  };
  // As the study is shared, the file name in the series and image UIDs is what keeps "a.jpg" and
  // "b.jpg" apart.
  const auto image = [&](const std::string& index, const char* kind, const std::string& file) {
    return Uid({study(index), kind, file});
  };
  const std::map<std::string, std::pair<std::string, std::string>> expected = {
      {"a.jpg", {"77", "PX"}}, {"b.jpg", {"77", "PX"}}, {"c.jpg", {"77", "DX"}}, {"e.jpg", {"8", "DX"}}, {"h.jpg", {"0", "PX"}}};
  auto rows = ReadShared();
  // Checked before the lookups, which would add empty rows for missing files and so hide a wrong
  // count.
  EXPECT_EQ(rows.size(), expected.size());
  for (const auto& [file, what] : expected) {
    SCOPED_TRACE(file);
    const std::string sop = image(what.first, "2", file);
    EXPECT_TRUE(derived_uid::IsValidUid(sop));
    const std::string& row = rows[sop + ".dcm"];
    EXPECT_EQ(JsonField(row, "SOPInstanceUID"), sop);
    EXPECT_EQ(JsonField(row, "SeriesInstanceUID"), image(what.first, "1", file));
    EXPECT_EQ(JsonField(row, "StudyInstanceUID"), study(what.first));
    EXPECT_EQ(JsonField(row, "Modality"), what.second);
    EXPECT_EQ(JsonField(row, "AccessionNumber"), what.first);
    EXPECT_EQ(JsonField(row, "PixelSpacing"), "");
    EXPECT_EQ(JsonField(row, "TransferSyntaxUID"), "1.2.840.10008.1.2.4.50");
  }
  const std::string& a = rows[image("77", "2", "a.jpg") + ".dcm"];
  EXPECT_EQ(JsonField(a, "PatientName"), std::string(WideString(u"李四").ToUtf8()));
  EXPECT_EQ(JsonField(a, "PatientID"), "P9");
  EXPECT_EQ(JsonField(a, "PatientBirthDate"), "19900203");  // written as a DICOM date
  EXPECT_EQ(JsonField(a, "PatientSex"), "F");
  EXPECT_EQ(JsonField(rows[image("8", "2", "e.jpg") + ".dcm"], "PatientName"), std::string(WideString(u"王五").ToUtf8()));
  const std::string& h = rows[image("0", "2", "h.jpg") + ".dcm"];
  EXPECT_EQ(JsonField(h, "PatientName"), "0");
  EXPECT_EQ(JsonField(h, "PatientID"), "0");
  EXPECT_EQ(JsonField(h, "PatientBirthDate"), "0");

  const std::string dump = Dump(image("77", "2", "c.jpg") + ".dcm");
  // The manufacturer text is left open at its end, so what follows its first word is not checked.
  for (const char* line : {"(0002,0012) UI [1.2.826.0.1.3680043.2.1143.107.104.103.115.2.0.9]",
                           "(0002,0013) SH [DCMTK 3.5.4]", "(0008,0008) CS [ORIGINAL\\SECONDARY]",
                           "(0008,0070) LO [GENORAY", "(0018,0015) CS [SKULL]", "(0018,1508) CS [CEPHALOSTAT]"}) {
    EXPECT_NE(dump.find(line), std::string::npos) << line << "\n" << dump;
  }
}

// Exports moved under a patient folder named in GBK, as Chinese Windows names it: the side files
// are opened by the bytes of the path, which no GB18030 text holds.
TEST_F(ImageConvertersTest, ExportsInFoldersNamedInGbk) {
  // One vendor's export: its side files, its picture and the converter to run, so that the loop
  // below treats both vendors alike.
  struct Case {
    const char16_t* vendor;
    std::vector<std::pair<std::string, std::string>> files;  // below the GBK folder
    std::string picture;                                     // below it, "name:WxH:mode"
    const char* imageFolder;                                 // the image's folder below it
    // A pointer to the member function. Both converters take a folder and a file name, which lets
    // one call serve either.
    LConversion (LMonitorDev::*convert)(WideString, WideString);
  };
  // The list element is spelled "Images" here and "images" in the test above; both have to be
  // found.
  const Case cases[] = {
      {u"PointNix",
       {{"pano.cix", kRuler},
        {"ImageInfo.xml", "<ImageInfo><Patient Name=\"A\" Chart=\"42\"/><Images><PANO><Image FileName=\"pano.jpg\"/></PANO></Images></ImageInfo>"}},
       "pano.jpg:600x300:grey", "", &LMonitorDev::PointNixJpg2Dcm},
      {u"GENORAY CO.LTD",
       {{"DbStudyInfo.inf", "[DB_STUDY_INFO]\r\nSTUDY_INFO_FIRST_NAME=A\r\nIDX_STUDY=7\r\n"}},
       "PANORAMA/pano.jpg:600x300:grey", "PANORAMA", &LMonitorDev::GENORAYJpg2Dcm},
  };
  // These bytes are not valid UTF-8, so the path only works if it is carried as raw bytes from end
  // to end.
  const std::string gbk = "\xD5\xC5\xC8\xFD";  // 张三
  for (const Case& c : cases) {
    SCOPED_TRACE(WideString(c.vendor).ToUtf8());
    // The second round starts from empty folders. MakePictures creates the export folder again,
    // but the shared one has to be made by hand.
    fs::remove_all(folder_.Path("export"));
    fs::remove_all(folder_.Path("shared"));
    fs::create_directories(folder_.Path("shared"));
    // Built under a plain ASCII name and renamed afterwards, so the command line of the picture
    // script does not have to carry the GBK bytes.
    MakePictures({"plain/" + c.picture});
    for (const auto& [name, bytes] : c.files) WriteFile(Export("plain/" + name), bytes);
    fs::rename(Export("plain"), folder_.Path("export") / gbk);
    // A start on a running monitor changes nothing, so without this the second round would keep
    // the first vendor.
    LMonitorDev::Shutdown();
    CapturingLogSink log;
    LMonitorDev* monitor = Started(c.vendor);
    // With an empty image folder the path ends in a separator, with "PANORAMA" it does not, so
    // both forms are passed here too.
    const WideString folder = FromOsPath((folder_.Path("export") / gbk / c.imageFolder).string());
    EXPECT_TRUE((monitor->*c.convert)(folder, u"pano.jpg"));
    for (const auto& r : log.Records()) EXPECT_NE(r.level, 2) << r.text.ToUtf8();
    EXPECT_EQ(SharedFiles().size(), 1u);
  }
}

// This converter is called with the name of the XML file and finds the TIFF of the same name
// beside it. Type and date come from DataContainer.xml one level above.
TEST_F(ImageConvertersTest, SironaImages) {
  MakePictures({"parent/X/IMG1.tif:3000x1000:grey", "parent/X/IMG2.tif:1800x1000:I16", "parent/X/IMG3.tif:3000x1000:rgb",
                "parent/X/IMG4.tif:1800x1000:grey", "lone/Y/IMG.tif:64x64:grey", "untyped/Z/IMG.tif:64x64:grey", "parent/X/NOPATIENT.tif:64x64:grey"});
  // The date is split into "20190521" and "102233"; the fraction of a second is dropped.
  WriteFile(Export("parent/DataContainer.xml"),
            "<DataContainer><Type>XRAY</Type><DateCreated>2019-05-21T10:22:33.123</DateCreated></DataContainer>");
  WriteFile(Export("untyped/DataContainer.xml"), "<DataContainer><Type></Type><DateCreated>2019-05-21</DateCreated></DataContainer>");
  const std::string liWei = "<Image><PATIENT lastname=\"Li\" firstname=\"Wei\" birthdate=\"19800101\" doctor=\"Dr \xE7\x8E\x8B\"/></Image>";
  // IMG1 and IMG4 get identical patient data and share one container, so the picture alone can
  // tell them apart: 3000 columns wide is panoramic, 1800 is cephalometric.
  WriteFile(Export("parent/X/IMG1.xml"), liWei);
  WriteFile(Export("parent/X/IMG4.xml"), liWei);  // the cephalometric image of the same day
  // An element in lower case and without attributes is still a patient: the name becomes a single
  // blank. No patient element at all, as in NOPATIENT.xml, is refused.
  WriteFile(Export("parent/X/IMG2.xml"), "<Image><patient/></Image>");
  WriteFile(Export("parent/X/IMG3.xml"), "<Image><PATIENT lastname=\"Li\" firstname=\"Wei\" cardid=\"C7\"/></Image>");
  WriteFile(Export("lone/Y/IMG.xml"), liWei);
  WriteFile(Export("untyped/Z/IMG.xml"), liWei);
  WriteFile(Export("parent/X/NOPATIENT.xml"), "<Image><Other/></Image>");

  CapturingLogSink log;
  LMonitorDev* monitor = Started(u"Sirona(SIDEXIS XG 2.56)");
  const AnsiString folder(folder_.Wide("export/parent/X/"));
  for (const char* name : {"IMG1.xml", "IMG2.xml", "IMG3.xml", "IMG4.xml"}) EXPECT_TRUE(monitor->SironaTif2Dcm(folder, name)) << name;
  // One reason for each refusal: no patient element, no such file, no container file, and a
  // container with an empty type. The count of four files below shows that none of them wrote
  // anything.
  EXPECT_FALSE(monitor->SironaTif2Dcm(folder, "NOPATIENT.xml"));
  EXPECT_FALSE(monitor->SironaTif2Dcm(folder, "MISSING.xml"));
  EXPECT_FALSE(monitor->SironaTif2Dcm(AnsiString(folder_.Wide("export/lone/Y/")), "IMG.xml"));
  EXPECT_FALSE(monitor->SironaTif2Dcm(AnsiString(folder_.Wide("export/untyped/Z/")), "IMG.xml"));

  // A patient id with letters (C7) makes a derived study UID; the image UIDs keep the file name.
  const auto study = [](const std::string& id) { return Uid({"1.3.6.1.4.1.25790.1", "20190521", id}); };
  // IMG1 and IMG4 have the same patient and day and so the same study; the TIFF name keeps their
  // series and images apart.
  const auto image = [&](const std::string& id, const char* kind, const std::string& tif) {
    return Uid({study(id), kind, tif});
  };
  struct Expected {
    const char* tif;
    const char* id;
    const char* name;
    const char* modality;
    const char* bodyPart;
  };
  // Without a card id the patient id is the sum of the character codes of the full name, blank
  // included: 76+105+32+87+101+105 = 506. The nameless patient is a lone blank, hence 32. A card
  // id, as in IMG3, is taken as it stands.
  const Expected expected[] = {{"IMG1.tif", "506", "Li Wei", "PX", "JAW"},
                               {"IMG2.tif", "32", " ", "DX", "SKULL"},
                               {"IMG3.tif", "C7", "Li Wei", "PX", "JAW"},
                               {"IMG4.tif", "506", "Li Wei", "DX", "SKULL"}};
  auto rows = ReadShared();
  EXPECT_EQ(rows.size(), 4u);
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.tif);
    const std::string sop = image(e.id, "2", e.tif);
    const std::string& row = rows[sop + ".dcm"];
    EXPECT_EQ(JsonField(row, "SOPInstanceUID"), sop);
    EXPECT_EQ(JsonField(row, "SeriesInstanceUID"), image(e.id, "1", e.tif));
    EXPECT_EQ(JsonField(row, "StudyInstanceUID"), study(e.id));
    EXPECT_EQ(JsonField(row, "PatientID"), e.id);
    EXPECT_EQ(JsonField(row, "Modality"), e.modality);
    EXPECT_EQ(JsonField(row, "BodyPartExamined"), e.bodyPart);
    EXPECT_EQ(JsonField(row, "StudyDate"), "20190521");
    EXPECT_EQ(JsonField(row, "StudyTime"), "102233");
    // The TIFF pixels are compressed anew as JPEG Baseline, so the result is marked as lossy
    // whatever the source was.
    EXPECT_EQ(JsonField(row, "TransferSyntaxUID"), "1.2.840.10008.1.2.4.50");
    EXPECT_EQ(JsonField(row, "LossyImageCompression"), "01");
    // The width must be that of the source picture: it is not scaled on the way.
    EXPECT_EQ(JsonField(row, "Columns"), std::string(e.modality) == "PX" ? "3000" : "1800");
    EXPECT_GT(std::stod(JsonField(row, "mean")), 60.0);  // the 16-bit picture by its high byte, not black
  }
  // Names are stored with the blank as the component separator.
  EXPECT_EQ(JsonField(rows[image("32", "2", "IMG2.tif") + ".dcm"], "PatientName"), "^");
  EXPECT_EQ(JsonField(rows[image("506", "2", "IMG1.tif") + ".dcm"], "PatientName"), "Li^Wei");
  EXPECT_EQ(JsonField(rows[image("506", "2", "IMG1.tif") + ".dcm"], "ReferringPhysicianName"), "Dr^\xE7\x8E\x8B");

  const std::string dump = Dump(image("506", "2", "IMG1.tif") + ".dcm");
  for (const char* line : {"(0002,0012) UI [1.2.276.0.7230010.3.0.3.5.3]", "(0008,0070) LO [Sirona]",
                           "(0008,1010) SH [SIRONA]", "(0010,0010) PN [Li^Wei]",
                           "(0010,0030) DA [19800101]", "(0018,1508) CS [PANORAMIC]"}) {
    EXPECT_NE(dump.find(line), std::string::npos) << line << "\n" << dump;
  }
}

// On a file system that tells case apart, all three files have to be found under another spelling:
// the container, the XML file given as "img1.XML", and the TIFF with its extension in capitals.
TEST_F(ImageConvertersTest, SironaNamesAreLookedUpWithoutCase) {
  MakePictures({"parent/X/IMG1.TIF:64x64:grey"});
  // The date has no time part, which must not stop the conversion.
  WriteFile(Export("parent/datacontainer.XML"), "<DataContainer><Type>XRAY</Type><DateCreated>2019-05-21</DateCreated></DataContainer>");
  WriteFile(Export("parent/X/IMG1.xml"), "<Image><PATIENT lastname=\"Li\" firstname=\"Wei\" cardid=\"C7\"/></Image>");
  LMonitorDev* monitor = Started(u"Sirona(SIDEXIS XG 2.56)");
  EXPECT_TRUE(monitor->SironaTif2Dcm(AnsiString(folder_.Wide("export/parent/X/")), "img1.XML"));
  // The file is also read by pydicom, so the one result has to be a readable DICOM file and not
  // merely present.
  EXPECT_EQ(ReadShared().size(), 1u);
}

}  // namespace
