// P-DATA-TF: one PDV per PDU when sending; every PDV, in order, when receiving.
#include <limits>
#include <stdexcept>

#include "DicomNet/DIMSEBase.h"
#include "DicomNet/DIMSEFactory.h"
#include "DicomNet/PDUs.h"
#include "DicomSet/DIMSESetHandle.h"
#include "SysUtils/Log.h"
#include "SysUtils/MemoryStream.h"
#include "WireText.h"

using dicomnet::LogAt;
using dicomnet::LogLine;
using dicomnet::WriteU8;

namespace {

constexpr uint32_t kPDVHeaderSize = 6;  // item length, context ID, control header

}  // namespace

LPDUPDataTF::LPDUPDataTF(dicom::Buffer& in) {
  dicomnet::LogTimedHeader(3, u"PDU", "---> RECEIVED P-DATA-TF ");
  // A tail too short to hold a PDV header is ignored, as it always was.
  while (in.GetSize() - in.GetPosition() >= kPDVHeaderSize) {
    uint32_t length = 0;
    in.ReadU32(length);
    if (length < 2 || length > in.GetSize() - in.GetPosition())
      throw std::runtime_error(AnsiString().Format("Invalid PDV length %u", length));
    LPDV pdv;
    in.ReadU8(pdv.PresentationContextID);
    in.ReadU8(pdv.ControlHeader);
    // Exactly the value's size: a PDU of a thousand tiny PDVs must not cost a thousand 8 KB blocks.
    auto value = std::make_shared<LMemoryStream>(0);
    value->SetSize(length - 2);
    in.ReadBytes(value->Memory(), length - 2);
    pdv.Value = std::move(value);
    PDVs.push_back(std::move(pdv));
  }
  if (PDVs.empty()) throw std::runtime_error("P-DATA-TF without a PDV");
  const LPDV& first = PDVs.front();
  PresentationContextID = first.PresentationContextID;
  Command = first.IsCommand() ? 1 : 0;
  LastFragment = PDVs.back().IsLastFragment() ? 1 : 0;
  for (const LPDV& pdv : PDVs) {
    if (!pdv.IsCommand()) {
      DataSet = 1;
      DataStream = pdv.Value.get();
      dataStreamShared_ = true;
      break;
    }
  }
  Dump();
  if (first.IsCommand() && first.IsLastFragment()) {
    // This PDV may be only the tail of a command begun in an earlier PDU, which only the
    // association can tell: a value that does not parse leaves Message null for it to judge.
    try {
      auto* bytes = static_cast<LMemoryStream*>(first.Value.get());
      dicom::DIMSESetHandle set(bytes->Memory(), static_cast<uint32_t>(bytes->GetSize()), "1.2.840.10008.1.2", "");
      Message = CreateDIMSEMessage(&set);
    } catch (const std::exception&) {
      Message = nullptr;
    }
  }
}

LPDUPDataTF::~LPDUPDataTF() {
  delete Message;
  if (!dataStreamShared_) delete DataStream;
}

void LPDUPDataTF::SetMessage(LDIMSEBase* message) {
  if (message != Message) delete Message;
  Message = message;
  Command = 1;
  DataSet = 0;
  LastFragment = 1;
}

LStream* LPDUPDataTF::GetDataStream() {
  if (DataStream) DataStream->SetPosition(0);
  return DataStream;
}

void LPDUPDataTF::SetDataStream(LStream* stream) {
  if (stream != DataStream && !dataStreamShared_) delete DataStream;
  DataStream = stream;
  dataStreamShared_ = false;
  DataSet = 1;
  Command = 0;
}

uint32_t LPDUPDataTF::GetLength() {
  uint64_t value = 0;
  if (Command) {
    if (!Message) throw std::runtime_error(kPDVNotSet);
    value = Message->GetLength();
  } else if (DataStream) {
    value = DataStream->GetSize();
  }
  if (value + 12 > std::numeric_limits<uint32_t>::max()) throw std::length_error("PDV too long for one PDU");
  return static_cast<uint32_t>(value + 12);
}

void LPDUPDataTF::Encode(dicom::Buffer& out) {
  if (Command ? !Message : !DataStream) throw std::runtime_error(kPDVNotSet);
  dicomnet::LogTimedHeader(3, u"PDU", "<--- SENT P-DATA-TF ");
  Dump();
  const uint32_t value = GetLength() - 12;
  EncodeHeader(out);
  out.WriteU32(value + 2);
  WriteU8(out, PresentationContextID);
  if (Command) {
    WriteU8(out, LastFragment ? 0x03 : 0x01);
    // The command set is written straight into the output through a little-endian sub-window.
    dicom::Buffer commandWindow(out.GetBase(), out.GetOffset() + out.GetPosition(), out.GetLength(), value, dicom::kLittleEndian);
    out.Increment(value);
    Message->Encode(commandWindow);
  } else {
    WriteU8(out, LastFragment ? 0x02 : 0x00);
    out.WriteFromStream(DataStream);
  }
}

void LPDUPDataTF::Dump() const {
  LogAt(Command ? 2 : 3, u"PDU", AnsiString().Format("ContextID: %u", static_cast<unsigned>(PresentationContextID)));
  if (!LogLevelEnabled(2)) return;
  LogLine(u"PDU", AnsiString().Format("IsDataSet: %u", static_cast<unsigned>(DataSet)));
  LogLine(u"PDU", AnsiString().Format("IsCommand: %u", static_cast<unsigned>(Command)));
  LogLine(u"PDU", AnsiString().Format("IsLastFragment: %u", static_cast<unsigned>(LastFragment)));
  if (DataStream) LogLine(u"PDU", AnsiString().Format("DataSetLength:%llu", static_cast<unsigned long long>(DataStream->GetSize())));
}
