// The compression of received objects off the connection threads: the file it leaves is the one
// the inline pass wrote, a kill before its rename leaves the stored object, an older copy's
// compression never replaces a newer copy, its rename holds back no store of another object, and
// a study waits for its compressions before it is queued; the pool finishes what it holds when it
// is drained; an association's compressions wait for its end or for the hold's bound.
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "DicomNet/NotifiedConnection.h"
#include "DicomSet/DataSet.h"
#include "DicomSet/TransferSyntax.h"
#include "FixupObject.h"
#include "IdleForwarder.h"
#include "IntakeList.h"
#include "PeakRss.h"
#include "Strandel/IntakeCompression.h"
#include "Strandel/TransferCopy.h"
#include "Strandel/UploadThread.h"
#include "SysUtils/AtomicFile.h"
#include "SysUtils/FileStream.h"
#include "SysUtils/NewFile.h"
#include "SysUtils/SocketParams.h"
#include "TempFolder.h"
#include "TestGate.h"
#include "TestUids.h"
#include "UpQueueDataFixture.h"
#include "UploadThreadFixture.h"

namespace fs = std::filesystem;

namespace {

constexpr char kDX[] = "1.2.840.10008.5.1.4.1.1.1.1";
constexpr auto kDeadline = std::chrono::seconds(20);

std::string Encoded(dicom::DataSetHandle& set) {
  LMemoryStream stream;
  set.SaveToStream(&stream);
  return std::string(reinterpret_cast<const char*>(stream.Memory()), stream.GetSize());
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool Compressed(const WideString& path) {
  dicom::DataSetHandle set(path);
  return set.GetErrorText().empty() && set.GetTransferSyntax()->IsEncapsulated();
}

// Writes bytes as a received object at path and hands it to the pool, as the intake does.
void Store(LIntakeCompression& pool, const WideString& path, const std::string& bytes, const ObjectCompression& plan,
           const WideString& study = u"1.2.3") {
  LAtomicFile file(path, false);
  file.Stream().Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
  pool.Place(file, path, study, plan, u"");
}

// A CT slice through the fix-ups with its compression left to the pool: the stored bytes and plan.
std::string FixedUp(const char* sopClass, const char* modality, ObjectCompression& plan) {
  FixupObject object(sopClass, modality, "ACME");
  LUploadThread::ProcessorDicom(object.set, &plan);
  return Encoded(object.set);
}

// A native X-ray angiography object of frames frames of 512 x 512 words (12 bits stored), each a
// shifted ramp with a little texture, written to out piece by piece so that writing it holds no
// copy of it in memory.
void WriteMultiFrame(LStream& out, int frames) {
  constexpr int kSide = 512;
  FixupObject object("1.2.840.10008.5.1.4.1.1.12.1", "XA", "ACME");
  object.set.GetElement(0x00280010)->SetValue(LVariant(uint16_t{kSide}));
  object.set.GetElement(0x00280011)->SetValue(LVariant(uint16_t{kSide}));
  object.Put(0x00280008, std::to_string(frames).c_str());
  object.set.RemoveElement(0x7FE00010);
  LMemoryStream header;
  object.set.SaveToStream(&header);
  out.WriteBuffer(header.Memory(), static_cast<uint32_t>(header.GetSize()));
  const uint32_t frameBytes = kSide * kSide * 2;
  // (7FE0,0010) OW, two reserved bytes, the 32-bit length: the last element.
  const uint8_t pixelData[] = {0xE0, 0x7F, 0x10, 0x00, 'O', 'W', 0, 0};
  const uint32_t length = frameBytes * static_cast<uint32_t>(frames);
  out.WriteBuffer(pixelData, sizeof pixelData);
  out.WriteBuffer(&length, sizeof length);
  std::vector<uint16_t> frame(kSide * kSide);
  for (int f = 0; f < frames; ++f) {
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide; ++x)
        frame[y * kSide + x] = static_cast<uint16_t>((x * 3 + y * 2 + f * 5 + ((x * y + f) % 7)) & 0x0FFF);
    out.WriteBuffer(frame.data(), frameBytes);
  }
}

// A pool whose compressions stop before their rename until the test opens the gate.
class HeldCompression : public LIntakeCompression {
 public:
  HeldCompression() : LIntakeCompression(2, 16) {}
  ~HeldCompression() override {
    Open();
    Drain();
  }
  void Open() { gate_.Open(); }
  bool WaitHeld(int count) { return gate_.WaitArrived(count); }

 protected:
  void BeforeReplace(const WideString&) override { gate_.Pass(); }

 private:
  TestGate gate_;
};

class IntakeCompressionTest : public UploadThreadTest {
 protected:
  void SetUp() override {
    UploadThreadTest::SetUp();
    GetUploadThread().SetLastAccount(LAccountInfo());
  }
  WideString Object(const std::string& name) const { return folder_.Wide(name); }
};

TEST_F(IntakeCompressionTest, TheCompressedFileIsTheOneTheInlinePassWrites) {
  struct Case {
    const char* sopClass;
    const char* modality;
  } cases[] = {{kCT, "CT"}, {kDX, "DX"}};  // lossless JPEG, lossy JPEG 2000
  for (const Case& c : cases) {
    FixupObject inline_(c.sopClass, c.modality, "ACME");
    ASSERT_TRUE(LUploadThread::ProcessorDicom(inline_.set));
    const std::string expected = Encoded(inline_.set);
    ObjectCompression plan;
    const std::string stored = FixedUp(c.sopClass, c.modality, plan);
    ASSERT_TRUE(plan.Needed()) << c.modality;
    ASSERT_NE(stored, expected) << "stored uncompressed";
    LIntakeCompression pool(2, 4);
    const WideString path = Object(std::string(c.modality) + ".dcm");
    Store(pool, path, stored, plan);
    pool.Drain();
    EXPECT_EQ(ReadFile(folder_.Path(std::string(c.modality) + ".dcm")), expected) << c.modality;
  }
}

// A large multi-frame object is compressed without being held whole: its native frames are read
// from the stored file one at a time and given back once copied, so the compression adds to the
// host's peak little more than the fragments and the frames being encoded, not the object. The file
// it leaves is byte for byte the one the compression of the object read into memory makes.
TEST_F(IntakeCompressionTest, ALargeMultiFrameObjectIsCompressedWithoutHoldingItWhole) {
  constexpr int kFrames = 96;  // 48 MB
  struct FourThreads {
    FourThreads() { dicom::SetCompressThreads(4); }
    ~FourThreads() { dicom::SetCompressThreads(0); }
  } threads;
  {
    LFileStream original(Object("original.dcm"), CFile::modeCreate | CFile::modeWrite);
    WriteMultiFrame(original, kFrames);
  }
  const WideString path = Object("large.dcm");
  ObjectCompression plan;
  plan.quality = 70;
  plan.jpeg2000 = 1;
  plan.instance = "1.2.3.4.5";
  const auto objectMb = static_cast<double>(fs::file_size(folder_.Path("original.dcm"))) / (1 << 20);
  LIntakeCompression pool(1, 4);
  ASSERT_TRUE(ResetPeakRss());
  const int64_t before = ResidentMb();
  {
    const std::unique_ptr<LNewFile> fresh = LNewFile::Create(path);
    ASSERT_TRUE(fresh);
    WriteMultiFrame(fresh->Stream(), kFrames);
    pool.Place(*fresh, path, u"1.2.3", plan, u"");
  }
  pool.Drain();
  const int64_t grew = PeakSinceResetMb() - before;
  ASSERT_TRUE(Compressed(path));

  // What the compression of the object read into memory makes.
  LMemoryStream loaded;
  loaded.LoadFromFile(Object("original.dcm"));
  dicom::DataSetHandle set(&loaded);
  ASSERT_TRUE(CompressObject(set, plan, u"test"));
  EXPECT_TRUE(ReadFile(folder_.Path("large.dcm")) == Encoded(set)) << "the compressed file differs";
  if (kFreedMemoryLeavesTheProcess) {
    EXPECT_LT(static_cast<double>(grew), 0.75 * objectMb) << "MB added to the peak by compressing a " << objectMb
                                                          << " MB object";
  }
}

// The compressed copy of a large object cannot be written whole (the file system refuses to grow
// the file half-way, as a full disk does): the object fails, the stored object stays as it was and
// no partial copy is left beside it.
TEST_F(IntakeCompressionTest, ACompressedCopyThatCannotBeWrittenLeavesTheStoredObject) {
  constexpr int kFrames = 16;
  {
    LFileStream original(Object("original.dcm"), CFile::modeCreate | CFile::modeWrite);
    WriteMultiFrame(original, kFrames);
  }
  const std::string stored = ReadFile(folder_.Path("original.dcm"));
  const WideString path = Object("large.dcm");
  ObjectCompression plan;
  plan.quality = 70;
  plan.jpeg2000 = 1;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::alarm(60);
    dicom::SetCompressThreads(4);
    LIntakeCompression pool(1, 4);
    const std::unique_ptr<LNewFile> fresh = LNewFile::Create(path);
    if (!fresh) _exit(2);
    fresh->Stream().Write(stored.data(), static_cast<uint32_t>(stored.size()));
    // From here no file of this process grows past 64 KB: the compressed copy fails part-way.
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{64 << 10, 64 << 10};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(3);
    pool.Place(*fresh, path, u"1.2.3", plan, u"");
    pool.Drain();
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(ReadFile(folder_.Path("large.dcm")) == stored) << "the stored object changed";
  EXPECT_FALSE(Compressed(path));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder_.Root()))
    if (!entry.is_directory()) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"large.dcm", "original.dcm"})) << "a partial copy was left";
}

TEST_F(IntakeCompressionTest, AKillBeforeTheCompressedCopyTakesItsPlaceLeavesTheStoredObject) {
  ObjectCompression plan;
  const std::string stored = FixedUp(kCT, "CT", plan);
  const WideString path = Object("slice.dcm");
  class KilledBeforeRename : public LIntakeCompression {
   public:
    KilledBeforeRename() : LIntakeCompression(1, 4) {}
    void BeforeReplace(const WideString&) override { ::kill(::getpid(), SIGKILL); }
  };
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::alarm(30);
    KilledBeforeRename pool;
    Store(pool, path, stored, plan);
    pool.Drain();
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the process died in the compression";
  // The name the records give holds the whole stored object, readable; the restart compresses it
  // no more, and the upload takes it as it is.
  EXPECT_EQ(ReadFile(folder_.Path("slice.dcm")), stored);
  dicom::DataSetHandle set(path);
  EXPECT_TRUE(set.GetErrorText().empty());
  EXPECT_FALSE(set.GetTransferSyntax()->IsEncapsulated());
}

TEST_F(IntakeCompressionTest, ACompressionOfAnOlderCopyNeverReplacesANewerOneNorBringsBackADeletedOne) {
  ObjectCompression plan;
  const std::string older = FixedUp(kCT, "CT", plan);
  const WideString path = Object("slice.dcm");
  HeldCompression pool;
  Store(pool, path, older, plan);
  ASSERT_TRUE(pool.WaitHeld(1));
  // The device sends the object again while the first copy is being compressed; the analysis
  // left this copy as it is.
  const std::string newer = older + std::string(2, '\0');
  Store(pool, path, newer, ObjectCompression());
  pool.Open();
  pool.Drain();
  EXPECT_EQ(ReadFile(folder_.Path("slice.dcm")), newer);
  // A repeat of an uploaded object is deleted by the list while its compression runs.
  HeldCompression repeat;
  Store(repeat, path, older, plan);
  ASSERT_TRUE(repeat.WaitHeld(1));
  fs::remove(folder_.Path("slice.dcm"));
  repeat.Open();
  repeat.Drain();
  EXPECT_FALSE(fs::exists(folder_.Path("slice.dcm")));
  // ... and arrives once more while that compression runs: the new copy, written in place, is
  // not replaced before it is whole.
  HeldCompression again;
  Store(again, path, older, plan);
  ASSERT_TRUE(again.WaitHeld(1));
  fs::remove(folder_.Path("slice.dcm"));
  const std::unique_ptr<LNewFile> writing = LNewFile::Create(path);
  ASSERT_TRUE(writing);
  writing->Stream().Write("DICM", 4);
  again.Open();
  again.Drain();
  EXPECT_TRUE(LNewFile::IsUnfinished(path));
  EXPECT_EQ(fs::file_size(folder_.Path("slice.dcm")), 4u);
}

// The list deletes a repeat of an uploaded object at the moment its compression renames the
// compressed copy in: the delete waits for the rename, and the object stays deleted.
TEST_F(IntakeCompressionTest, AnObjectTheListDeletesWhileItsCompressionRenamesStaysDeleted) {
  ObjectCompression plan;
  const std::string stored = FixedUp(kCT, "CT", plan);
  class DeletedAtRename : public LIntakeCompression {
   public:
    explicit DeletedAtRename(fs::path file) : LIntakeCompression(1, 4), file_(std::move(file)) {}
    ~DeletedAtRename() override { Drain(); }
    std::future<bool> deleted;

   protected:
    void BeforeRename(const WideString& path) override {
      // The list's delete, from another thread. Unless it waits for the rename, it is done long
      // before this stops waiting for it.
      deleted = std::async(std::launch::async, [this, path] { return Remove(path, [this] { return fs::remove(file_); }); });
      deleted.wait_for(std::chrono::milliseconds(500));
    }

   private:
    const fs::path file_;
  };
  DeletedAtRename pool(folder_.Path("slice.dcm"));
  Store(pool, Object("slice.dcm"), stored, plan);
  pool.Drain();
  ASSERT_TRUE(pool.deleted.valid()) << "the compression reached its rename";
  EXPECT_TRUE(pool.deleted.get());
  EXPECT_FALSE(fs::exists(folder_.Path("slice.dcm")));
}

// A compression renaming its copy in (which may start the file system's writeback) holds back a
// new copy of its own object only: a connection storing any other object goes on.
TEST_F(IntakeCompressionTest, AStoreWaitsForTheRenameOfItsOwnObjectOnlyNotForAnothersCompression) {
  ObjectCompression plan;
  const std::string stored = FixedUp(kCT, "CT", plan);
  class RenameHeld : public LIntakeCompression {
   public:
    RenameHeld() : LIntakeCompression(2, 16) {}
    ~RenameHeld() override {
      gate.Open();
      Drain();
    }
    TestGate gate;

   protected:
    void BeforeRename(const WideString&) override { gate.Pass(); }
  };
  struct Case {
    const char* name;
    bool compressed;  // what the analysis asked of the other object
  } cases[] = {{"plain.dcm", false}, {"compressed.dcm", true}};
  for (const Case& c : cases) {
    RenameHeld pool;
    const WideString held = Object("held.dcm");
    Store(pool, held, stored, plan);
    ASSERT_TRUE(pool.gate.WaitArrived(1)) << c.name;
    const ObjectCompression asked = c.compressed ? plan : ObjectCompression();
    auto other = std::async(std::launch::async, [&] { Store(pool, Object(c.name), stored, asked); });
    EXPECT_EQ(other.wait_for(kDeadline), std::future_status::ready) << c.name << ": it waited for another object's rename";
    // A new copy of the object being renamed waits for that rename, and stays.
    const std::string newer = stored + std::string(2, '\0');
    auto again = std::async(std::launch::async, [&] { Store(pool, held, newer, ObjectCompression()); });
    EXPECT_EQ(again.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout) << c.name;
    pool.gate.Open();
    ASSERT_EQ(again.wait_for(kDeadline), std::future_status::ready) << c.name;
    other.get();
    again.get();
    pool.Drain();
    EXPECT_EQ(ReadFile(folder_.Path("held.dcm")), newer) << c.name;
    if (c.compressed)
      EXPECT_TRUE(Compressed(Object(c.name))) << c.name;
    else
      EXPECT_EQ(ReadFile(folder_.Path(c.name)), stored) << c.name;
  }
}

TEST_F(IntakeCompressionTest, AStudyIsPendingUntilItsCompressionsAreDoneAndTheDrainFinishesThem) {
  ObjectCompression plan;
  const std::string stored = FixedUp(kCT, "CT", plan);
  HeldCompression pool;
  for (const char* name : {"a.dcm", "b.dcm", "c.dcm"}) Store(pool, Object(name), stored, plan, u"1.2.3");
  EXPECT_TRUE(pool.Pending(u"1.2.3"));
  EXPECT_FALSE(pool.Pending(u"1.2.4"));
  ASSERT_TRUE(pool.WaitHeld(1));
  auto drained = std::async(std::launch::async, [&] { pool.Drain(); });
  EXPECT_EQ(drained.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout) << "the drain waits";
  pool.Open();
  ASSERT_EQ(drained.wait_for(kDeadline), std::future_status::ready);
  EXPECT_FALSE(pool.Pending(u"1.2.3"));
  for (const char* name : {"a.dcm", "b.dcm", "c.dcm"}) EXPECT_TRUE(Compressed(Object(name))) << name;
  // A drained pool compresses on the thread that stores.
  Store(pool, Object("d.dcm"), stored, plan);
  EXPECT_TRUE(Compressed(Object("d.dcm")));
}

// The pool takes half the processors the process may run on, not the machine's count: a host held
// to a few cores (pinned, or a container's share) compresses fewer objects at once, each of which
// holds its working copies beside the object being received.
TEST(IntakeCompressionThreads, HalfTheProcessorsTheProcessMayRunOnOneToFour) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  struct Restore {
    cpu_set_t set;
    ~Restore() { sched_setaffinity(0, sizeof set, &set); }
  } restore{all};
  std::vector<int> usable;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &all)) usable.push_back(cpu);
  struct Case {
    size_t processors, threads;
  } cases[] = {{1, 1}, {2, 1}, {3, 1}, {4, 2}, {6, 3}, {8, 4}, {12, 4}};
  for (const Case& c : cases) {
    if (c.processors > usable.size()) continue;
    cpu_set_t some;
    CPU_ZERO(&some);
    for (size_t i = 0; i < c.processors; ++i) CPU_SET(usable[i], &some);
    ASSERT_EQ(sched_setaffinity(0, sizeof some, &some), 0);
    EXPECT_EQ(IntakeCompressionThreads(), c.threads) << c.processors << " processors";
  }
}

// An upload list over the test's folders whose received objects go through the product's analysis
// to the test's compression pool.
class ReceivingListTest : public UpQueueDataTest {
 protected:
  void SetUp() override {
    UpQueueDataTest::SetUp();
    fs::create_directories(folder_.Path("module"));
    LSysConfig::SetModuleFolder(folder_.Wide("module"));
    GetUploadThread().SetLastAccount(LAccountInfo());
    fs::create_directories(folder_.Path("dicom"));
  }
  void TearDown() override {
    list_.reset();
    LSysConfig::SetModuleFolder(u"");
    UpQueueDataTest::TearDown();
  }
  void MakeList(std::unique_ptr<LIntakeCompression> compression) {
    list_ = std::make_unique<IntakeList>(folder_.Wide("queue") + u"/", folder_.Wide("dicom") + u"/");
    // The bytes each object is stored with, before any compression of it, are kept by SOP UID.
    list_->receivedAnalysis = [this](LMemoryStream& stream, LJSON& info, ObjectCompression* deferred) {
      const bool analysed = GetUploadThread().DicomAnalysis(stream, info, deferred);
      stored_[info["SopUID"].GetString().ToUtf8().c_str()] =
          std::string(reinterpret_cast<const char*>(stream.Memory()), stream.GetSize());
      return analysed;
    };
    list_->UseCompression(std::move(compression));
  }
  std::unique_ptr<IntakeList> list_;
  std::map<std::string, std::string> stored_;
};

// The list: a received study whose quiet period has passed stays receiving while one of its
// objects is still being compressed, and is queued once it is done.
class IntakeCompressionListTest : public ReceivingListTest {
 protected:
  void SetUp() override {
    ReceivingListTest::SetUp();
    auto held = std::make_unique<HeldCompression>();
    held_ = held.get();
    MakeList(std::move(held));
  }
  void TearDown() override {
    held_->Open();
    ReceivingListTest::TearDown();
  }
  HeldCompression* held_ = nullptr;
};

TEST_F(IntakeCompressionListTest, AReceivedStudyIsQueuedOnlyOnceItsCompressionsAreDone) {
  FixupObject object(kCT, "CT", "ACME");
  object.Put(0x00080008, "ORIGINAL\\PRIMARY\\AXIAL");
  object.Put(0x00100010, "Patient");
  auto* received = new LMemoryStream;
  object.set.SaveToStream(received);
  ASSERT_TRUE(list_->OnDicomStorageEndSCP("x", received, nullptr, "SCU"));
  ASSERT_EQ(list_->Pump(), 1u);
  ASSERT_EQ(list_->entries.size(), 1u);
  LUpQueueData* job = list_->entries[0];
  ASSERT_TRUE(held_->WaitHeld(1));
  list_->fixedClock = true;
  list_->now = LDateTime(LDateTime::Now().Value() + 1.0);  // a day later: the quiet period is over
  list_->AutoStart();
  EXPECT_TRUE(list_->posted.empty());
  EXPECT_EQ(job->state.load(), LUpQueueData::kReceiving);
  held_->Open();
  const auto until = std::chrono::steady_clock::now() + kDeadline;
  while (list_->posted.empty() && std::chrono::steady_clock::now() < until) {
    list_->AutoStart();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(list_->posted.size(), 1u);
  EXPECT_EQ(list_->posted[0].first, 115);
  int objects = 0;
  for (const auto& entry : fs::directory_iterator(folder_.Path("dicom"))) {
    if (entry.path().extension() != ".dcm") continue;
    ++objects;
    WideString path;
    path.AssignUtf8(entry.path().string().c_str(), -1);
    if (!path.empty() && path.back() == u'\0') path.pop_back();
    EXPECT_TRUE(Compressed(path));
  }
  EXPECT_EQ(objects, 1);
}

// The forwarder's copy of an object whose compression is still to come: a mark names it before the
// device is answered, so that a run that ends before the compression (a kill) leaves the next run a
// note to write the copy from the stored object; once the copy is there the mark goes, and a copy the
// forwarder has taken away is not written again.
TEST_F(IntakeCompressionListTest, AForwarderCopyTheCompressionDidNotWriteIsWrittenByTheNextRun) {
  fs::create_directories(folder_.Path("transfer"));
  IdleForwarder forwarder(folder_.Wide("transfer") + u"/");
  forwarder.Enabled = true;
  list_->storageScu = &forwarder;
  FixupObject object(kCT, "CT", "ACME");
  object.Put(0x00080008, "ORIGINAL\\PRIMARY\\AXIAL");
  auto* received = new LMemoryStream;
  object.set.SaveToStream(received);
  ASSERT_TRUE(list_->OnDicomStorageEndSCP("x", received, nullptr, "SCU"));
  ASSERT_TRUE(held_->WaitHeld(1));
  std::vector<fs::path> marks;
  for (const auto& entry : fs::directory_iterator(folder_.Path("transfer"))) marks.push_back(entry.path());
  ASSERT_EQ(marks.size(), 1u);
  ASSERT_EQ(marks[0].extension(), ".pending") << "the copy is marked before the answer";
  const fs::path copy = marks[0].parent_path() / marks[0].stem();

  // The run ends here; the next one writes the copy from the stored object.
  EXPECT_EQ(RecoverTransferCopies(folder_.Wide("transfer")), 1);
  EXPECT_TRUE(fs::exists(copy));
  EXPECT_FALSE(fs::exists(marks[0]));
  fs::remove(copy);  // forwarded
  EXPECT_EQ(RecoverTransferCopies(folder_.Wide("transfer")), 0);
  EXPECT_FALSE(fs::exists(copy)) << "a forwarded copy is not written again";

  // Without a kill, the compression writes the copy and takes the mark away.
  held_->Open();
  const auto until = std::chrono::steady_clock::now() + kDeadline;
  while ((!fs::exists(copy) || fs::exists(marks[0])) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(fs::exists(copy));
  EXPECT_FALSE(fs::exists(marks[0]));
  const fs::path stored = folder_.Path("dicom") / copy.filename();
  EXPECT_EQ(ReadFile(copy), ReadFile(stored)) << "the copy is the compressed object";
  list_->storageScu = nullptr;
}

// An association's compressions wait until it ends, or until it has sent the hold's bound of them,
// while an object without an association (the shared folder's) is compressed at once: with one
// compression thread taking its work in order, an object stored after the association's is
// compressed only after theirs had they started. Once started, each leaves the file the
// compression of the stored object makes.
class AssociationHoldTest : public ReceivingListTest {
 protected:
  void MakeList(CompressionHold hold) { ReceivingListTest::MakeList(std::make_unique<LIntakeCompression>(1, 16, hold)); }
  // Sends an axial CT slice of the study over the SCP's connection; 0: no association.
  void Send(const std::string& study, const std::string& sop, uint64_t connection) {
    FixupObject object(kCT, "CT", "ACME");
    object.Put(0x00080008, "ORIGINAL\\PRIMARY\\AXIAL");
    object.Put(0x0020000D, study.c_str());
    object.Put(0x0020000E, (study + ".1").c_str());
    object.Put(0x00080018, sop.c_str());
    object.Put(0x00020003, sop.c_str());
    auto* received = new LMemoryStream;
    object.set.SaveToStream(received);
    const dicomnet::NotifiedConnectionScope notified(connection);
    ASSERT_TRUE(list_->OnDicomStorageEndSCP("x", received, &device_, "SCU"));
  }
  // What the SCP names for every association from the device's address.
  LSocketParams device_ = [] {
    LSocketParams device;
    device.address = "127.0.0.1";
    device.port = 104;
    return device;
  }();
  void End(uint64_t connection) {
    const dicomnet::NotifiedConnectionScope notified(connection, true);
    list_->OnDicomDisconnectSCP(device_.address, device_.port, "", 10, 10);
  }
  // The stored file of the object.
  fs::path File(const std::string& sop) const {
    for (const auto& entry : fs::directory_iterator(folder_.Path("dicom")))
      if (entry.path().filename().string().rfind(sop + ".", 0) == 0 && entry.path().extension() == ".dcm")
        return entry.path();
    return {};
  }
  static WideString Wide(const fs::path& path) {
    WideString wide;
    wide.AssignUtf8(path.string().c_str(), -1);
    if (!wide.empty() && wide.back() == u'\0') wide.pop_back();
    return wide;
  }
  bool WaitCompressed(const std::string& sop) const {
    const auto until = std::chrono::steady_clock::now() + kDeadline;
    while (std::chrono::steady_clock::now() < until) {
      const fs::path file = File(sop);
      if (!file.empty() && Compressed(Wide(file))) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // The stored object compressed as the intake's plan for a CT slice asks.
  static std::string CompressedForm(const std::string& stored) {
    ObjectCompression plan;
    FixedUp(kCT, "CT", plan);
    LMemoryStream stream;
    stream.WriteBuffer(stored.data(), static_cast<uint32_t>(stored.size()));
    stream.SetPosition(0);
    dicom::DataSetHandle set(&stream);
    EXPECT_TRUE(CompressObject(set, plan, u"test"));
    return Encoded(set);
  }
};

TEST_F(AssociationHoldTest, AnAssociationsCompressionsWaitForItsEndOrTheHoldsBound) {
  struct Case {
    const char* name;
    CompressionHold hold;
    size_t startedWhileSending;  // of the five objects
  } cases[] = {
      {"held until the end", CompressionHold(), 0},
      {"a bound of three objects", CompressionHold{3, uint64_t{1} << 30}, 3},
      {"a bound of bytes each object reaches", CompressionHold{1000, 1}, 5},
      {"objects as large as a large object", CompressionHold{1000, uint64_t{1} << 30, 1}, 5},
      {"an age each object reaches", CompressionHold{1000, uint64_t{1} << 30, uint64_t{8} << 20, std::chrono::milliseconds(0)}, 5},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeList(c.hold);
    const std::string study = "7.1." + std::to_string(++round);
    const uint64_t connection = 40100 + round;
    std::vector<std::string> sops;
    for (int i = 0; i < 5; ++i) {
      sops.push_back(study + ".1." + std::to_string(i));
      Send(study, sops.back(), connection);
    }
    // An object of the shared folder, compressed once what was started before it is done.
    const std::string probe = study + ".9.1";
    Send(study + ".9", probe, 0);
    ASSERT_TRUE(WaitCompressed(probe));
    for (size_t i = 0; i < sops.size(); ++i)
      EXPECT_EQ(Compressed(Wide(File(sops[i]))), i < c.startedWhileSending) << sops[i];
    EXPECT_EQ(list_->CompressionsPending(WideString(study.c_str())), c.startedWhileSending < sops.size());

    End(connection);
    const auto until = std::chrono::steady_clock::now() + kDeadline;
    while (list_->CompressionsPending(WideString(study.c_str())) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(list_->CompressionsPending(WideString(study.c_str())));
    for (size_t i = 0; i < sops.size(); ++i)
      EXPECT_EQ(ReadFile(File(sops[i])), CompressedForm(stored_[sops[i]])) << sops[i];
    list_.reset();
  }
}

// A device may keep its association open all day and send a study now and then: the study's
// compressions, which its upload waits for, do not wait for the association's end. The list's
// timer starts those held for the hold's age, though nothing more arrives.
TEST_F(AssociationHoldTest, AnAssociationKeptOpenHasItsCompressionsStartedByTheListsTimer) {
  MakeList(CompressionHold{1000, uint64_t{1} << 30, uint64_t{8} << 20, std::chrono::milliseconds(300)});
  const std::string sop = "7.2.1.1.1";
  Send("7.2.1", sop, 40200);
  EXPECT_TRUE(list_->CompressionsPending(u"7.2.1"));
  const auto until = std::chrono::steady_clock::now() + kDeadline;
  while (list_->CompressionsPending(u"7.2.1") && std::chrono::steady_clock::now() < until) {
    list_->OnWindowTimer(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_FALSE(list_->CompressionsPending(u"7.2.1")) << "the association never ended";
  EXPECT_EQ(ReadFile(File(sop)), CompressedForm(stored_[sop]));
}

}  // namespace
