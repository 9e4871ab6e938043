// The items and sub-items of A-ASSOCIATE-RQ and A-ASSOCIATE-AC. Each item decodes from a window
// holding exactly its value, encodes itself with its header (upper-layer fields are big-endian),
// reports its type and encoded length, and finds items of a type among itself and its sub-items.
// Wire errors are the window's exceptions (std::out_of_range).
#pragma once

#include <cstdint>
#include <memory>

#include "DicomSet/Buffer.h"
#include "SysUtils/Strings.h"
#include "SysUtils/Vector.h"

class LDcmPresContexts;

enum LItemType : uint8_t {
  kItemAppContext = 0x10,
  kItemPreContextRQ = 0x20,
  kItemPreContextAC = 0x21,
  kItemAbstractSyntax = 0x30,
  kItemTransferSyntax = 0x40,
  kItemUserInfo = 0x50,
  kItemMaxLength = 0x51,
  kItemImplClassUID = 0x52,
  kItemAsyncWindow = 0x53,
  kItemRoleSelection = 0x54,
  kItemImplVersionName = 0x55,
};

// Result/reason of a presentation-context answer.
enum LPresContextResult : uint8_t {
  kPresContextAccepted = 0,
  kPresContextUserRejection = 1,
  kPresContextNoReason = 2,
  kPresContextAbstractSyntaxNotSupported = 3,
  kPresContextTransferSyntaxesNotSupported = 4,
};

class LItemBase {
 public:
  virtual ~LItemBase() = default;
  // This item when its type matches; a container asks its sub-items in order; else null.
  virtual LItemBase* FindByType(uint8_t type);
  virtual void Encode(dicom::Buffer& out) = 0;
  virtual uint8_t GetType() const = 0;
  // Bytes that Encode writes, the 4-byte header included.
  virtual uint32_t GetLength() const = 0;

 protected:
  LItemBase() = default;
  LItemBase(const LItemBase&) = default;
  LItemBase& operator=(const LItemBase&) = delete;
  // Type, reserved 0 and the 16-bit length that follows.
  void EncodeHeader(dicom::Buffer& out) const;
};

// Reads one item at the window's position and moves past it: null (item skipped) for a type the
// family does not know. A length beyond the window throws "incremented beyond end of buffer"
// before any byte of the value is read.
[[nodiscard]] LItemBase* ReadItem(dicom::Buffer& in);
// A copy by the item's class; null for null or an unknown type.
[[nodiscard]] LItemBase* CloneItem(const LItemBase* item);

// An owned list of sub-items, shared by the container items.
class LItemList {
 public:
  LItemList() = default;
  LItemList(const LItemList& other);
  LItemList& operator=(const LItemList&) = delete;
  ~LItemList() = default;

  void Add(LItemBase* item);
  int Count() const { return static_cast<int>(items_.size()); }
  // Null when the index is out of range.
  LItemBase* At(int index) const;
  LItemBase* FindByType(uint8_t type) const;
  uint32_t EncodedLength() const;
  void Encode(dicom::Buffer& out) const;
  // Reads items until the window's end, keeping the known ones.
  void DecodeRest(dicom::Buffer& in);

 private:
  std::vector<std::unique_ptr<LItemBase>> items_;
};

// The items whose value is one text: the UID or name bytes, nothing added. Decoding cuts the text
// at its first NUL and drops trailing spaces.
class LItemText : public LItemBase {
 public:
  AnsiString UID;
  void Encode(dicom::Buffer& out) override;
  uint32_t GetLength() const override { return static_cast<uint32_t>(UID.size()) + 4; }

 protected:
  LItemText() = default;
  explicit LItemText(const AnsiString& uid) : UID(uid) {}
  LItemText(const LItemText&) = default;
  void DecodeText(dicom::Buffer& in) { UID = ReadTextValue(in); Dump(); }
  virtual void Dump() const = 0;

 public:
  // The whole window as text, cut at its first NUL and without trailing spaces.
  static AnsiString ReadTextValue(dicom::Buffer& in);
  static void EncodeTextItem(dicom::Buffer& out, uint8_t type, const AnsiString& text);
};

class LItemAppContext : public LItemText {
 public:
  explicit LItemAppContext(const AnsiString& uid) : LItemText(uid) {}
  explicit LItemAppContext(dicom::Buffer& in) { DecodeText(in); }
  LItemAppContext(const LItemAppContext&) = default;
  uint8_t GetType() const override { return kItemAppContext; }

 protected:
  void Dump() const override;
};

class LItemAbstractSyntax : public LItemText {
 public:
  explicit LItemAbstractSyntax(const AnsiString& uid) : LItemText(uid) {}
  explicit LItemAbstractSyntax(dicom::Buffer& in) { DecodeText(in); }
  LItemAbstractSyntax(const LItemAbstractSyntax&) = default;
  uint8_t GetType() const override { return kItemAbstractSyntax; }

 protected:
  void Dump() const override;
};

class LItemTransferSyntax : public LItemText {
 public:
  explicit LItemTransferSyntax(const AnsiString& uid) : LItemText(uid) {}
  explicit LItemTransferSyntax(dicom::Buffer& in) { DecodeText(in); }
  LItemTransferSyntax(const LItemTransferSyntax&) = default;
  uint8_t GetType() const override { return kItemTransferSyntax; }

 protected:
  void Dump() const override;
};

class LItemImplClassUID : public LItemText {
 public:
  explicit LItemImplClassUID(const AnsiString& uid) : LItemText(uid) {}
  explicit LItemImplClassUID(dicom::Buffer& in) { DecodeText(in); }
  LItemImplClassUID(const LItemImplClassUID&) = default;
  uint8_t GetType() const override { return kItemImplClassUID; }

 protected:
  void Dump() const override;
};

class LItemImplVerName : public LItemBase {
 public:
  AnsiString Name;

  explicit LItemImplVerName(const AnsiString& name) : Name(name) {}
  explicit LItemImplVerName(dicom::Buffer& in);
  LItemImplVerName(const LItemImplVerName&) = default;
  void Encode(dicom::Buffer& out) override;
  uint8_t GetType() const override { return kItemImplVersionName; }
  uint32_t GetLength() const override { return static_cast<uint32_t>(Name.size()) + 4; }
};

class LItemPreContexRQ : public LItemBase {
 public:
  uint8_t PresentationContextID = 0;
  LItemList SubItems;

  LItemPreContexRQ() = default;
  explicit LItemPreContexRQ(dicom::Buffer& in);
  LItemPreContexRQ(const LItemPreContexRQ&) = default;
  LItemBase* FindByType(uint8_t type) override;
  void Encode(dicom::Buffer& out) override;
  uint8_t GetType() const override { return kItemPreContextRQ; }
  uint32_t GetLength() const override { return 8 + SubItems.EncodedLength(); }
  // Takes ownership; null is ignored.
  void AddItem(LItemBase* item) { SubItems.Add(item); }
  int GetItemCount() const { return SubItems.Count(); }
  LItemBase* GetItem(int index) const { return SubItems.At(index); }

 private:
  void Dump() const;
};

class LItemPreContexAC : public LItemBase {
 public:
  uint8_t PresentationContextID = 0;
  uint8_t Result = kPresContextAbstractSyntaxNotSupported;
  // The abstract syntax the answer was made for (not on the wire).
  AnsiString AbstractSyntax;
  LItemList SubItems;

  // The answer to a proposed context under the accepted list: result 3 without a usable abstract
  // syntax; 4 when none of the proposed transfer syntaxes is accepted; otherwise 0 with the
  // accepted syntax that sorts first (ordinal order of the UID texts, whatever the proposal's
  // order).
  LItemPreContexAC(const LItemPreContexRQ* proposed, const LDcmPresContexts& accepted);
  explicit LItemPreContexAC(dicom::Buffer& in);
  LItemPreContexAC(const LItemPreContexAC&) = default;
  LItemBase* FindByType(uint8_t type) override;
  void Encode(dicom::Buffer& out) override;
  uint8_t GetType() const override { return kItemPreContextAC; }
  uint32_t GetLength() const override { return 8 + SubItems.EncodedLength(); }
  LItemBase* GetItem(int index) const { return SubItems.At(index); }

 private:
  void Dump() const;
};

class LItemUserInfo : public LItemBase {
 public:
  LItemList SubItems;

  LItemUserInfo() = default;
  explicit LItemUserInfo(dicom::Buffer& in);
  LItemUserInfo(const LItemUserInfo&) = default;
  LItemBase* FindByType(uint8_t type) override;
  void Encode(dicom::Buffer& out) override;
  uint8_t GetType() const override { return kItemUserInfo; }
  uint32_t GetLength() const override { return 4 + SubItems.EncodedLength(); }
  void AddItem(LItemBase* item) { SubItems.Add(item); }
  LItemBase* GetItem(int index) const { return SubItems.At(index); }
};

class LItemMaxSubLength : public LItemBase {
 public:
  uint32_t MaxLength = 0;

  explicit LItemMaxSubLength(uint32_t maxLength) : MaxLength(maxLength) {}
  explicit LItemMaxSubLength(dicom::Buffer& in);
  LItemMaxSubLength(const LItemMaxSubLength&) = default;
  void Encode(dicom::Buffer& out) override;
  uint8_t GetType() const override { return kItemMaxLength; }
  uint32_t GetLength() const override { return 8; }

 private:
  void Dump() const;
};

class LItemAsynoperWindow : public LItemBase {
 public:
  uint16_t MaxOperationsInvoked = 0;
  uint16_t MaxOperationsPerformed = 0;

  explicit LItemAsynoperWindow(dicom::Buffer& in);
  LItemAsynoperWindow(const LItemAsynoperWindow&) = default;
  void Encode(dicom::Buffer& out) override;
  uint8_t GetType() const override { return kItemAsyncWindow; }
  uint32_t GetLength() const override { return 8; }

 private:
  void Dump() const;
};

class LItemSCPSCURoleSel : public LItemBase {
 public:
  AnsiString SOPClassUID;
  uint8_t SCURole = 0;
  uint8_t SCPRole = 0;

  LItemSCPSCURoleSel() = default;
  explicit LItemSCPSCURoleSel(dicom::Buffer& in);
  LItemSCPSCURoleSel(const LItemSCPSCURoleSel&) = default;
  void Encode(dicom::Buffer& out) override;
  uint8_t GetType() const override { return kItemRoleSelection; }
  uint32_t GetLength() const override { return static_cast<uint32_t>(SOPClassUID.size()) + 8; }

 private:
  void Dump() const;
};

// The text of a presentation-context result/reason; empty for an unknown value.
const char* PresContextResultText(uint8_t result);
