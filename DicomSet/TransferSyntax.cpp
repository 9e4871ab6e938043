/*
 * Wraps a transfer syntax UID and answers questions about it by comparing it with fixed lists. The
 * constructor throws for a UID that IsAccepted does not list, so the other methods only have to
 * tell accepted syntaxes apart.
 */
#include "DicomSet/TransferSyntax.h"

#include <algorithm>
#include <initializer_list>
#include <stdexcept>
#include <string_view>

#include "DicomSet/UIDs.h"

namespace dicom {
namespace {

bool IsOneOf(const AnsiString& uid, std::initializer_list<const char*> list) {
  return std::any_of(list.begin(), list.end(), [&](const char* u) { return uid == u; });
}

}  // namespace

bool TS::IsAccepted(const AnsiString& uid) {
  return IsOneOf(uid, {uid::ImplicitVRLittleEndian, uid::ExplicitVRLittleEndian, uid::DeflatedExplicitVRLittleEndian,
                       uid::ExplicitVRBigEndian, uid::RLELossless, uid::JPEGBaseline8Bit, uid::JPEGExtended12Bit,
                       uid::JPEGFullProgressionNonHierarchical1113, uid::JPEGLossless, uid::JPEGLosslessSV1,
                       uid::JPEGLSLossless, uid::JPEGLSNearLossless, uid::JPEG2000Lossless, uid::JPEG2000});
}

TS::TS(const AnsiString& uid) : uid_(uid) {
  if (!IsAccepted(uid)) throw std::runtime_error("Syntax not recognised." + std::string(uid.c_str()));
}

// Everything but Implicit VR Little Endian counts as explicit, compressed syntaxes included.
bool TS::IsExplicitVR() const { return uid_ != uid::ImplicitVRLittleEndian; }

bool TS::IsBigEndian() const { return uid_ == uid::ExplicitVRBigEndian; }

bool TS::IsDeflated() const { return uid_ == uid::DeflatedExplicitVRLittleEndian; }

// Lists every accepted syntax except the four uncompressed ones. A compressed syntax added to
// IsAccepted has to be added here too, or it would be taken for native data.
bool TS::IsEncapsulated() const {
  return IsOneOf(uid_, {uid::RLELossless, uid::JPEGBaseline8Bit, uid::JPEGExtended12Bit,
                        uid::JPEGFullProgressionNonHierarchical1113, uid::JPEGLossless, uid::JPEGLosslessSV1,
                        uid::JPEGLSLossless, uid::JPEGLSNearLossless, uid::JPEG2000Lossless, uid::JPEG2000});
}

bool TS::IsRLE() const { return uid_ == uid::RLELossless; }

bool TS::IsJpeg2000() const { return IsOneOf(uid_, {uid::JPEG2000Lossless, uid::JPEG2000}); }

// Speaks of compressed syntaxes only: the uncompressed ones answer false, as do JPEG-LS
// Near-Lossless and the general JPEG 2000 syntax, which permit loss.
bool TS::IsLossless() const {
  return IsOneOf(uid_, {uid::RLELossless, uid::JPEGLossless, uid::JPEGLosslessSV1, uid::JPEGLSLossless, uid::JPEG2000Lossless});
}

}  // namespace dicom
