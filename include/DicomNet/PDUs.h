// The seven PDUs of the DICOM upper layer. Each decodes from a big-endian window over its body
// (the 6-byte header already read by the connection), encodes itself with its header, and reports
// its type and encoded length. Wire errors are the window's exceptions (std::out_of_range) or
// std::runtime_error with a text.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "DicomNet/AssociationItems.h"
#include "DicomSet/Buffer.h"
#include "SysUtils/Strings.h"
#include "SysUtils/Vector.h"

class LDIMSEBase;
class LStream;

enum LPDUType : uint8_t {
  kPDUAssociateRQ = 0x01,
  kPDUAssociateAC = 0x02,
  kPDUAssociateRJ = 0x03,
  kPDUPDataTF = 0x04,
  kPDUReleaseRQ = 0x05,
  kPDUReleaseRP = 0x06,
  kPDUAbort = 0x07,
};

inline constexpr const char* kPDVNotSet = "Not Set Presentation-data-value.";

class LPDUBase {
 public:
  virtual ~LPDUBase() = default;
  LPDUBase(const LPDUBase&) = delete;
  LPDUBase& operator=(const LPDUBase&) = delete;
  virtual void Encode(dicom::Buffer& out) = 0;
  // Bytes Encode writes, the 6-byte header included.
  virtual uint32_t GetLength() = 0;
  virtual uint8_t GetType() const = 0;

 protected:
  LPDUBase() = default;
  void EncodeHeader(dicom::Buffer& out);
};

// Builds the PDU of a type from a window over its body; null for a type outside 1 to 7.
[[nodiscard]] LPDUBase* DecodePDU(uint8_t type, dicom::Buffer& body);

// Cap of a received association-negotiation PDU (RQ, AC, RJ, release, abort), apart from the
// P-DATA-TF maximum that the association announces.
inline constexpr uint32_t kMaxAssociationPDULength = 1 << 20;
// Checks a received PDU header before its body is read: throws std::runtime_error for an unknown
// type, a length of 0, a P-DATA-TF longer than maxPDataLength (0: no P-DATA-TF expected yet, the
// association cap applies) or another PDU longer than the association cap.
void CheckPDUHeader(uint8_t type, uint32_t length, uint32_t maxPDataLength);
// Checks the header, then decodes the body bytes; the whole body must be read or ignorable.
[[nodiscard]] std::unique_ptr<LPDUBase> DecodePDUBody(uint8_t type, uint8_t* body, uint32_t length, uint32_t maxPDataLength);

// A-ASSOCIATE-RQ and A-ASSOCIATE-AC share their layout.
class LPDUAssociate : public LPDUBase {
 public:
  ~LPDUAssociate() override;
  uint16_t ProtocolVersion = 0;
  AnsiString CalledAETitle;
  AnsiString CallingAETitle;
  // Owned, in wire order.
  LVector<LItemBase*> Items;

  void Encode(dicom::Buffer& out) override;
  uint32_t GetLength() override;
  // Takes ownership; null is ignored.
  void AddItem(LItemBase* item);
  // The first item of the type among the items and their sub-items, or null.
  LItemBase* FindByType(uint8_t type) const;
  int GetItemCount() const { return static_cast<int>(Items.size()); }
  LItemBase* GetItem(int index) const;

 protected:
  LPDUAssociate() = default;
  void Decode(dicom::Buffer& in);
  void Dump() const;
};

class LPDUAssociateRQ : public LPDUAssociate {
 public:
  LPDUAssociateRQ() = default;
  explicit LPDUAssociateRQ(dicom::Buffer& in) { Decode(in); }
  uint8_t GetType() const override { return kPDUAssociateRQ; }
};

class LPDUAssociateAC : public LPDUAssociate {
 public:
  LPDUAssociateAC() = default;
  explicit LPDUAssociateAC(dicom::Buffer& in) { Decode(in); }
  // Titles, version and copies of the items.
  LPDUAssociateAC(const LPDUAssociateAC& other);
  uint8_t GetType() const override { return kPDUAssociateAC; }
};

class LPDUAssociateRJ : public LPDUBase {
 public:
  uint8_t Result = 1;
  uint8_t Source = 1;
  uint8_t Reason = 0;

  LPDUAssociateRJ() = default;
  explicit LPDUAssociateRJ(dicom::Buffer& in);
  void Encode(dicom::Buffer& out) override;
  uint32_t GetLength() override { return 10; }
  uint8_t GetType() const override { return kPDUAssociateRJ; }

 private:
  void Dump() const;
};

class LPDUAReleaseRQ : public LPDUBase {
 public:
  LPDUAReleaseRQ() = default;
  explicit LPDUAReleaseRQ(dicom::Buffer& in);
  void Encode(dicom::Buffer& out) override;
  uint32_t GetLength() override { return 10; }
  uint8_t GetType() const override { return kPDUReleaseRQ; }
};

class LPDUAReleaseRP : public LPDUBase {
 public:
  LPDUAReleaseRP() = default;
  explicit LPDUAReleaseRP(dicom::Buffer& in);
  void Encode(dicom::Buffer& out) override;
  uint32_t GetLength() override { return 10; }
  uint8_t GetType() const override { return kPDUReleaseRP; }
};

class LPDUAAbort : public LPDUBase {
 public:
  uint8_t Source = 0;
  uint8_t Reason = 0;

  LPDUAAbort() = default;
  LPDUAAbort(uint8_t source, uint8_t reason) : Source(source), Reason(reason) {}
  explicit LPDUAAbort(dicom::Buffer& in);
  void Encode(dicom::Buffer& out) override;
  uint32_t GetLength() override { return 10; }
  uint8_t GetType() const override { return kPDUAbort; }

 private:
  void Dump() const;
};

// One presentation data value of a received P-DATA-TF.
class LPDV {
 public:
  uint8_t PresentationContextID = 0;
  // Bit 0: command (else data set); bit 1: last fragment.
  uint8_t ControlHeader = 0;
  // The value bytes; owned by the PDV unless the PDU lent it out as its DataStream.
  std::shared_ptr<LStream> Value;

  bool IsCommand() const { return ControlHeader & 0x01; }
  bool IsLastFragment() const { return ControlHeader & 0x02; }
};

// P-DATA-TF. Sent with exactly one PDV. Received, every PDV of the PDU is kept in order in PDVs;
// the single-PDV fields describe the PDU as a whole: Command when its first PDV is a command,
// DataSet when it carries a data PDV, LastFragment from its last PDV, Message when its first PDV
// is a last command fragment that parses as a known command, DataStream the first data PDV's
// bytes.
class LPDUPDataTF : public LPDUBase {
 public:
  uint8_t PresentationContextID = 1;
  LDIMSEBase* Message = nullptr;
  LStream* DataStream = nullptr;
  uint8_t LastFragment = 0;
  uint8_t DataSet = 0;
  uint8_t Command = 0;
  std::vector<LPDV> PDVs;

  LPDUPDataTF() = default;
  // Every PDV length is checked against the body before anything is allocated: below 2 or beyond
  // the body throws.
  explicit LPDUPDataTF(dicom::Buffer& in);
  ~LPDUPDataTF() override;
  void Encode(dicom::Buffer& out) override;
  uint32_t GetLength() override;
  uint8_t GetType() const override { return kPDUPDataTF; }

  bool IsLastFragment() const { return LastFragment != 0; }
  void SetLastFragment(uint8_t last) { LastFragment = last ? 1 : 0; }
  bool IsDataSet() const { return DataSet != 0; }
  bool IsCommand() const { return Command != 0; }
  LDIMSEBase* GetMessage() const { return Message; }
  // Takes ownership; the PDU becomes one whole command PDV.
  void SetMessage(LDIMSEBase* message);
  // Rewound to position 0; ownership stays.
  LStream* GetDataStream();
  // Takes ownership; the PDU becomes a data PDV (LastFragment unchanged).
  void SetDataStream(LStream* stream);

 private:
  void Dump() const;
  // True while DataStream is one of the PDVs' values (not owned by the field).
  bool dataStreamShared_ = false;
};

// Texts of the dumps (empty for values outside their tables).
const char* RejectResultText(uint8_t result);
const char* RejectSourceText(uint8_t source);
const char* RejectReasonText(uint8_t source, uint8_t reason);
const char* AbortSourceText(uint8_t source);
const char* AbortReasonText(uint8_t reason);
