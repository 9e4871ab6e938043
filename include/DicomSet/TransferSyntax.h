// Transfer syntaxes: how a data set's bytes are laid out. Readers and writers ask seven yes/no
// questions of a dicom::TS, answered from its UID alone.
#pragma once

#include "SysUtils/Strings.h"

// The seven questions, in this slot order. Objects are destroyed through their concrete type
// (the destructor is protected, so deleting through this interface does not compile).
class LTransferSyntax {
 public:
  virtual bool IsExplicitVR() const = 0;
  virtual bool IsBigEndian() const = 0;
  virtual bool IsDeflated() const = 0;
  virtual bool IsEncapsulated() const = 0;
  virtual bool IsRLE() const = 0;
  virtual bool IsJpeg2000() const = 0;
  virtual bool IsLossless() const = 0;

 protected:
  LTransferSyntax() = default;
  LTransferSyntax(const LTransferSyntax&) = default;
  LTransferSyntax& operator=(const LTransferSyntax&) = default;
  ~LTransferSyntax() = default;
};

namespace dicom {

// A transfer syntax by UID; a plain value. UIDs are compared as C strings, so a UID read with a
// trailing NUL pad matches and one with a trailing space does not.
class TS final : public LTransferSyntax {
 public:
  // Accepts the 14 syntaxes the system can read and write; any other UID throws
  // std::runtime_error("Syntax not recognised." + uid).
  explicit TS(const AnsiString& uid);

  AnsiString GetUID() const { return uid_; }
  // Replaces the UID without any check.
  void SetUID(const AnsiString& uid) { uid_ = uid; }

  // True for every UID but Implicit VR Little Endian.
  bool IsExplicitVR() const override;
  bool IsBigEndian() const override;
  bool IsDeflated() const override;
  // Pixel data in fragments: RLE and the JPEG family.
  bool IsEncapsulated() const override;
  bool IsRLE() const override;
  bool IsJpeg2000() const override;
  bool IsLossless() const override;

  // True when the constructor accepts the UID.
  static bool IsAccepted(const AnsiString& uid);

 private:
  AnsiString uid_;
};

}  // namespace dicom
