// Scratch installation for the uninstaller tests: a registry root, shell folders, an installation
// folder with files, and programs (copies of /bin/sleep) started from it.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "SysUtils/Registry.h"
#include "TempFolder.h"
#include "UninstallPlaces.h"

extern char** environ;

namespace fs = std::filesystem;

inline WideString Wide(const fs::path& path) {
  WideString w;
  w.AssignUtf8(path.string().c_str(), -1);
  return w;
}

inline void WriteFile(const fs::path& path, const std::string& text = "x") {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

class UninstallFixture {
 public:
  UninstallFixture() {
    ::setenv("STRANDEL_REGISTRY_ROOT", root_.Path("registry").c_str(), 1);
    install_ = root_.Path("Program Files/Carvelin");
    programs_ = root_.Path("shell/Programs");
    desktop_ = root_.Path("shell/Desktop");
    WriteFile(install_ / "uninstall");
    WriteFile(install_ / "libStrandel.so");
    WriteFile(install_ / "Config/DcmConfig.ini");
    WriteFile(install_ / "Logs/a/b/deep.log");
    WriteFile(programs_ / "Carvelin/Carvelin.lnk");
    WriteFile(programs_ / "Carvelin/Tools/uninstall.lnk");
    WriteFile(programs_ / "Other/keep.lnk");
    WriteFile(desktop_ / "Vistrane.lnk");
    WriteFile(desktop_ / "keep.lnk");
    RegistrySetValue(LRegistryHive::LocalMachine, UninstallKeyPath(false), kInstallLocationValue, Wide(install_));
    RegistrySetValue(LRegistryHive::LocalMachine, RunKeyPath(false), kRunValue, Wide(install_ / "Carvelin"));
    RegistrySetValue(LRegistryHive::LocalMachine, RunKeyPath(false), u"Other", u"/opt/other");
    const WideString shell = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
    RegistrySetValue(LRegistryHive::LocalMachine, shell, u"Common Programs", Wide(programs_));
    RegistrySetValue(LRegistryHive::LocalMachine, shell, u"Common Desktop", Wide(desktop_));
  }
  ~UninstallFixture() {
    for (pid_t pid : children_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }

  // Starts a copy of /bin/sleep at path (copied there first).
  pid_t StartProgram(const fs::path& path) {
    fs::create_directories(path.parent_path());
    fs::copy_file("/bin/sleep", path, fs::copy_options::overwrite_existing);
    std::string program = path.string();
    std::string seconds = "600";
    char* argv[] = {program.data(), seconds.data(), nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) return 0;
    children_.push_back(pid);
    // Wait until the child runs the copied program (exec done).
    for (int i = 0; i < 200; ++i) {
      std::error_code ec;
      if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) == path) break;
      ::usleep(5000);
    }
    return pid;
  }

  // True once the child has ended (it is reaped here when the worker did not).
  static bool HasEnded(pid_t pid) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    return done == pid || (done < 0 && errno == ECHILD);
  }

  TempFolder root_;
  fs::path install_, programs_, desktop_;
  std::vector<pid_t> children_;
};
