// The UID helpers, the fix-up pass's warnings and its compression failure, and the device identity
// that each login records. The rules themselves are checked object by object against pydicom
// (peer_vendor_fixups.sh).
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "CapturingLogSink.h"
#include "FixupObject.h"
#include "DicomSet/DataSetHandle.h"
#include "DicomSet/DerivedUid.h"
#include "DicomSet/VR.h"
#include "OVGeneral/OVSettings.h"
#include "SysUtils/CipherKey.h"
#include "SysUtils/IniFileConfig.h"
#include "SysUtils/MemoryStream.h"
#include "TestUids.h"
#include "UploadThreadFixture.h"

namespace {

constexpr char kDX[] = "1.2.840.10008.5.1.4.1.1.1.1";

TEST(UidHelpers, AppendUIDSuffix) {
  const WideString sixty = u"1." + WideString(std::u16string(58, u'2'));
  struct Case {
    WideString uid, suffix, expected;
  } cases[] = {
      {u"1.2.3", u"123", u"1.2.3.123"},
      {u"1.2.3123", u"123", u"1.2.3123"},  // already ends with it, even without a dot
      {u"1.2.3", u"", u"1.2.3"},
      {u"", u"123", u""},  // no made-up UID for an object without one
  };
  for (const Case& c : cases) EXPECT_EQ(LUploadThread::AppendUIDSuffix(c.uid, c.suffix), c.expected) << AnsiString(c.uid);
  // Too long for the suffix, or a GUID suffix: a derived UID, valid and uncut.
  for (const WideString& suffix : {WideString(u"12345"), WideString(u"user-1")}) {
    const WideString derived = LUploadThread::AppendUIDSuffix(sixty, suffix);
    EXPECT_TRUE(derived_uid::IsValidUid(AnsiString(derived))) << AnsiString(derived);
    EXPECT_NE(derived, LUploadThread::AppendUIDSuffix(sixty + u"3", suffix));
  }
}

TEST(UidHelpers, ReplaceLetterToNumberLogsOnlyWhatItChanged) {
  CapturingLogSink log;
  EXPECT_EQ(LUploadThread::ReplaceLetterToNumber(u"1.2.aB"), u"1.2.01");
  EXPECT_EQ(LUploadThread::ReplaceLetterToNumber(u"j.K.z-9"), u"9.10.25-9");
  EXPECT_EQ(LUploadThread::ReplaceLetterToNumber(u"1.2.3"), u"1.2.3");
  const auto records = log.Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].level, 0);
  EXPECT_EQ(records[0].tag, u"LUploadThread::ReplaceLetterToNumber");
  EXPECT_EQ(records[0].text, u"1.2.aB");
}

class VendorFixupsTest : public UploadThreadTest {
 protected:
  void SetUp() override {
    UploadThreadTest::SetUp();
    SetSuffix(u"");
  }
  void TearDown() override {
    SetSuffix(u"");
    UploadThreadTest::TearDown();
  }
  static void SetSuffix(const WideString& dentalid) {
    LAccountInfo account;
    account.dentalid = dentalid;
    GetUploadThread().SetLastAccount(account);
  }
};

TEST_F(VendorFixupsTest, TheAccountSuffixIsTheDentalIdElseTheUserGuid) {
  LAccountInfo account;
  account.GUID = u"77";
  GetUploadThread().SetLastAccount(account);
  EXPECT_EQ(LUploadThread::AppendUIDSuffix(u"1.2"), u"1.2.77");
  account.dentalid = u"123";
  GetUploadThread().SetLastAccount(account);
  EXPECT_EQ(LUploadThread::AppendUIDSuffix(u"1.2"), u"1.2.123");
}

// An object received while no account is known keeps the UIDs it had before the account's step;
// the account that takes it later derives from them exactly the UIDs the object would have had with
// the account known on arrival, whatever order of suffix and child its modality asks for. The
// maker's own cloud objects take no account's UIDs: nothing waits for one.
TEST_F(VendorFixupsTest, AnObjectReceivedBeforeTheLoginGetsTheUidsTheAccountWouldHaveGivenIt) {
  struct Case {
    const char* modality;
    const char* maker;
    const char* study;
    const char* series;
    bool waits;
  } cases[] = {
      {"CT", "ACME", "1.2.3", "1.2.3.4", true},
      {"PX", "ACME", "1.2.3", "1.2.3.4", true},         // a study of its own, a child of the suffixed one
      {"DX", "ACME", "1.2.3", "1.2.3.4", true},
      {"CR", "ACME", "1.2.3", "1.2.3.4", true},         // the CR child after the suffix
      {"CT", "ACME", "1.2.3", "1.2.3", true},           // a series equal to its study becomes its child
      {"CT", "ACME", "1.2.3.b", "1.2.3.4", true},       // a UID with letters is derived, not spelt
      {"CT", "KORVAL", "1.2.3", "1.2.3.4", false},
      {"CR", "KORVAL", "1.2.3", "1.2.3.4", false},
  };
  // The object's UIDs (and the media SOP Instance UID) once fixed up under the suffix, with what it keeps
  // for a later account.
  struct Fixed {
    ObjectUids uids;
    AnsiString mediaInstance;
    std::optional<PreAccountUids> kept;
  };
  const auto fixUp = [this](const Case& c, const WideString& suffix) {
    SetSuffix(suffix);
    FixupObject object(kCT, c.modality, c.maker);
    object.Put(0x0020000D, c.study);
    object.Put(0x0020000E, c.series);
    Fixed fixed;
    LUploadThread::ProcessorDicom(object.set, nullptr, &fixed.kept);
    fixed.uids = ObjectUids{object.Text(0x0020000D), object.Text(0x0020000E), object.Text(0x00080018)};
    fixed.mediaInstance = object.Text(0x00020003);
    return fixed;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.modality) + " " + c.maker + " " + c.study + " " + c.series);
    const Fixed before = fixUp(c, u"");
    ASSERT_EQ(before.kept.has_value(), c.waits);
    const Fixed after = fixUp(c, u"123");
    EXPECT_FALSE(after.kept.has_value()) << "an object received with an account known waits for nothing";
    if (!c.waits) {
      EXPECT_EQ(before.uids, after.uids) << "no account's UIDs to take";
      continue;
    }
    const ObjectUids settled = StoredUids(before.kept->uids, before.kept->modality, true, u"123");
    EXPECT_EQ(settled, after.uids);
    EXPECT_EQ(after.mediaInstance, settled.instance);
    EXPECT_NE(before.uids.study, settled.study);
  }
}

// The SOP class warning comes twice for an object of the CT class labelled PX (once before the vendor rules,
// once after), and only while the logger admits verbosity 1.
TEST_F(VendorFixupsTest, SopClassWarningTwiceOnlyWithVerboseLogging) {
  for (const int32_t verbosity : {0, 1}) {
    CapturingLogSink log;
    log.SetVerbosity(verbosity);
    FixupObject object(kCT, "PX", "KORVAL");
    EXPECT_TRUE(LUploadThread::ProcessorDicom(object.set));
    std::vector<WideString> tags;
    for (const auto& r : log.Records())
      if (r.text == u" SopClassUID Exception! Modify to appropriate values based on modality:PX") {
        EXPECT_EQ(r.level, 0);
        tags.push_back(r.tag);
      }
    if (verbosity == 0)
      EXPECT_TRUE(tags.empty());
    else
      EXPECT_EQ(tags, (std::vector<WideString>{u"LUploadThread::ProcessorDicom", u"LParseDicomFile"}));
    EXPECT_EQ(object.Text(0x00080016), kDX);
    EXPECT_EQ(object.Text(0x00020002), kDX);
    EXPECT_EQ(object.Text(0x00020010), "1.2.840.10008.1.2.4.91");
  }
}

TEST_F(VendorFixupsTest, PanoWarningOnlyWithVerboseLogging) {
  for (const int32_t verbosity : {0, 1}) {
    CapturingLogSink log;
    log.SetVerbosity(verbosity);
    FixupObject object(kDX, "CEPH", "KORVAL");
    EXPECT_TRUE(LUploadThread::ProcessorDicom(object.set));
    EXPECT_EQ(log.Contains(u" Modality 'PANO' is Exception! Modify to 'PX'"), verbosity == 1);
    EXPECT_EQ(object.Text(0x00080060), "DX");
  }
}

// A compression that fails still hands back a changed object, so the caller stores the UIDs it
// records; an object the pass did not change stays as it was.
TEST_F(VendorFixupsTest, FailedCompressionReturnsTheChangedFlag) {
  SetSuffix(u"123");
  struct Case {
    const char* maker;
    bool expected;
  } cases[] = {{"ACME", true}, {"KORVAL", false}};
  for (const Case& c : cases) {
    CapturingLogSink log;
    FixupObject object(kDX, "OT", c.maker, 16);  // 16 bytes where the image needs 512
    EXPECT_EQ(LUploadThread::ProcessorDicom(object.set), c.expected) << c.maker;
    const AnsiString instance = c.expected ? "1.2.3.4.5.123" : "1.2.3.4.5";
    EXPECT_TRUE(log.Contains(u"Compression failure, DicomImage:" + WideString(instance))) << c.maker;
    EXPECT_EQ(object.Text(0x00020010), "1.2.840.10008.1.2.1");
    if (!c.expected) continue;
    LMemoryStream written;
    object.set.SaveToStream(&written);
    written.SetPosition(0);
    dicom::DataSetHandle reread(&written);
    EXPECT_EQ(reread.FindElement(0x0020000D)->GetValue().ToAnsiString(), "1.2.3.123");
    EXPECT_EQ(reread.FindElement(0x0020000E)->GetValue().ToAnsiString(), "1.2.3.4.123");
    EXPECT_EQ(reread.FindElement(0x00080018)->GetValue().ToAnsiString(), instance);
    EXPECT_EQ(reread.FindElement(0x00020003)->GetValue().ToAnsiString(), instance);
  }
}

TEST_F(VendorFixupsTest, NoUidAtAllChangesNothing) {
  FixupObject object(kDX, "PANO", "ACME");
  for (const uint32_t tag : {0x0020000Du, 0x0020000Eu, 0x00080018u}) object.set.RemoveElement(tag);
  object.set.RemoveElement(0x00080005);
  EXPECT_FALSE(LUploadThread::ProcessorDicom(object.set));
  EXPECT_EQ(object.Text(0x00080060), "PANO");
  EXPECT_TRUE(object.set.FindElement(0x00080005)->IsEmpty());
  EXPECT_EQ(object.Text(0x00020010), "1.2.840.10008.1.2.1");
}

// The stored value deciphered by the tool, as an operator would check it.
std::string DecipherWithTool(const WideString& stored) {
  const std::string command = "printf '%s' '" + std::string(AnsiString(stored)) + "' | " + TEST_BIN_DIR +
                              "/su_tool cipher dec 0 '" + std::string(LOVSettings::Instance().IdentityKey()) + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return "<no su_tool>";
  std::string out;
  char buffer[256];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// The logins: a clinic login records "SAAS_" and its dental id, a password login the default id;
// each overwrites all four fields, empty ones included.
TEST_F(UploadThreadTest, EachLoginRecordsItsDeviceIdentity) {
  auto thread = MakeThread();
  LAccountInfo clinic;
  clinic.isSaas = true;
  clinic.GUID = u"user-1";
  clinic.dentalid = u"1234";
  clinic.clinicid = u"clinic-1";
  thread->SetLastAccount(clinic);
  thread->SetDeviceInfo(thread->LastAccount(), LUploadThread::ClinicDeviceID(u"1234"));
  EXPECT_EQ(thread->DeviceID(), u"SAAS_1234");
  LIniFileConfig software;
  software.LoadFromFile(Module() + u"/Settings/SOFTWARE.ini");
  EXPECT_EQ(DecipherWithTool(software.ReadString(u"device", u"deviceID", u"")), "SAAS_1234");
  EXPECT_EQ(DecipherWithTool(software.ReadString(u"device", u"DentalID", u"")), "1234");

  LAccountInfo password;
  password.GUID = u"user-2";
  thread->SetLastAccount(password);
  thread->SetDeviceInfo(thread->LastAccount(), LUploadThread::kDefaultDeviceID);
  EXPECT_EQ(thread->DeviceID(), u"UP_DICOM");
  software.LoadFromFile(Module() + u"/Settings/SOFTWARE.ini");
  EXPECT_EQ(DecipherWithTool(software.ReadString(u"device", u"deviceID", u"")), "UP_DICOM");
  EXPECT_EQ(DecipherWithTool(software.ReadString(u"device", u"UserGUID", u"")), "user-2");
  const LCipherKey identity(LOVSettings::Instance().IdentityKey(), 0);
  for (const char16_t* key : {u"DentalID", u"ClinicID"}) {
    const WideString stored = software.ReadString(u"device", key, u"<absent>");
    EXPECT_NE(stored, u"<absent>") << AnsiString(key);
    EXPECT_EQ(identity.Decrypt(AnsiString(stored)), "") << AnsiString(key);
  }

  LIniFileConfig server;
  server.LoadFromFile(Module() + u"/conf/server.ini");
  EXPECT_EQ(server.ReadString(u"server", u"Mode", u""), u"CBCT");
}

}  // namespace
