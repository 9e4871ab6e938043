// dcm_tool dump FILE: reads the file as the system does and prints its dump, one line per log
// record of the data set's Dump (children indented with "   |"). A read failure is printed to
// standard error after the elements read so far, and the exit code is 1.
#include <cstdio>
#include <exception>
#include <stdexcept>

#include "DataSetInput.h"
#include "SysUtils/Log.h"

namespace {

// Prints the dump's records as UTF-8 lines; everything else goes to the tool's own sink.
class DumpSink : public LLogSink {
 public:
  DumpSink() { previous_ = SetLogSink(this); }
  ~DumpSink() override { SetLogSink(previous_); }
  void Write(int32_t level, const WideString& tag, const WideString& text) override {
    if (level == 0 && tag == u"DataSet")
      std::printf("%s\n", text.ToUtf8().c_str());
    else
      previous_->Write(level, tag, text);
  }
  void LogException(const std::exception& e, const char* sourceFile, int32_t line) override {
    previous_->LogException(e, sourceFile, line);
  }
  int32_t Verbosity() const override { return previous_->Verbosity(); }

 private:
  LLogSink* previous_ = nullptr;
};

}  // namespace

static tool::ToolCommand dump("dump", "FILE", "Reads a DICOM file and prints its elements, nested ones indented.",
                              [](const std::vector<std::string>& args) {
                                tool::RequireArgCount(args, 1, 1);
                                DumpSink sink;
                                const auto set = tool::ReadDataSet(args[0]);
                                set->Dump();
                                std::fflush(stdout);
                                if (!set->GetErrorText().IsEmpty())
                                  throw std::runtime_error(args[0] + ": " + std::string(set->GetErrorText().ToUtf8()));
                                return 0;
                              });
