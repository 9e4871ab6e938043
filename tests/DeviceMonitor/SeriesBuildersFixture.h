// Shared by the series builders' tests: a scratch folder, the volume script and the DCMTK tools.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "CapturingLogSink.h"
#include "ConverterTestSupport.h"
#include "OVGeneral/ServiceConfig.h"
#include "SysUtils/SysConfig.h"
#include "TempFolder.h"

class SeriesBuildersFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!converter_test::HavePython() || !converter_test::HaveDcmtk())
      GTEST_SKIP() << "python3 with numpy/pydicom and DCMTK are needed";
  }
  void TearDown() override {
    if (!configured_) return;
    config_.reset();
    LSysConfig::SetModuleFolder(u"");
  }

  // An upload thread (not started) over a module folder of the test's own; call from SetUp, and
  // release it before the fixture's TearDown runs.
  template <class Thread>
  std::unique_ptr<Thread> MakeThread() {
    std::filesystem::create_directories(folder_.Path("module"));
    LSysConfig::SetModuleFolder(folder_.Wide("module"));
    configured_ = true;
    config_ = std::make_unique<LServiceConfig>(folder_.Wide("module"));
    return std::make_unique<Thread>(folder_.Wide("module"), *config_);
  }

  static std::string Script() { return std::string(TEST_SOURCE_DIR) + "/tests/DeviceMonitor/volume_sources.py"; }
  std::string Volumes(const std::string& arguments) {
    return converter_test::Output("/usr/bin/python3 " + converter_test::Quote(Script()) + " " + arguments);
  }
  // Makes sources in one run; each group "KIND NAME FRAMES ROWS COLS [key=value ...]".
  void Make(const std::vector<std::string>& groups) {
    std::string arguments = "make";
    for (size_t i = 0; i < groups.size(); ++i) {
      const size_t name = groups[i].find(' ');
      arguments += (i ? " -- " : " ") + groups[i].substr(0, name + 1) + Quoted(groups[i].substr(name + 1));
    }
    Volumes(arguments);
  }
  // "NAME rest" with the name made a quoted path in the folder.
  std::string Quoted(const std::string& group) {
    const size_t end = group.find(' ');
    return converter_test::Quote(folder_.Path(group.substr(0, end)).string()) + (end == std::string::npos ? "" : group.substr(end));
  }
  std::string PathOf(const std::string& name) const { return converter_test::Quote(folder_.Path(name).string()); }

  // "LEVEL TAG: TEXT" of a log record.
  static std::string Describe(const CapturedLogRecord& r) {
    return std::to_string(r.level) + " " + r.tag.ToUtf8().c_str() + ": " + r.text.ToUtf8().c_str();
  }

  static std::vector<std::filesystem::path> Files(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> files;
    if (std::filesystem::exists(dir))
      for (const auto& entry : std::filesystem::directory_iterator(dir)) files.push_back(entry.path());
    return files;
  }

  TempFolder folder_;
  std::unique_ptr<LServiceConfig> config_;
  bool configured_ = false;
};
