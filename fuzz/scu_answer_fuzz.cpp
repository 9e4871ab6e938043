// What the requestor takes from a peer, on arbitrary bytes: the first byte chooses between an
// A-ASSOCIATE-AC body (decoded, made the association state of a two-context proposal and asked
// for its accepted contexts) and a worklist answer identifier (decoded in the accepted syntax and
// turned into a worklist record).
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

#include "../DicomService/WorklistIdentifier.h"
#include "DicomNet/DcmPresContexts.h"
#include "DicomNet/DicomSCUAssociation.h"
#include "DicomNet/PDUs.h"
#include "DicomService/DcmWorklistItem.h"
#include "DicomSet/DIMSESetHandle.h"
#include "QuietLogSink.h"
#include "SysUtils/Log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static QuietSink quiet;
  SetLogSink(&quiet);
  if (size < 1 || size > 0x40000) return 0;
  const uint8_t mode = data[0];
  std::vector<uint8_t> bytes(data + 1, data + size);
  uint8_t* body = bytes.data();
  const auto length = static_cast<uint32_t>(bytes.size());
  try {
    if (mode & 1) {
      static const LDcmPresContexts proposal = [] {
        LDcmPresContexts contexts;
        contexts.AddTransferSyntax(contexts.AddAbstractSyntax("1.2.840.10008.1.1", 1, 0), "1.2.840.10008.1.2");
        contexts.AddTransferSyntax(contexts.AddAbstractSyntax("1.2.840.10008.5.1.4.31", 1, 0), "1.2.840.10008.1.2.1");
        return contexts;
      }();
      std::unique_ptr<LPDUBase> pdu = DecodePDUBody(kPDUAssociateAC, body, length, 0);
      LDicomSCUAssociation association(pdu.release(), proposal);
      (void)association.FirstAcceptedContextID();
      (void)association.AcceptedContextID("1.2.840.10008.5.1.4.31");
      (void)association.AcceptedTransferSyntax("1.2.840.10008.5.1.4.31");
    } else {
      dicom::DIMSESetHandle answer(body, length, (mode & 2) ? "1.2.840.10008.1.2" : "1.2.840.10008.1.2.1", "");
      LDcmWorklistItem item;
      dicomservice::ReadWorklistItem(answer, item, LDateTime(2025, 6, 1, 0, 0, 0));
    }
  } catch (const std::exception&) {
    // Refused input is the expected outcome for most of it.
  }
  return 0;
}
