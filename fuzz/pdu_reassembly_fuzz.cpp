// Upper-layer PDUs and P-DATA reassembly on arbitrary bytes: the input is cut into PDUs as a
// connection frames them (type, reserved byte, 32-bit length, body); each is checked, decoded,
// encoded back into a window of its reported length, and P-DATA-TF PDUs go through an association
// state as the SCP feeds them. The first failure ends the "association", as it does on a socket.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

#include "DicomNet/DcmAssociation.h"
#include "DicomNet/DcmPresContexts.h"
#include "DicomNet/PDUs.h"
#include "QuietLogSink.h"
#include "SysUtils/Log.h"
#include "SysUtils/MemoryStream.h"

namespace {

// Contexts 1 and 3 accepted, maximum length 16384.
std::unique_ptr<LPDUAssociateAC> Answer() {
  LDcmPresContexts accepted;
  accepted.AddTransferSyntax(accepted.AddAbstractSyntax("1.2.840.10008.1.1", 0, 1), "1.2.840.10008.1.2");
  accepted.AddTransferSyntax(accepted.AddAbstractSyntax("1.2.840.10008.5.1.4.1.1.2", 0, 1), "1.2.840.10008.1.2");
  auto ac = std::make_unique<LPDUAssociateAC>();
  const char* abstracts[] = {"1.2.840.10008.1.1", "1.2.840.10008.5.1.4.1.1.2"};
  for (int i = 0; i < 2; ++i) {
    LItemPreContexRQ rq;
    rq.PresentationContextID = static_cast<uint8_t>(1 + 2 * i);
    rq.AddItem(new LItemAbstractSyntax(abstracts[i]));
    rq.AddItem(new LItemTransferSyntax("1.2.840.10008.1.2"));
    ac->AddItem(new LItemPreContexAC(&rq, accepted));
  }
  auto* user = new LItemUserInfo;
  user->AddItem(new LItemMaxSubLength(16384));
  ac->AddItem(user);
  return ac;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static QuietSink quiet;
  SetLogSink(&quiet);
  static const std::unique_ptr<LPDUAssociateAC> answer = Answer();
  if (size > 0x40000) return 0;
  LDcmAssociation state(*answer, 16384);
  size_t at = 0;
  try {
    while (size - at >= 6) {
      const uint8_t type = data[at];
      const uint32_t length = static_cast<uint32_t>(data[at + 2]) << 24 | data[at + 3] << 16 | data[at + 4] << 8 | data[at + 5];
      at += 6;
      CheckPDUHeader(type, length, 16384);
      if (length > size - at) break;
      std::vector<uint8_t> body(data + at, data + at + length);
      at += length;
      std::unique_ptr<LPDUBase> pdu = DecodePDUBody(type, body.data(), length, 16384);
      if (type == kPDUPDataTF) {
        state.OnPdu(*pdu);
        if (state.IsComplete()) {
          LMemoryStream collected;
          state.CollectDataSet(&collected);
          state.Reset();
        }
        continue;
      }
      std::vector<uint8_t> out(pdu->GetLength());
      dicom::Buffer window(out.data(), 0, static_cast<uint32_t>(out.size()), static_cast<uint32_t>(out.size()), dicom::kBigEndian);
      pdu->Encode(window);
      if (window.GetPosition() != out.size()) __builtin_trap();
    }
  } catch (const std::exception&) {
  }
  return 0;
}
