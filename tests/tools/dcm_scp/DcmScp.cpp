// dcm_scp: an SCP for tests and measurements. Each received object is written to the output folder
// as a Part 10 file (first under a ".part" name, renamed once complete) and one line
// "stored <file> <bytes>" is printed; with --fail-stores every store is reported as failed. With
// --data it also answers queries, get and move requests and storage commitment from the files of
// that folder (a move to an AE title given by --move-dest), and serves print and procedure-step
// requests (see FolderServices.h); --refuse-normalized makes the application refuse those. Runs
// until SIGINT or SIGTERM, then stops accepting, ends open associations and exits 0.
//
// --idle-thread-ms sets how long an idle connection thread waits before it ends.
//
//   dcm_scp --port P --aet AE --out DIR [--timeout MS] [--artim MS] [--max-pdu N]
//           [--sop-classes FILE] [--any-called-aet] [--fail-stores] [--idle-thread-ms MS]
//           [--data DIR] [--move-dest AE=PORT]... [--refuse-normalized]
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include "DicomNet/DicomSCPApp.h"
#include "FolderServices.h"
#include "StorageClasses.h"
#include "DicomNet/DicomSCPNotifyEvent.h"
#include "DicomSet/ImplementationIdentity.h"
#include "SysUtils/FileStream.h"
#include "SysUtils/ThreadsManager.h"

namespace fs = std::filesystem;

namespace {

// Query, retrieve and normalized service classes accepted beside them.
const char* const kServiceClasses[] = {
    "1.2.840.10008.5.1.4.31",       "1.2.840.10008.5.1.4.1.2.1.1", "1.2.840.10008.5.1.4.1.2.1.2", "1.2.840.10008.5.1.4.1.2.1.3",
    "1.2.840.10008.5.1.4.1.2.2.1",  "1.2.840.10008.5.1.4.1.2.2.2", "1.2.840.10008.5.1.4.1.2.2.3", "1.2.840.10008.5.1.4.32.1",
    "1.2.840.10008.5.1.4.32.2",     "1.2.840.10008.5.1.4.32.3",    "1.2.840.10008.5.1.4.33",      "1.2.840.10008.3.1.2.3.3",
    "1.2.840.10008.1.20.1",         "1.2.840.10008.5.1.1.9",       "1.2.840.10008.5.1.1.1",       "1.2.840.10008.5.1.1.2",
    "1.2.840.10008.5.1.1.4",        "1.2.840.10008.5.1.1.16",
};

// main adds the whole list to each class it accepts, so a sender may propose any of these
// encodings, compressed or not, for any accepted class.
const char* const kTransferSyntaxes[] = {
    "1.2.840.10008.1.2",      "1.2.840.10008.1.2.1",    "1.2.840.10008.1.2.2",    "1.2.840.10008.1.2.1.99",
    "1.2.840.10008.1.2.4.50", "1.2.840.10008.1.2.4.51", "1.2.840.10008.1.2.4.57", "1.2.840.10008.1.2.4.70",
    "1.2.840.10008.1.2.4.80", "1.2.840.10008.1.2.4.81", "1.2.840.10008.1.2.4.90", "1.2.840.10008.1.2.4.91",
    "1.2.840.10008.1.2.5",
};

// Writes each object under the output folder and reports it.
class FolderStore : public LDicomSCPNotifyEvent {
 public:
  // services is kept by reference and must outlive this object.
  FolderStore(fs::path folder, bool failStores, FolderServices& services)
      : folder_(std::move(folder)), failStores_(failStores), services_(services) {}

  // Find appends results whose ownership passes to the caller. The status is success even when
  // nothing matched; an empty result list is a valid answer.
  uint16_t OnDicomFindSCP(dicom::DIMSESetHandle* query, std::vector<dicom::DIMSESetHandle*>& results, LSocketParams*,
                          const AnsiString&) override {
    services_.Find(query, results, "any");
    return kFindSuccess;
  }
  // The kind text changes only the printed line. Whether worklist files or stored objects answer
  // is decided inside Find from the SOP class in the query.
  uint16_t OnDicomGPWorklistFindSCP(dicom::DIMSESetHandle* query, std::vector<dicom::DIMSESetHandle*>& results, LSocketParams*,
                                    const AnsiString&) override {
    services_.Find(query, results, "gp-worklist");
    return kFindSuccess;
  }
  // Get works in two steps: this call lists the matching objects as triples of path, class and
  // instance, and OnDicomGetImageSCP then reads the file named by the path in such a triple.
  void OnDicomGetIndexSCP(dicom::DIMSESetHandle* identifier, LVector<LStringTriple>* index, LSocketParams*, const AnsiString&) override {
    services_.Index(identifier, index);
  }
  bool OnDicomGetImageSCP(LStringTriple* record, LStream* file, LSocketParams*, const AnsiString&) override {
    return services_.ReadFile(*record, file);
  }
  void OnDicomMoveIndexSCP(dicom::DIMSESetHandle* identifier, LVector<LStringTriple>* index, LSocketParams*, const AnsiString&) override {
    services_.Index(identifier, index);
  }
  // The object is sent by a separate storescu process, and this call blocks its connection thread
  // until that process ends.
  bool OnDicomMoveImageSCP(LStringTriple* record, LSocketParams*, const AnsiString& destination) override {
    return services_.Move(*record, destination);
  }
  bool OnDicomStorageCommitSCP(dicom::DIMSESetHandle* request, dicom::DIMSESetHandle* result, LSocketParams*, const AnsiString&) override {
    return services_.Commit(request, result);
  }
  // From here on the print and procedure-step handlers answer false under --refuse-normalized, but
  // they still do their work and print their line, so a test can see that the request arrived.
  bool OnPrinterGetSCP(dicom::DIMSESetHandle* attributes, LSocketParams*, const AnsiString&) override {
    return services_.PrinterStatus(attributes);
  }
  // A film session has no UID argument here, so an empty one is printed.
  bool OnDicomFilmSessionCreateSCP(dicom::DIMSESetHandle*, LSocketParams*, const AnsiString&) override {
    return services_.Normalized("film-session", "");
  }
  bool OnDicomFilmBoxCreateSCP(dicom::DIMSESetHandle* request, dicom::DIMSESetHandle* result, LSocketParams*, const AnsiString&) override {
    return services_.FilmBox(request, result);
  }
  // A null stream is passed back together with false when the file cannot be created. Otherwise
  // the open file stays in use until OnDicomImageBoxSetDataSCP receives it.
  bool OnDicomImageBoxSetSCP(AnsiString uid, LStream** stream, LSocketParams*, const AnsiString&) override {
    *stream = services_.ImageBoxFile(uid);
    return *stream != nullptr;
  }
  // ImageBoxDone deletes the stream, so it must not be used after this call.
  bool OnDicomImageBoxSetDataSCP(AnsiString uid, LStream* stream, LSocketParams*, const AnsiString&) override {
    return services_.ImageBoxDone(uid, stream);
  }
  // The attributes sent with the procedure-step requests are ignored here and below; only the
  // operation and the UID are reported.
  bool OnDicomMPPSCreateSCP(AnsiString uid, dicom::DIMSESetHandle*, LSocketParams*, const AnsiString&) override {
    return services_.Normalized("mpps-create", uid);
  }
  bool OnDicomMPPSSetSCP(AnsiString uid, dicom::DIMSESetHandle*, LSocketParams*, const AnsiString&) override {
    return services_.Normalized("mpps-set", uid);
  }
  bool OnDicomInstanceAvailabilitySCP(AnsiString uid, dicom::DIMSESetHandle*, LSocketParams*, const AnsiString&) override {
    return services_.Normalized("instance-availability", uid);
  }
  bool OnDicomGPPPSCreateSCP(AnsiString uid, dicom::DIMSESetHandle*, LSocketParams*, const AnsiString&) override {
    return services_.Normalized("gppps-create", uid);
  }
  bool OnDicomGPPPSSetSCP(AnsiString uid, dicom::DIMSESetHandle*, LSocketParams*, const AnsiString&) override {
    return services_.Normalized("gppps-set", uid);
  }
  bool OnDicomGPSPSActionSCP(AnsiString uid, dicom::DIMSESetHandle*, LSocketParams*, const AnsiString&) override {
    return services_.Normalized("gpsps-action", uid);
  }

  // The counter keeps names apart when the same UID is sent twice or by two connections at once:
  // the third store, of 1.2.3, goes to "3-1.2.3.dcm.part". If the file cannot be created, *stream
  // stays as the caller set it and a message goes to standard error.
  void OnDicomStorageBeginSCP(AnsiString uid, LStream** stream, LSocketParams*, const AnsiString&) override {
    // The SCP lets only well-formed UIDs (digits and dots) through: safe as a file-name part.
    const fs::path part = folder_ / (std::to_string(++count_) + "-" + std::string(uid.c_str()) + ".dcm.part");
    try {
      *stream = new NamedFile(part);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "cannot create %s: %s\n", part.c_str(), e.what());
    }
  }

  // The stream must come from OnDicomStorageBeginSCP, since the cast is unchecked. This method
  // always takes it over and deletes it. A true result means the object lies complete under its
  // final name.
  bool OnDicomStorageEndSCP(AnsiString uid, LStream* stream, LSocketParams*, const AnsiString& callingAETitle) override {
    auto* file = static_cast<NamedFile*>(stream);
    if (!file) return false;
    // Path and size are copied out now because the file object is deleted before they are used.
    const fs::path part = file->path;
    const uint64_t size = file->GetSize();
    // From here this method decides what becomes of the file, so the destructor must only close
    // it. Without this line the delete below would also remove the data.
    file->keep = true;
    delete file;
    std::error_code error;
    // The object has been received in full by now; only the outcome is turned into a failure, and
    // nothing is left on disk.
    if (failStores_) {
      fs::remove(part, error);
      return false;
    }
    fs::path done = part;
    done.replace_extension();  // drops ".part"
    // The rename stays within one folder, so whoever watches for ".dcm" names does not meet a
    // half-written file. The "stored" line is printed only afterwards, so a reader of that line
    // can open the file at once.
    fs::rename(part, done, error);
    if (error) {
      fs::remove(part, error);
      return false;
    }
    std::lock_guard<std::mutex> lock(printMutex_);
    std::printf("stored %s %llu %s\n", done.c_str(), static_cast<unsigned long long>(size), callingAETitle.c_str());
    // Standard output is usually buffered when it is a pipe; the flush lets a waiting script see
    // each store as it happens.
    std::fflush(stdout);
    return true;
  }

 private:
  // A file the SCP may delete unfinished (a store that never completed): it then goes from disk.
  struct NamedFile : LFileStream {
    // modeCreate empties a file of the same name left by an earlier run, which can happen because
    // the counter starts again with each process.
    explicit NamedFile(const fs::path& p) : LFileStream(Wide(p), CFile::modeCreate | CFile::modeReadWrite), path(p) {}
    // The file is closed before it is removed. The error_code form of remove is used because a
    // destructor must not throw.
    ~NamedFile() override {
      Close();
      std::error_code error;
      if (!keep) fs::remove(path, error);
    }
    // The length is counted in bytes, not characters, as the path is passed on as UTF-8.
    static WideString Wide(const fs::path& p) {
      WideString w;
      w.AssignUtf8(p.c_str(), static_cast<int32_t>(p.native().size()));
      return w;
    }
    fs::path path;
    bool keep = false;
  };

  fs::path folder_;
  bool failStores_;
  FolderServices& services_;
  // Connection threads may begin stores at the same time, so the number must be taken atomically.
  // The first file gets 1.
  std::atomic<uint64_t> count_{0};
  std::mutex printMutex_;
};

// Returns the exit status for bad arguments, so that main can end with a single return statement.
int Usage() {
  std::fprintf(stderr,
               "usage: dcm_scp --port P --aet AE --out DIR [--timeout MS] [--artim MS] [--per-address N] [--max-pdu N]\n"
               "               [--sop-classes FILE] [--any-called-aet] [--fail-stores] [--idle-thread-ms MS]\n"
               "               [--data DIR] [--move-dest AE=PORT]... [--refuse-normalized]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  auto* config = new LDcmNetConfig;
  config->IPAddress = "127.0.0.1";
  config->TimeOut = 60000;
  config->MaxPDULength = 32768;
  // A test SCP answers only to the title it was given, unless told otherwise.
  config->CheckCalledAETitle = true;
  std::string out, classesFile;
  bool failStores = false;
  FolderServicesOptions serviceOptions;
  bool havePort = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes the next argument and moves i past it, so the loop does not treat the value as an
    // option. A missing value becomes an empty string: numbers then read as 0, and an empty --out
    // or --aet is refused after the loop.
    auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
    if (arg == "--port") config->Port = static_cast<uint32_t>(std::strtoul(value().c_str(), nullptr, 10)), havePort = true;
    else if (arg == "--aet") config->AETitle = value().c_str();
    else if (arg == "--out") out = value();
    else if (arg == "--timeout") config->TimeOut = static_cast<uint32_t>(std::strtoul(value().c_str(), nullptr, 10));
    else if (arg == "--artim") config->ArtimTimeOut = static_cast<uint32_t>(std::strtoul(value().c_str(), nullptr, 10));
    else if (arg == "--per-address") config->MaxConnectionsPerAddress = static_cast<uint32_t>(std::strtoul(value().c_str(), nullptr, 10));
    else if (arg == "--max-pdu") config->MaxPDULength = static_cast<uint32_t>(std::strtoul(value().c_str(), nullptr, 10));
    else if (arg == "--sop-classes") classesFile = value();
    else if (arg == "--any-called-aet") config->CheckCalledAETitle = false;
    else if (arg == "--fail-stores") failStores = true;
    else if (arg == "--idle-thread-ms") LThreadsManager::SetIdleLimit(std::atoi(value().c_str()));
    else if (arg == "--data") serviceOptions.data = value();
    else if (arg == "--refuse-normalized") serviceOptions.refuseNormalized = true;
    else if (arg == "--move-dest") {
      // "STORE=11112" is split at the first equals sign into the title STORE and port 11112.
      // Giving a title again replaces its port.
      const std::string destination = value();
      const size_t equals = destination.find('=');
      if (equals == std::string::npos) return Usage();
      serviceOptions.moveDestinations[destination.substr(0, equals)] = std::atoi(destination.c_str() + equals + 1);
    }
    else return Usage();
  }
  if (!havePort || out.empty() || config->AETitle.empty()) return Usage();
  // An existing folder is fine. A folder that cannot be created ends the program by exception
  // before it listens.
  fs::create_directories(out);

  auto* contexts = new LDcmPresContexts;
  contexts->ImplementationClassUID = GetImplementationClassUIDRoot();
  contexts->ImplementationVersionName = GetImplementationVersionName();
  // The index returned for the new class ties the transfer syntaxes to it, so the class must be
  // added first.
  auto accept = [&](const std::string& uid) {
    const int index = contexts->AddAbstractSyntax(uid.c_str(), 1, 0);
    for (const char* ts : kTransferSyntaxes) contexts->AddTransferSyntax(index, ts);
  };
  // Verification is accepted in both cases below, so an echo works whatever the class file holds.
  accept("1.2.840.10008.1.1");
  // A class file replaces both built-in lists. Query, move or print classes must then be listed in
  // it too, one UID per line; lines are used exactly as written and blank ones are skipped.
  if (classesFile.empty()) {
    for (size_t i = 0; i < kStandardStorageClassCount; ++i) accept(kStandardStorageClasses[i]);
    for (const char* uid : kServiceClasses) accept(uid);
  } else {
    std::ifstream list(classesFile);
    for (std::string line; std::getline(list, line);)
      if (!line.empty()) accept(line);
  }

  // Signals are taken by sigwait below, never by a handler.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // New threads inherit this mask, so it must be set before the application starts any. Otherwise
  // a signal could reach a connection thread and end the process before the orderly stop below.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  serviceOptions.aeTitle = config->AETitle.c_str();
  serviceOptions.out = out;
  // This reads the whole data folder before the port is opened, so the first query already finds
  // everything, and "loaded" is printed before "listening".
  FolderServices services(serviceOptions);
  FolderStore store(out, failStores, services);
  auto* app = new LDicomSCPAppThreads;
  app->SetConfig(config);
  app->SetPresContexts(contexts);
  app->SetNotifyEvent(&store);
  // Start gives no result here; a port that could not be opened shows only in IsRunning
  // afterwards.
  app->Start();
  if (!app->IsRunning()) {
    std::fprintf(stderr, "dcm_scp: cannot listen on port %u\n", config->Port);
    delete app;
    return 1;
  }
  // This line tells a waiting script that connections are accepted now, hence the flush.
  std::printf("listening %s:%u %s\n", config->IPAddress.c_str(), config->Port, config->AETitle.c_str());
  std::fflush(stdout);
  int signal = 0;
  // The main thread sleeps here while the application's threads serve the connections.
  sigwait(&signals, &signal);
  // Stop and delete come before main returns, because store and services are locals that the
  // callbacks of open associations still use.
  app->Stop();
  delete app;
  std::printf("stopped\n");
  return 0;
}
