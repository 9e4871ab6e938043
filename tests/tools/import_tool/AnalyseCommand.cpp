// import_tool analyse FILE --tempdir DIR [--guid G]: the analysis of one object for upload, as an
// object received for the account G (default "tool") meets it, with DIR as the module folder of
// the upload thread (parked objects land in DIR/tempfile/G/error/). Prints "true" or "false",
// the analysis record as JSON and, when the object is accepted, the path it was stored at in the
// account's dicom folder. The analysis's log records go to standard error as "LEVEL TAG: TEXT".
#include <iostream>
#include <stdexcept>
#include <string>

#include "../dcm_tool/ToolPaths.h"
#include "OVGeneral/ServiceConfig.h"
#include "Strandel/UploadThread.h"
#include "SysUtils/MemoryStream.h"
#include "SysUtils/Paths.h"
#include "SysUtils/SysConfig.h"
#include "StderrLogSink.h"
#include "ToolCommand.h"

static tool::ToolCommand analyse(
    "analyse", "FILE --tempdir DIR [--guid G]",
    "Runs the analysis of one object for upload (DIR the upload thread's module folder, G the account); prints the "
    "result, the record and the stored path.",
    [](const std::vector<std::string>& args) {
      tool::RequireArgCount(args, 3, 5);
      std::string folder, guid = "tool";
      for (size_t i = 1; i < args.size(); i += 2) {
        if (i + 1 >= args.size()) throw tool::UsageError(args[i] + " needs a value");
        if (args[i] == "--tempdir")
          folder = args[i + 1];
        else if (args[i] == "--guid")
          guid = args[i + 1];
        else
          throw tool::UsageError("unknown option '" + args[i] + "'");
      }
      if (folder.empty()) throw tool::UsageError("--tempdir is required");
      tool::RequireInputFile(args[0]);
      tool::StderrLogSink& sink = tool::InstallStderrLogSink();
      const WideString module = tool::Utf8Path(folder);
      ForceDirectories(module);
      LSysConfig::SetModuleFolder(module);
      LServiceConfig config(module);
      LUploadThread thread(module, config);
      LAccountInfo account;
      account.GUID = tool::Utf8Path(guid);
      thread.SetLastAccount(account);
      const WideString dicomDir = thread.GetDicomDir();
      sink.Echo(0);

      LMemoryStream stream(8192);
      stream.LoadFromFile(tool::Utf8Path(args[0]));
      LJSON record;
      record["tempdir"].SetString(dicomDir);
      const bool accepted = thread.DicomAnalysis(stream, record);
      std::cout << (accepted ? "true" : "false") << '\n' << record.ToStringUTF8().c_str() << std::endl;
      if (!accepted) return 0;
      WideString stored;
      if (!LUploadThread::ObjectFilePath(dicomDir, record.Get("SopUID").GetString(), record.Get("StudyUID").GetString(),
                                         record.Get("SeriesUID").GetString(), stored))
        throw std::runtime_error("the SOP Instance UID makes no file name");
      stream.SaveToFile(stored);
      std::cout << stored.ToUtf8() << std::endl;
      return 0;
    });
