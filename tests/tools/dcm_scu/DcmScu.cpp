// dcm_scu: the DICOM client from the command line, for tests and measurements.
//
//   dcm_scu echo  --host H --port P --aec AE [--aet OURS] [--timeout MS] [--max-pdu N]
//   dcm_scu store --host H --port P --aec AE [--aet OURS] [--ts UID|keep] FILE|FOLDER...
//   dcm_scu find  --host H --port P --aec AE [--aet OURS] [--charset CS] [--key TAG=VALUE]...
//
// store sends every file (folders: every regular file below them, in name order) through one
// client, converted to --ts (default Explicit VR Little Endian, as the forwarder sends; "keep"
// sends each file as it is) and prints "stored <file>" or "failed <file>". find runs a modality
// worklist query; keys are the filter's: 0010,0020 0008,0050 0010,0010 0010,0040 0040,0001
// 0008,0060 0008,0070 and 0040,0002 as BEGIN or BEGIN-END; each answer is printed as
// "answer N" followed by "Field=value" lines of its non-empty fields (UTF-8). The exit status is 0
// only when every operation succeeded.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "DicomNet/DcmAETitles.h"
#include "DicomNet/DcmNetConfig.h"
#include "DicomNet/DcmPresContexts.h"
#include "DicomNet/DicomSCUApp.h"
#include "DicomService/DicomClient.h"
#include "DicomSet/ImplementationIdentity.h"

namespace fs = std::filesystem;

namespace {

// Parse fills this once and the command functions only read it. A zero in timeout or maxPDU means
// the option was not given.
struct Options {
  std::string command;
  std::string host = "127.0.0.1";
  int port = 0;
  std::string calledAE;
  std::string callingAE;
  int timeout = 0;
  int maxPDU = 0;
  std::string charset;
  std::string syntax = "1.2.840.10008.1.2.1";
  // A vector, not a map, so repeated keys survive in command-line order until Find applies them.
  std::vector<std::pair<std::string, std::string>> keys;
  std::vector<std::string> paths;
};

// Returns 2 so that main can pass it straight on as the exit status, apart from the 1 of a failed
// operation.
int Usage() {
  std::fprintf(stderr,
               "usage: dcm_scu echo|store|find --host H --port P --aec AE [--aet OURS] [--timeout MS] [--max-pdu N]\n"
               "       [--ts UID|keep] [--charset CS] [--key TAG=VALUE]... [FILE|FOLDER]...\n");
  return 2;
}

// Returns false for a command line that cannot be used. The command word is stored unchecked; main
// compares it after the options have passed.
bool Parse(int argc, char** argv, Options& o) {
  if (argc < 2) return false;
  o.command = argv[1];
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    // Advances i, so the loop does not see the value again as an argument of its own.
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* v = nullptr;
    // Each argument starting with "--" takes the next one as its value, whatever that looks like,
    // and fails when it is the last. A plain path never calls next(), so v stays null for it, but
    // the branches that read v match only "--" names.
    if (a.rfind("--", 0) == 0 && !(v = next())) return false;
    if (a == "--host") o.host = v;
    else if (a == "--port") o.port = std::atoi(v);
    else if (a == "--aec") o.calledAE = v;
    else if (a == "--aet") o.callingAE = v;
    else if (a == "--timeout") o.timeout = std::atoi(v);
    else if (a == "--max-pdu") o.maxPDU = std::atoi(v);
    else if (a == "--charset") o.charset = v;
    else if (a == "--ts") o.syntax = std::strcmp(v, "keep") == 0 ? "" : v;
    else if (a == "--key") {
      // Splits at the first '=', so the value may hold more of them: "0010,0010=A=B" gives tag
      // "0010,0010" and value "A=B".
      const char* eq = std::strchr(v, '=');
      if (!eq) return false;
      o.keys.emplace_back(std::string(v, eq), std::string(eq + 1));
    } else if (a.rfind("--", 0) == 0) {
      return false;
    } else {
      o.paths.push_back(a);
    }
  }
  // atoi gives 0 for text that is not a number, so "--port abc" is rejected here just like a
  // missing port.
  return o.port > 0 && !o.calledAE.empty();
}

WideString Wide(const std::string& utf8) {
  WideString w;
  w.AssignUtf8(utf8.c_str(), -1);
  return w;
}

// Works on the SCU classes directly instead of LDicomClient, so it builds its own configuration
// and presentation contexts.
int Echo(const Options& o) {
  LDcmNetConfig config;
  config.AETitle = o.calledAE;
  config.IPAddress = o.host;
  config.Port = static_cast<uint32_t>(o.port);
  // Milliseconds. Only echo fills in this default; Node hands a zero timeout on as it is.
  config.TimeOut = o.timeout ? o.timeout : 20000;
  if (o.maxPDU) config.MaxPDULength = static_cast<uint32_t>(o.maxPDU);
  LDcmAETitles titles;
  titles.CallingAETitle = o.callingAE;
  LDcmPresContexts contexts;
  contexts.ImplementationClassUID = GetImplementationClassUIDRoot();
  contexts.ImplementationVersionName = GetImplementationVersionName();
  // The only context proposed is the Verification SOP class with Implicit VR Little Endian,
  // DICOM's default transfer syntax. The returned value ties the syntax to this abstract syntax.
  const int verification = contexts.AddAbstractSyntax("1.2.840.10008.1.1", 1, 0);
  contexts.AddTransferSyntax(verification, "1.2.840.10008.1.2");
  try {
    LDicomSCUApp app(&titles, &config, &contexts);
    const bool ok = app.Echo();
    std::printf("echo %s\n", ok ? "ok" : "failed");
    return ok ? 0 : 1;
  } catch (const std::exception& e) {
    std::printf("echo failed: %s\n", e.what());
    return 1;
  }
}

// Keeps the order of the command line and sorts only within each folder. A path named twice is
// listed twice.
std::vector<fs::path> Files(const std::vector<std::string>& paths) {
  std::vector<fs::path> files;
  for (const std::string& p : paths) {
    // A path that does not exist is no directory either, so it stays in the list and Store prints
    // a result line for it.
    if (!fs::is_directory(p)) {
      files.emplace_back(p);
      continue;
    }
    std::vector<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(p))
      if (entry.is_regular_file()) found.push_back(entry.path());
    // Directory iteration has no specified order; sorting makes the sending order repeatable.
    std::sort(found.begin(), found.end());
    files.insert(files.end(), found.begin(), found.end());
  }
  return files;
}

LDicomNodeSetting Node(const Options& o) {
  LDicomNodeSetting node;
  node.CalledAETitle = Wide(o.calledAE);
  node.IPAddress = Wide(o.host);
  node.Port = o.port;
  node.TimeOut = o.timeout;
  node.SpecificCharacterSet = Wide(o.charset);
  return node;
}

int Store(const Options& o) {
  const LDicomNodeSetting node = Node(o);
  LDicomAEPair titles;
  titles.CallingAETitle = Wide(o.callingAE);
  // One client serves the whole run, which makes the association count printed at the end cover
  // all files. node and titles are declared before it and so outlive it.
  LDicomClient client(&node, &titles);
  if (o.maxPDU) client.Config().MaxPDULength = static_cast<uint32_t>(o.maxPDU);
  int failed = 0;
  const std::vector<fs::path> files = Files(o.paths);
  for (const fs::path& file : files) {
    // A failure is counted and the loop goes on, so every file gets its line.
    const bool ok = client.SendFile(Wide(file.string()), Wide(o.syntax));
    std::printf("%s %s\n", ok ? "stored" : "failed", file.c_str());
    if (!ok) ++failed;
  }
  std::printf("files %zu failed %d associations %d\n", files.size(), failed, client.AssociationCount());
  // A run that found no files, such as one on an empty folder, also ends with 1.
  return failed == 0 && !files.empty() ? 0 : 1;
}

// Prints each worklist answer as it is handed over and counts them; Find reads the count once the
// query has returned.
class Printer : public LDicomSCUEvent {
 public:
  void OnDicomWorklistSCU(LDcmWorklistItem* item) override {
    std::printf("answer %d\n", ++count);
    // The table points into item and is used only within this call. Its order is the order of the
    // printed lines.
    const std::pair<const char*, const WideString*> fields[] = {
        {"PatientID", &item->PatientID},
        {"StudyInstanceUID", &item->StudyInstanceUID},
        {"PatientName", &item->PatientName},
        {"PatientBirthDate", &item->PatientBirthDate},
        {"PatientSex", &item->PatientSex},
        {"PatientAge", &item->PatientAge},
        {"PatientWeight", &item->PatientWeight},
        {"PatientSize", &item->PatientSize},
        {"PatientComments", &item->PatientComments},
        {"ScheduledDateTime", &item->ScheduledDateTime},
        {"AccessionNumber", &item->AccessionNumber},
        {"OtherPatientIDs", &item->OtherPatientIDs},
        {"OtherPatientNames", &item->OtherPatientNames},
        {"PatientSexNeutered", &item->PatientSexNeutered},
        {"PatientSpeciesDescription", &item->PatientSpeciesDescription},
        {"PatientBreedDescription", &item->PatientBreedDescription},
        {"ReferringPhysicianName", &item->ReferringPhysicianName},
        {"PerformingPhysicianName", &item->PerformingPhysicianName},
        {"NameOfPhysiciansReadingStudy", &item->NameOfPhysiciansReadingStudy},
        {"StudyDescription", &item->StudyDescription},
        {"AdmittingDiagnosesDescription", &item->AdmittingDiagnosesDescription},
        {"BodyPart", &item->BodyPart},
        {"MedicalAlerts", &item->MedicalAlerts},
        {"ContrastAllergies", &item->ContrastAllergies},
        {"Modality", &item->Modality},
        {"ScheduledStationAETitle", &item->ScheduledStationAETitle},
        {"Protocol", &item->Protocol},
    };
    for (const auto& [name, value] : fields)
      if (!value->empty()) std::printf("%s=%s\n", name, value->ToUtf8().c_str());
  }
  int count = 0;
};

// Turns the keys into a filter before creating a client, so an unknown tag ends with 2 and nothing
// is sent.
int Find(const Options& o) {
  LDcmWorklistFilter filter;
  // Maps the tag text to the filter field it sets. The match is exact, so "0010,0020" needs its
  // comma and leading zeros. When a tag is repeated, the last value wins.
  const std::map<std::string, WideString*> byTag = {
      {"0010,0020", &filter.PatientID},       {"0008,0050", &filter.AccessionNumber},
      {"0010,0010", &filter.PatientName},     {"0010,0040", &filter.PatientSex},
      {"0040,0001", &filter.ScheduledStationAETitle}, {"0008,0060", &filter.Modality},
      {"0008,0070", &filter.Manufacturer},
  };
  for (const auto& [tag, value] : o.keys) {
    if (tag == "0040,0002") {
      // For values longer than eight characters the search starts after the YYYYMMDD begin date.
      // "20240101-20240131" splits at index 8 into both dates; "20240101" has no dash, so substr
      // takes all of it as BeginDate and EndDate is left alone.
      const size_t dash = value.find('-', value.size() > 8 ? 8 : 0);
      filter.BeginDate = Wide(value.substr(0, dash));
      if (dash != std::string::npos) filter.EndDate = Wide(value.substr(dash + 1));
    } else if (auto it = byTag.find(tag); it != byTag.end()) {
      *it->second = Wide(value);
    } else {
      std::fprintf(stderr, "unknown key %s\n", tag.c_str());
      return 2;
    }
  }
  const LDicomNodeSetting node = Node(o);
  LDicomAEPair titles;
  titles.CallingAETitle = Wide(o.callingAE);
  LDicomClient client(&node, &titles);
  if (o.maxPDU) client.Config().MaxPDULength = static_cast<uint32_t>(o.maxPDU);
  Printer printer;
  client.SetNotifyEvent(&printer);
  const bool ok = client.Worklist(&filter);
  // A query that succeeds without answers prints 0 and still exits with 0.
  std::printf("find %s, %d answers\n", ok ? "ok" : "failed", printer.count);
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!Parse(argc, argv, o)) return Usage();
  if (o.command == "echo") return Echo(o);
  if (o.command == "store") return Store(o);
  if (o.command == "find") return Find(o);
  // Reached by an unknown command whose options were otherwise acceptable.
  return Usage();
}
