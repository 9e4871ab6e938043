// The run-time loaded video library: binding by name against stand-in libraries, the log records
// of a missing file and of a failed load, the log parameters handed to the library, and the close
// of a video object's coder.
#include <dlfcn.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "CapturingLogSink.h"
#include "TempFolder.h"
#include "SysUtils/OVVideo.h"
#include "SysUtils/OVVideoDLL.h"
#include "SysUtils/Paths.h"

namespace {

namespace fs = std::filesystem;

// Position i here is paired with position i of EntryPoints. A name added, removed or moved must
// change in both lists, or an entry point is compared with another function's address.
const char* const kExportNames[] = {"IOVVideo_Open",  "IOVVideo_Close",        "IOVVideo_Set",
                                    "IOVVideo_SetEx", "IOVVideo_SetKeyFrame",  "IOVVideo_Width",
                                    "IOVVideo_Height", "IOVVideo_EncodeYUV420", "IOVVideo_DecodeYUV420",
                                    "IOVVideo_IsHard", "ILogger_SetParam"};

// The loader's entry points in the order of kExportNames.
std::vector<void*> EntryPoints(const LOVVideoDLL& loader) {
  // The members have different function types, so they are cast to void* to fit one list and to
  // compare with what dlsym returns.
  return {reinterpret_cast<void*>(loader.IOVVideo_Open),         reinterpret_cast<void*>(loader.IOVVideo_Close),
          reinterpret_cast<void*>(loader.IOVVideo_Set),          reinterpret_cast<void*>(loader.IOVVideo_SetEx),
          reinterpret_cast<void*>(loader.IOVVideo_SetKeyFrame),  reinterpret_cast<void*>(loader.IOVVideo_Width),
          reinterpret_cast<void*>(loader.IOVVideo_Height),       reinterpret_cast<void*>(loader.IOVVideo_EncodeYUV420),
          reinterpret_cast<void*>(loader.IOVVideo_DecodeYUV420), reinterpret_cast<void*>(loader.IOVVideo_IsHard),
          reinterpret_cast<void*>(loader.ILogger_SetParam)};
}

// The stand-in library at folder, opened a second time by the test to look its names up itself.
class StandIn {
 public:
  // Opening a library that is already loaded gives the same mapping with one more reference. The
  // test therefore sees the same addresses and the same counters as a loader that opened this
  // file.
  explicit StandIn(const std::string& folder) : handle_(::dlopen((folder + "/libOVVideo.so").c_str(), RTLD_NOW | RTLD_LOCAL)) {}
  ~StandIn() {
    if (handle_) ::dlclose(handle_);
  }
  bool Loaded() const { return handle_ != nullptr; }
  // Check Loaded() first: on Linux a null handle means RTLD_DEFAULT, and dlsym would search the
  // whole program instead of this library.
  void* Symbol(const char* name) const { return ::dlsym(handle_, name); }
  // Calls an exported function that takes no arguments. R must be its real return type, since
  // nothing checks the cast, and the name must exist, or a null pointer is called.
  template <typename R>
  R Call(const char* name) const {
    return reinterpret_cast<R (*)()>(Symbol(name))();
  }

 private:
  // Null when dlopen failed; otherwise one reference, given back by the destructor.
  void* handle_;
};

TEST(OVVideoDLL, BindsEveryExportedNameToTheLibrarysOwnAddress) {
  CapturingLogSink sink;
  const LOVVideoDLL loader(WideString(OVVIDEO_FULL_DIR), u"/var/log/app/");
  ASSERT_TRUE(loader.IsLoaded());
  const StandIn standIn(OVVIDEO_FULL_DIR);
  ASSERT_TRUE(standIn.Loaded());
  const auto entryPoints = EntryPoints(loader);
  for (size_t i = 0; i < std::size(kExportNames); ++i) {
    EXPECT_NE(entryPoints[i], nullptr) << kExportNames[i];
    // Comparing with the library's own address catches a name bound to the wrong member, which a
    // check for null would let through.
    EXPECT_EQ(entryPoints[i], standIn.Symbol(kExportNames[i])) << kExportNames[i];
  }
  EXPECT_TRUE(sink.Records().empty());
}

TEST(OVVideoDLL, HandsTheLibraryItsLogFileBaseAndTheLoggersLevel) {
  // This reference keeps the library mapped for the whole loop, so its call counter carries on
  // from one loader to the next.
  const StandIn standIn(OVVIDEO_FULL_DIR);
  ASSERT_TRUE(standIn.Loaded());
  // The logger's verbosity and the level the library gets: the verbosity when it is 1 to 3.
  const std::pair<int32_t, int32_t> cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 0}, {9, 0}, {-1, 0}};
  for (const auto& [verbosity, level] : cases) {
    CapturingLogSink sink;
    // The verbosity has to be set before the loader is built, because the constructor is what
    // hands the level over.
    sink.SetVerbosity(verbosity);
    // The counter belongs to the library and may already have been raised by other tests in this
    // process, so only the difference counts.
    const int32_t callsBefore = standIn.Call<int32_t>("StandInSetParamCalls");
    const LOVVideoDLL loader(WideString(OVVIDEO_FULL_DIR), u"/srv/\u5f71\u50cf/Logs/");
    EXPECT_EQ(standIn.Call<int32_t>("StandInSetParamCalls"), callsBefore + 1);
    EXPECT_EQ(standIn.Call<int32_t>("StandInLogLevel"), level) << "verbosity " << verbosity;
    // GB18030 bytes of the folder, then the library's file prefix.
    EXPECT_EQ(std::string(standIn.Call<const char*>("StandInLogFileBase")), "/srv/\xd3\xb0\xcf\xf1/Logs/OVVideo");
  }
}

TEST(OVVideoDLL, InitOnALoadedLibraryDoesNothing) {
  const StandIn standIn(OVVIDEO_FULL_DIR);
  LOVVideoDLL loader(WideString(OVVIDEO_FULL_DIR), u"/tmp/");
  // Read after construction, which has already handed over the parameters once. A further call
  // from either Init would raise the count.
  const int32_t calls = standIn.Call<int32_t>("StandInSetParamCalls");
  loader.Init();
  loader.Init();
  EXPECT_EQ(standIn.Call<int32_t>("StandInSetParamCalls"), calls);
  EXPECT_TRUE(loader.IsLoaded());
}

TEST(OVVideoDLL, MissingFileIsLoggedAndLeavesEveryEntryPointNull) {
  TempFolder folder;
  CapturingLogSink sink;
  const LOVVideoDLL loader(FromOsPath(folder.Root().string()), u"/tmp/");
  EXPECT_FALSE(loader.IsLoaded());
  for (void* entryPoint : EntryPoints(loader)) EXPECT_EQ(entryPoint, nullptr);
  const auto records = sink.Records();
  // A single record shows that the loader stops at the missing file and does not go on to log a
  // failed load as well.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, 2);
  EXPECT_EQ(records[0].tag, u"LOVVideoDLL::Init");
  EXPECT_EQ(records[0].text, FromOsPath(folder.Root().string()) + u"/libOVVideo.so Dynamic library initialization errors!File not exist");
}

TEST(OVVideoDLL, FailedLoadIsLoggedWithTheLoadersMessage) {
  TempFolder folder;
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // loader opens the file. The file exists, which takes the loader past the missing-file check to
  // the load itself.
  std::ofstream(folder.Root().string() + "/libOVVideo.so") << "not a shared library";
  CapturingLogSink sink;
  const LOVVideoDLL loader(FromOsPath(folder.Root().string()), u"/tmp/");
  EXPECT_FALSE(loader.IsLoaded());
  for (void* entryPoint : EntryPoints(loader)) EXPECT_EQ(entryPoint, nullptr);
  const auto records = sink.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, 2);
  EXPECT_EQ(records[0].tag, u"LOVVideoDLL::Init");
  // What follows the prefix is the system loader's own wording, which can vary, so the test only
  // asks that it names the file.
  const std::u16string prefix = u"LoadLibraryEx Failed, errorCode: ";
  ASSERT_GT(records[0].text.size(), prefix.size());
  EXPECT_EQ(records[0].text.substr(0, prefix.size()), prefix);
  EXPECT_TRUE(records[0].text.Contains(u"libOVVideo.so")) << records[0].text.ToUtf8();
}

TEST(OVVideoDLL, NamesTheLibraryLacksStayNullAndTheOthersAreBound) {
  CapturingLogSink sink;
  const LOVVideoDLL loader(WideString(OVVIDEO_PARTIAL_DIR), u"/tmp/");
  ASSERT_TRUE(loader.IsLoaded());
  const StandIn standIn(OVVIDEO_PARTIAL_DIR);
  const auto entryPoints = EntryPoints(loader);
  for (size_t i = 0; i < std::size(kExportNames); ++i) {
    const std::string name = kExportNames[i];
    // These three names are absent from the partial library. ILogger_SetParam is among them, so
    // the constructor must also manage without handing over log parameters.
    const bool lacking = name == "IOVVideo_SetKeyFrame" || name == "IOVVideo_IsHard" || name == "ILogger_SetParam";
    EXPECT_EQ(entryPoints[i], lacking ? nullptr : standIn.Symbol(kExportNames[i])) << name;
  }
  // A name that is not found leaves no log record; a caller learns of it only from the null entry
  // point.
  EXPECT_TRUE(sink.Records().empty());
}

TEST(OVVideoDLL, InstanceLoadsFromTheModuleFolderOnceForAllThreads) {
  std::vector<LOVVideoDLL*> seen(8, nullptr);
  std::vector<std::thread> threads;
  // Each thread writes only its own element and the vector is not resized, so no lock is needed.
  // The index is captured by value because the loop goes on changing it.
  for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&seen, i] { seen[i] = &LOVVideoDLL::Instance(); });
  for (auto& thread : threads) thread.join();
  for (LOVVideoDLL* loader : seen) EXPECT_EQ(loader, seen[0]);
  // The test program's folder holds the full stand-in.
  ASSERT_EQ(fs::canonical(OVVIDEO_FULL_DIR), fs::canonical(ToOsPath(ExtractFileDir(GetModulePath()))));
  // Holds only because of the folder check above: Instance takes no folder and looks beside the
  // running program.
  EXPECT_TRUE(seen[0]->IsLoaded());
  for (void* entryPoint : EntryPoints(*seen[0])) EXPECT_NE(entryPoint, nullptr);
}

TEST(OVVideo, DestructorClosesTheCoderThroughTheLoader) {
  const LOVVideoDLL loader(WideString(OVVIDEO_FULL_DIR), u"/tmp/");
  const StandIn standIn(OVVIDEO_FULL_DIR);
  int coder = 0;
  const int32_t calls = standIn.Call<int32_t>("StandInCloseCalls");
  {
    // The video takes its loader by non-const reference, hence the cast. The inner scope ends its
    // life before the counter is read again.
    LOVVideo video(&coder, const_cast<LOVVideoDLL&>(loader));
    video.Stream().Write("frame", 5);
  }
  EXPECT_EQ(standIn.Call<int32_t>("StandInCloseCalls"), calls + 1);
  EXPECT_EQ(standIn.Call<void*>("StandInClosedCoder"), &coder);
}

TEST(OVVideo, WithoutTheLibraryNothingIsClosed) {
  TempFolder folder;
  CapturingLogSink sink;
  // The folder is empty, so this loader's entry points stay null, and the sink takes the record of
  // the missing file.
  LOVVideoDLL loader(FromOsPath(folder.Root().string()), u"/tmp/");
  int coder = 0;
  { LOVVideo video(&coder, loader); }  // no close entry point: nothing to call, nothing crashes
  EXPECT_EQ(loader.IOVVideo_Close, nullptr);
}

}  // namespace
