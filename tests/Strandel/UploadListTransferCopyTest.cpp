// A received object while the storage forwarder is on: a second copy goes to the transfer folder
// under the name of the stored one, unless a copy waits there already; the analysis is told the
// folder. Without a forwarder, or with it switched off, nothing goes there.
#include <algorithm>
#include <filesystem>

#include "IdleForwarder.h"
#include "IntakeList.h"
#include "UpQueueDataFixture.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class UploadListTransferCopyTest : public UpQueueDataTest {
 protected:
  void SetUp() override {
    UpQueueDataTest::SetUp();
    fs::create_directories(folder_.Path("dicom"));
    fs::create_directories(folder_.Path("transfer"));
    list_ = std::make_unique<IntakeList>(folder_.Wide("queue") + u"/", folder_.Wide("dicom") + u"/");
    list_->analysis = [this](LMemoryStream&, LJSON& info) {
      transferdir_ = info["transferdir"].GetString().ToUtf8().c_str();
      info["StudyUID"].SetString(WideString(u"1.2"));
      info["SeriesUID"].SetString(WideString(u"1.2.3"));
      info["SopUID"].SetString(WideString(u"1.2.3.4"));
      return refuse_ == false;
    };
  }
  void TearDown() override {
    delete list_->storageScu.load();
    list_.reset();
    UpQueueDataTest::TearDown();
  }
  void Forwarding(bool enabled) {
    if (!list_->storageScu.load()) list_->storageScu.store(new IdleForwarder(folder_.Wide("transfer") + u"/"));
    list_->storageScu.load()->Enabled.store(enabled);
  }
  bool Receive(const char* bytes) {
    auto* stream = new LMemoryStream(64);
    stream->Write(AnsiString(bytes));
    return list_->OnDicomStorageEndSCP("x", stream, nullptr, "SCU");
  }

  std::unique_ptr<IntakeList> list_;
  std::string transferdir_ = "unset";
  bool refuse_ = false;
};

TEST_F(UploadListTransferCopyTest, AStoredObjectIsCopiedForForwardingOnlyWhileForwardingIsOn) {
  ASSERT_TRUE(Receive("no forwarder"));
  EXPECT_EQ(transferdir_, "");
  Forwarding(false);
  ASSERT_TRUE(Receive("switched off"));
  EXPECT_EQ(transferdir_, "");
  EXPECT_TRUE(fs::is_empty(folder_.Path("transfer")));

  Forwarding(true);
  refuse_ = true;
  ASSERT_TRUE(Receive("refused"));
  EXPECT_EQ(transferdir_, folder_.Path("transfer").string() + "/");
  EXPECT_TRUE(fs::is_empty(folder_.Path("transfer")));

  refuse_ = false;
  ASSERT_TRUE(Receive("first"));
  const std::vector<std::string> stored = Names(folder_.Path("dicom"));
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(Names(folder_.Path("transfer")), stored);
  EXPECT_EQ(TempFolder::ReadBytes(folder_.Path("transfer") / stored[0]), "first");

  // The repeat replaces the stored file; the copy that waits to be forwarded stays as it is.
  ASSERT_TRUE(Receive("repeat"));
  EXPECT_EQ(TempFolder::ReadBytes(folder_.Path("dicom") / stored[0]), "repeat");
  EXPECT_EQ(TempFolder::ReadBytes(folder_.Path("transfer") / stored[0]), "first");
}

}  // namespace
