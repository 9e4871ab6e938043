/*
 * Runs the calling side of an association for the lifetime of one object: the constructor checks
 * the settings and associates, and the destructor releases. Echo, store and find requests are
 * passed on to net_, but only when at least one presentation context is configured; otherwise they
 * fail without reaching it.
 */
#include "DicomNet/DicomSCUApp.h"

#include <stdexcept>

#include "DicomNet/DcmAETitles.h"
#include "DicomNet/DcmNetConfig.h"
#include "DicomNet/DcmPresContexts.h"
#include "DicomNet/DicomSCUNet.h"
#include "SysUtils/Log.h"

LDicomSCUApp::LDicomSCUApp(LDcmAETitles* aeTitles, LDcmNetConfig* config, LDcmPresContexts* presContexts)
    : presContexts_(presContexts), config_(config), aeTitles_(aeTitles) {
  // The default title is written into the object the caller passed, not into a copy.
  if (aeTitles_->CallingAETitle.empty()) aeTitles_->CallingAETitle = kDefaultCallingAETitle;
  if (config_->AETitle.empty() || config_->Port == 0 || config_->IPAddress.empty())
    throw std::runtime_error("Illegal parameters. IpAddr:" + config_->IPAddress + ",Port:" +
                             AnsiString(static_cast<unsigned>(config_->Port)) + ",AETitle:" + config_->AETitle);
  net_ = std::make_unique<LDicomSCUNet>(this);
  if (!net_->Associate()) {
    // The failure is read before net_ is destroyed, because the exception has to carry it.
    const LSCUFailure failure = net_->Failure();
    net_.reset();
    throw LDicomSCUError(failure, "LDicomSCUApp DICOM Connect Rejected");
  }
}

LDicomSCUApp::~LDicomSCUApp() {
  // An exception leaving a destructor would end the program, so a failed release is only logged.
  // This does not run after a rejected association, since the constructor then threw.
  try {
    net_->Release();
  } catch (const std::exception& e) {
    Log(2, u"LDicomSCUApp", WideString(e.what()));
  } catch (...) {
    Log(2, u"LDicomSCUApp::~LDicomSCUApp", u"An unknown exception error!");
  }
}

void LDicomSCUApp::SetNotifyEvent(LDicomSCUNotifyEvent* notify) { net_->SetNotifyEvent(notify); }

bool LDicomSCUApp::HasContexts() const { return presContexts_ && !presContexts_->Contexts.empty(); }

AnsiString LDicomSCUApp::AcceptedTransferSyntax(const AnsiString& sopClassUID) const {
  const LDicomSCUAssociation* association = net_->Association();
  return association ? association->AcceptedTransferSyntax(sopClassUID) : AnsiString();
}

bool LDicomSCUApp::Echo() { return HasContexts() && net_->Echo(); }

bool LDicomSCUApp::Store(dicom::FileMetaInfo* meta, LStream* data, uint32_t answerTimeOut) {
  return HasContexts() && net_->Store(meta, data, answerTimeOut);
}

// Without a context nothing can be stored, and that counts as refused.
bool LDicomSCUApp::StoreRefused() const { return !HasContexts() || net_->StoreRefused(); }

// The value is also 0 when no context exists, so it should be read together with StoreRefused.
uint16_t LDicomSCUApp::StoreStatus() const { return HasContexts() ? net_->StoreStatus() : 0; }

AnsiString LDicomSCUApp::StoreFailure() const {
  return HasContexts() ? net_->StoreFailure() : AnsiString("no presentation context was proposed");
}

bool LDicomSCUApp::Find(dicom::DIMSESetHandle* identifier, const AnsiString& sopClassUID) {
  return HasContexts() && net_->Find(identifier, sopClassUID);
}
