/*
 * Acts as DICOM client (SCU) to one remote node, storing objects there and querying its modality
 * worklist. Send opens a file, retrying for a while, and passes it to Store, which reuses the open
 * association if it was proposed for the same class and syntax and otherwise opens a new one.
 * Worklist opens a fresh association, and the responses reach sink_ through OnFindResponse. app_
 * holds the association; the proposal in presContexts_ must be complete before OpenAssociation
 * hands it over. When storing or querying fails, the association is closed, so the next call
 * negotiates anew.
 */
#include "DicomService/DicomClient.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>

#include "DicomNet/DicomSCUApp.h"
#include "DicomNet/DicomSCUNet.h"
#include "DicomSet/DIMSESetHandle.h"
#include "DicomSet/DataSetHandle.h"
#include "DicomSet/FileMetaInfo.h"
#include "DicomSet/ImplementationIdentity.h"
#include "SysUtils/FileStream.h"
#include "SysUtils/Log.h"
#include "SysUtils/Paths.h"
#include "SysUtils/SocketHandle.h"
#include "WorklistIdentifier.h"

namespace {

constexpr const char* kVerification = "1.2.840.10008.1.1";
constexpr const char* kImplicitLittleEndian = "1.2.840.10008.1.2";
// How long a file that cannot be opened yet (another program still writing it) is retried.
constexpr int64_t kOpenRetryMs = 5000;
// With the 5000 ms limit this allows about 25 retries.
constexpr int64_t kOpenPauseMs = 200;

// A steady clock does not jump when the system time is set; its values are useful only as
// differences.
int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Brings the data set to the wanted transfer syntax where the system can produce it.
void Convert(dicom::DataSetHandle& set, const AnsiString& wanted) {
  // Compress gets 100 for the two lossless syntaxes (.70 and .90) and 90 for the others, with 1 as
  // second argument for JPEG 2000. Any other UID leaves the set as it is without an error, so
  // callers reread the syntax from the meta information.
  if (wanted == "1.2.840.10008.1.2" || wanted == "1.2.840.10008.1.2.1" || wanted == "1.2.840.10008.1.2.2")
    set.ChangeTransferSyntax(wanted);
  else if (wanted == "1.2.840.10008.1.2.4.70")
    set.Compress(100, 0);
  else if (wanted == "1.2.840.10008.1.2.4.81")
    set.Compress(90, 0);
  else if (wanted == "1.2.840.10008.1.2.4.90")
    set.Compress(100, 1);
  else if (wanted == "1.2.840.10008.1.2.4.91")
    set.Compress(90, 1);
}

void LogUnexpected(const char16_t* tag) { Log(2, tag, u"An unexpected error occurred memory operations!"); }

}  // namespace

LDicomClient::LDicomClient(const LDicomNodeSetting* node, const LDicomAEPair* aePair) {
  config_.AETitle = AnsiString(node->CalledAETitle);
  config_.IPAddress = AnsiString(node->IPAddress);
  config_.Port = static_cast<uint32_t>(node->Port);
  // A zero timeout in the settings selects the default. AnswerTimeOut builds on this value.
  config_.TimeOut = node->TimeOut ? static_cast<uint32_t>(node->TimeOut) : kDefaultTimeOut;
  config_.SpecificCharacterSet = AnsiString(node->SpecificCharacterSet);
  aeTitles_.CallingAETitle = AnsiString(aePair->CallingAETitle);
  // The association's called title comes from the pair's SecondAETitle; the node's own
  // CalledAETitle goes to config_.
  aeTitles_.CalledAETitle = AnsiString(aePair->SecondAETitle);
  ResetProposal();
}

// app_ was given the addresses of members, which still exist while the destructor's body runs.
LDicomClient::~LDicomClient() { CloseAssociation(); }

// Clears the contexts, so that a new proposal does not carry the classes of the previous one.
void LDicomClient::ResetProposal() {
  presContexts_.ImplementationVersionName = GetImplementationVersionName();
  presContexts_.ImplementationClassUID = GetImplementationClassUIDRoot();
  presContexts_.Contexts.clear();
}

void LDicomClient::ProposeStorage(const AnsiString& sopClass, const AnsiString& syntax) {
  ResetProposal();
  presContexts_.AddTransferSyntax(presContexts_.AddAbstractSyntax(sopClass, 1, 0), syntax);
  // The object's own context already offers the default syntax, so a second one would only repeat
  // it.
  if (syntax == kImplicitLittleEndian) return;
  // Implicit VR Little Endian, DICOM's default syntax, in a context of its own after the object's:
  // every node takes it, and older viewing stations take nothing else. The node accepts either or
  // both; the object's own syntax is preferred.
  presContexts_.Contexts.push_back(LDcmPresContext{sopClass, 1, 0, {kImplicitLittleEndian}});
}

void LDicomClient::OpenAssociation() {
  // Counted before the attempt, so associations that fail to open count too.
  ++associations_;
  app_ = std::make_unique<LDicomSCUApp>(&aeTitles_, &config_, &presContexts_);
}

// Also works when none is open. The recorded class and syntax are cleared with the association
// they describe, so Store cannot match an object against a closed one.
void LDicomClient::CloseAssociation() {
  app_.reset();
  storeSOPClass_.clear();
  storeTransferSyntax_.clear();
}

LDicomClient::StoreOutcome LDicomClient::Send(const WideString& path, const WideString& wantedSyntax) {
  storeFailure_.clear();
  // A missing file fails at once; only a file that exists but cannot be opened is retried.
  if (!FileExists(path)) {
    storeFailure_ = "the file is gone";
    return StoreOutcome::kRefused;
  }
  const int64_t start = NowMs();
  std::unique_ptr<LFileStream> file;
  for (;;) {
    try {
      file = std::make_unique<LFileStream>(path, CFile::modeRead | CFile::shareDenyNone);
      break;
    } catch (const std::exception& e) {
      // Time is checked after a failed attempt, so the file is tried at least once.
      if (NowMs() - start >= kOpenRetryMs) {
        Log(2, u"", WideString(e.what()));
        storeFailure_ = e.what();
        return StoreOutcome::kRefused;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(kOpenPauseMs));
    }
  }
  return Store(file.get(), AnsiString(wantedSyntax));
}

// Adds time for each whole MiB: 10.5 MiB adds 10 times kAnswerMsPerMiB, and less than 1 MiB adds
// nothing. The sum is formed in 64 bits and capped at 2147483647, so it cannot wrap.
uint32_t LDicomClient::AnswerTimeOut(uint64_t dataSetBytes) const {
  constexpr uint64_t kMiB = 1 << 20;
  const uint64_t grown = config_.TimeOut + dataSetBytes / kMiB * kAnswerMsPerMiB;
  return static_cast<uint32_t>(std::min<uint64_t>(grown, UINT32_MAX / 2));
}

// failure is moved on before each stage (kRefused, kUnreachable, kLost), so an exception returns
// the outcome of the stage it interrupted. Success returns early and leaves the association open
// for the next object.
LDicomClient::StoreOutcome LDicomClient::Store(LStream* stream, const AnsiString& wantedSyntax) {
  // Until the association is asked for, a failure is the object's (unreadable, not convertible).
  StoreOutcome failure = StoreOutcome::kRefused;
  storeFailure_.clear();
  try {
    dicom::DataSetHandle set(stream);
    dicom::FileMetaInfo* meta = set.GetMetaInfo();
    // An empty wantedSyntax sends the object in the syntax it already has.
    if (!wantedSyntax.empty() && wantedSyntax != meta->transferSyntaxUID) {
      Convert(set, wantedSyntax);
      meta = set.GetMetaInfo();
    }
    const AnsiString sopClass = meta->mediaStorageSOPClassUID;
    const AnsiString syntax = meta->transferSyntaxUID;
    // Compares the object's syntax before any fallback conversion. A run of JPEG objects thus
    // keeps one association even if the node accepted only the default syntax and each has to be
    // converted.
    if (app_ && (sopClass != storeSOPClass_ || syntax != storeTransferSyntax_)) CloseAssociation();
    if (!app_) {
      ProposeStorage(sopClass, syntax);
      failure = StoreOutcome::kUnreachable;
      OpenAssociation();
      // Recorded only once the association is open; an exception above leaves both empty.
      storeSOPClass_ = sopClass;
      storeTransferSyntax_ = syntax;
    }
    // From here on the peer has an association: what goes wrong goes wrong with this object.
    failure = StoreOutcome::kLost;
    // A node that took the class only in the default syntax gets the object in it.
    const AnsiString accepted = app_->AcceptedTransferSyntax(sopClass);
    if (accepted == kImplicitLittleEndian && syntax != accepted) {
      Convert(set, accepted);
      meta = set.GetMetaInfo();
    }
    LStream* data = set.GetDataStream();
    if (app_->Store(meta, data, AnswerTimeOut(data ? data->GetSize() : 0))) return StoreOutcome::kStored;
    // The mask treats the whole 0xA7xx range alike: 0xA701 gives 0xA700, out of resources, while
    // 0xC000 counts as refused. Without a refusal status the outcome stays kLost.
    if (app_->StoreRefused())
      failure = (app_->StoreStatus() & 0xFF00) == 0xA700 ? StoreOutcome::kOutOfResources : StoreOutcome::kRefused;
    storeFailure_ = app_->StoreFailure();
  } catch (const std::exception& e) {
    storeFailure_ = e.what();
    LogException(e, "DicomService/DicomClient", __LINE__);
  } catch (...) {
    LogUnexpected(u"DicomClient::Storage");
  }
  CloseAssociation();
  return failure;
}

bool LDicomClient::Worklist(const LDcmWorklistFilter* filter) {
  worklistFailure_ = LSCUFailure{};
  try {
    // An association left from storing was negotiated for other contexts and cannot carry the
    // query.
    CloseAssociation();
    ResetProposal();
    for (const char* sopClass : {kVerification, kWorklistSOPClass}) {
      const int context = presContexts_.AddAbstractSyntax(sopClass, 1, 0);
      for (const char* syntax : {"1.2.840.10008.1.2", "1.2.840.10008.1.2.1", "1.2.840.10008.1.2.2"})
        presContexts_.AddTransferSyntax(context, syntax);
    }
    OpenAssociation();
    // Must precede Find, so that its responses reach OnFindResponse.
    app_->SetNotifyEvent(this);
    dicom::DIMSESetHandle identifier("1.2.840.10008.1.2", "");
    dicomservice::BuildWorklistIdentifier(identifier, *filter, config_.SpecificCharacterSet);
    if (app_->Find(&identifier, kWorklistSOPClass)) return true;
    // Read before CloseAssociation below destroys app_ and the details with it.
    worklistFailure_ = app_->Net()->Failure();
  } catch (const LDicomSCUError& e) {
    worklistFailure_ = e.Failure();
    LogException(e, "DicomService/DicomClient", __LINE__);
  } catch (const std::exception& e) {
    // A request that could not go out in time.
    if (dynamic_cast<const LSocketTimeOut*>(&e)) worklistFailure_.kind = LSCUFailure::Kind::kNoAnswer;
    worklistFailure_.detail = e.what();
    LogException(e, "DicomService/DicomClient", __LINE__);
  } catch (...) {
    LogUnexpected(u"DicomClient::Worklist");
  }
  CloseAssociation();
  return false;
}

// The item lives only for this call, so the sink must copy what it wants to keep. Without a sink
// the response is dropped.
void LDicomClient::OnFindResponse(AnsiString, dicom::DIMSESetHandle* identifier) {
  if (!sink_) return;
  LDcmWorklistItem item;
  dicomservice::ReadWorklistItem(*identifier, item, LDateTime::Today());
  sink_->OnDicomWorklistSCU(&item);
}
