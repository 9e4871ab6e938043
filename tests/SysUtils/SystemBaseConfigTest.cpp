// The DICOM service configuration and the log folder are per process: a probe program copied into
// a temporary module folder answers for them.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "TempFolder.h"

namespace fs = std::filesystem;

namespace {

struct ProbeRun {
  TempFolder temp;
  fs::path program = temp.Path("bin/system_probe");
  ProbeRun() {
    fs::create_directories(program.parent_path());
    fs::copy_file(SYSTEM_PROBE, program);
  }
  std::string Run(const std::string& arguments) const {
    std::string out;
    if (std::FILE* pipe = ::popen(("'" + program.string() + "' " + arguments + " 2>/dev/null").c_str(), "r")) {
      char buffer[512];
      while (size_t n = std::fread(buffer, 1, sizeof(buffer), pipe)) out.append(buffer, n);
      ::pclose(pipe);
    }
    return out;
  }
};

TEST(SystemBaseConfig, ReadOnceFromTheModulesConfigFolder) {
  ProbeRun probe;
  fs::create_directories(probe.temp.Path("bin/Config"));
  TempFolder::WriteBytes(probe.temp.Path("bin/Config/DcmConfig.ini"), "[DicomServer]\r\nAETitle=ARCHIVE\r\nPort=104\r\n");
  EXPECT_EQ(probe.Run("base-config DicomServer Port"), "104 same\n");
  EXPECT_EQ(probe.Run("base-config dicomserver aetitle"), "ARCHIVE same\n");
  EXPECT_EQ(probe.Run("base-config DicomServer Missing"), " same\n");
}

TEST(SystemBaseConfig, AMissingFileStaysMissingForTheProcess) {
  ProbeRun probe;
  EXPECT_EQ(probe.Run("base-config A B"), "null\n");
  // The file appears after the first call: the process keeps its answer.
  EXPECT_EQ(probe.Run("base-config-late"), "null\nnull\n");
  EXPECT_TRUE(fs::exists(probe.temp.Path("bin/Config/DcmConfig.ini")));
}

TEST(LogPaths, TheLogFolderIsBesideTheProgram) {
  ProbeRun probe;
  EXPECT_EQ(probe.Run("log-folder"), probe.temp.Path("bin/Logs").string() + "\n");
}

}  // namespace
