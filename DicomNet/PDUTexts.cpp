// The texts of the reject and abort dumps.
#include "DicomNet/PDUs.h"

namespace {

// The table's size is deduced, so the bound follows when entries are added. Values past the end
// and null entries give an empty text, never null, so the result can go straight into a %s.
template <size_t N>
const char* Pick(const char* const (&table)[N], unsigned value) {
  return value < N && table[value] ? table[value] : "";
}

}  // namespace

const char* RejectResultText(uint8_t result) {
  static const char* const kTexts[] = {nullptr, "rejected-permanent", "rejected-transient"};
  return Pick(kTexts, result);
}

const char* RejectSourceText(uint8_t source) {
  static const char* const kTexts[] = {nullptr, "DICOM UL service-user", "DICOM UL service-provider (ACSE related function)",
                                       "DICOM UL service-provider (Presentation related function)TE"};
  return Pick(kTexts, source);
}

const char* RejectReasonText(uint8_t source, uint8_t reason) {
  // The "reserved" entries hold places, so that the reason number is the index: reason 7 is the
  // unrecognized called title.
  static const char* const kUser[] = {"reserved", "no-reason-given", "application-context-name-not-supported",
                                      "calling-AE-title-not-recognized", "reserved", "reserved", "reserved",
                                      "called-AE-title-not-recognized", "reserved", "reserved", "reserved"};
  static const char* const kAcse[] = {"reserved", "no-reason-given", "protocol-version-not-supported"};
  static const char* const kPresentation[] = {"reserved", "temporary-congestion", "local-limit-exceeded", "reserved",
                                              "reserved", "reserved", "reserved", "reserved"};
  // Each source numbers its reasons separately. Reason 2 means an unsupported application context
  // from source 1, an unsupported protocol version from source 2, and an exceeded local limit from
  // source 3.
  switch (source) {
    case 1: return Pick(kUser, reason);
    case 2: return Pick(kAcse, reason);
    case 3: return Pick(kPresentation, reason);
    default: return "";
  }
}

const char* AbortSourceText(uint8_t source) {
  // Abort sources start at 0, unlike reject sources, so the first entry is a real text.
  static const char* const kTexts[] = {"DICOM UL service-user (initiated abort)", "reserved",
                                       "DICOM UL service-provider (initiated abort)"};
  return Pick(kTexts, source);
}

const char* AbortReasonText(uint8_t reason) {
  // The source is not considered, so an abort sent with source 0 and reason 0 is also dumped as
  // "reason-not-specified".
  static const char* const kTexts[] = {"reason-not-specified", "unrecognized-PDU", "unexpected-PDU", "reserved",
                                       "unrecognized-PDU parameter", "unexpected-PDU parameter",
                                       "invalid-PDU-parameter value"};
  return Pick(kTexts, reason);
}
