// import_tool fixup IN OUT [--dental-id ID] [--guid G] [--clinic-name NAME] [--log-level N]: runs
// the vendor fix-ups over IN with that account suffix (the dental id of a clinic login, else the
// user GUID) and saves OUT as the per-file analysis does: the changed object when the pass says
// it changed, else IN's bytes unchanged. Prints the pass's result, "true" or "false".
// --log-level N prints the log records to standard error as "LEVEL TAG: TEXT", with the logger
// admitting verbosity N (the fix-ups' warnings need 1 or more).
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>

#include "../dcm_tool/DataSetInput.h"
#include "Strandel/UploadThread.h"
#include "SysUtils/Log.h"
#include "StderrLogSink.h"
#include "ToolCommand.h"

namespace {

int LogLevel(const std::string& text) {
  if (text.size() != 1 || text[0] < '0' || text[0] > '3')
    throw tool::UsageError("--log-level takes 0, 1, 2 or 3; got '" + text + "'");
  return text[0] - '0';
}

}  // namespace

static tool::ToolCommand fixup(
    "fixup", "IN OUT [--dental-id ID] [--guid G] [--clinic-name NAME] [--log-level N]",
    "Runs the vendor fix-ups over IN for an account (dental id, else user GUID) and saves OUT as the analysis would; "
    "prints the result.",
    [](const std::vector<std::string>& args) {
      tool::RequireArgCount(args, 2, 10);
      LAccountInfo account;
      std::string clinic;
      int logLevel = -1;
      for (size_t i = 2; i < args.size(); i += 2) {
        if (i + 1 >= args.size()) throw tool::UsageError(args[i] + " needs a value");
        const std::string& value = args[i + 1];
        if (args[i] == "--dental-id")
          account.dentalid = tool::Utf8Path(value);
        else if (args[i] == "--guid")
          account.GUID = tool::Utf8Path(value);
        else if (args[i] == "--clinic-name")
          clinic = value;
        else if (args[i] == "--log-level")
          logLevel = LogLevel(value);
        else
          throw tool::UsageError("unknown option '" + args[i] + "'");
      }
      // The tool's records go nowhere but standard error (and only with --log-level).
      tool::StderrLogSink& sink = tool::InstallStderrLogSink();
      GetUploadThread().SetLastAccount(account);
      LUploadThread::SetFixupClinicName(tool::Utf8Path(clinic));
      if (logLevel >= 0) sink.Echo(logLevel);
      const auto set = tool::OpenDataSet(args[0]);
      const bool changed = LUploadThread::ProcessorDicom(*set);
      if (changed) {
        set->SaveToFile(AnsiString(tool::Utf8Path(args[1])));
      } else {
        std::filesystem::copy_file(args[0], args[1], std::filesystem::copy_options::overwrite_existing);
      }
      std::cout << (changed ? "true" : "false") << std::endl;
      return 0;
    });
