// What the SCP's services do with a message's data set once the upper layer has decoded it, on
// arbitrary bytes. The first byte chooses the case and the transfer syntax:
// - a query/retrieve or N-service identifier: read as the services receive it (in place over the
//   collected bytes, in the context's syntax), dumped as the level-2 log does, given the queried
//   SOP class as C-FIND does, asked for the performed step's status (N-CREATE) and the failed
//   objects (storage commitment), and encoded again as answers are (in the other syntax);
// - a C-STORE data set: the next byte is the length of the command's Affected SOP Instance UID
//   that follows; the rest is the data set, checked against it as the store service does (its
//   instance, study and series UIDs read from the stream without loading values).
#include <cstddef>
#include <cstdint>
#include <exception>

#include "DicomNet/services/ObjectIdentity.h"
#include "DicomSet/DIMSESetHandle.h"
#include "DicomSet/DicomElement.h"
#include "QuietLogSink.h"
#include "SysUtils/Log.h"
#include "SysUtils/MemoryStream.h"

namespace {

constexpr const char* kSyntaxes[] = {"1.2.840.10008.1.2", "1.2.840.10008.1.2.1", "1.2.840.10008.1.2.2",
                                     "1.2.840.10008.1.2.1.99"};

void ServeIdentifier(const uint8_t* data, size_t size, const AnsiString& syntax, const AnsiString& answerSyntax) {
  LMemoryStream bytes(8192);
  bytes.Write(data, static_cast<uint32_t>(size));
  bytes.SetPosition(0);
  dicom::DIMSESetHandle set(&bytes, syntax, "");
  set.Dump();
  set.GetElement(0x00080016)->SetValue(LVariant(AnsiString("1.2.840.10008.5.1.4.31")));
  if (LDicomElement* status = set.FindElement(0x00400252)) (void)status->GetValue().ToAnsiString();
  if (LDicomElement* failed = set.FindElement(0x00081198)) (void)failed->GetChildCount();
  set.ChangeTransferSyntax(answerSyntax);
  LMemoryStream answer(8192);
  set.SaveToStream(&answer);
}

void CheckStoredObject(const uint8_t* data, size_t size, const AnsiString& syntax) {
  if (size < 1) return;
  const size_t uidLength = data[0] < size - 1 ? data[0] : size - 1;
  const AnsiString commandInstance(reinterpret_cast<const char*>(data + 1), uidLength);
  // The data set follows what the sink already holds (the Part 10 header), as in the store service.
  LMemoryStream sink(8192);
  sink.Write("DICM", 4);
  const uint64_t start = sink.GetPosition();
  sink.Write(data + 1 + uidLength, static_cast<uint32_t>(size - 1 - uidLength));
  const scp::LObjectIdentity identity = scp::ReadObjectIdentity(sink, start, syntax);
  AnsiString reason;
  (void)scp::IdentityMatches(identity, commandInstance, reason);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static QuietSink quiet;
  SetLogSink(&quiet);
  if (size < 1 || size > 0x40000) return 0;
  const uint8_t mode = data[0];
  const AnsiString syntax = kSyntaxes[(mode >> 1) & 3];
  try {
    if (mode & 1)
      CheckStoredObject(data + 1, size - 1, syntax);
    else
      ServeIdentifier(data + 1, size - 1, syntax, kSyntaxes[((mode >> 1) + 1) & 1]);
  } catch (const std::exception&) {
    // Refused input is the expected outcome for most of it.
  }
  return 0;
}
