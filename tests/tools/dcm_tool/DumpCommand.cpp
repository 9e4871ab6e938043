// dcm_tool dump FILE: reads the file as the system does and prints its dump, one line per log
// record of the data set's Dump (children indented with "   |"). A read failure is printed to
// standard error after the elements read so far, and the exit code is 1.
#include <cstdio>
#include <exception>

#include "DicomSet/DataSetHandle.h"
#include "SysUtils/Log.h"
#include "ToolCommand.h"
#include "ToolPaths.h"

namespace {

// Prints the dump's records as UTF-8 lines; everything else goes to standard error.
class DumpSink : public LLogSink {
 public:
  DumpSink() { previous_ = SetLogSink(this); }
  ~DumpSink() override { SetLogSink(previous_); }
  void Write(int32_t level, const WideString& tag, const WideString& text) override {
    if (level == 0 && tag == u"DataSet")
      std::printf("%s\n", text.ToUtf8().c_str());
    else
      std::fprintf(stderr, "%s: %s\n", tag.ToUtf8().c_str(), text.ToUtf8().c_str());
  }

 private:
  LLogSink* previous_ = nullptr;
};

}  // namespace

static tool::ToolCommand dump("dump", "FILE", [](const std::vector<std::string>& args) {
  if (args.size() != 1) {
    std::fprintf(stderr, "dump needs one file\n");
    return 2;
  }
  DumpSink sink;
  try {
    dicom::DataSetHandle set(tool::Utf8Path(args[0]));
    set.Dump();
    std::fflush(stdout);
    if (!set.GetErrorText().IsEmpty()) {
      std::fprintf(stderr, "%s\n", set.GetErrorText().ToUtf8().c_str());
      return 1;
    }
    return 0;
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
});
