// LDcmPresContexts: the presentation contexts a side accepts (SCP) or proposes (SCU), with the
// implementation identity it announces. Lookups compare UIDs as exact texts.
#pragma once

#include <cstdint>

#include "SysUtils/Strings.h"
#include "SysUtils/Vector.h"

class LDcmPresContext {
 public:
  AnsiString AbstractSyntax;
  uint8_t SCURole = 0;
  uint8_t SCPRole = 0;
  LVector<AnsiString> TransferSyntaxes;
};

class LDcmPresContexts {
 public:
  AnsiString ImplementationVersionName;
  AnsiString ImplementationClassUID;
  LVector<LDcmPresContext> Contexts;

  // Index of the context of uid: an existing one keeps its place and takes the roles, otherwise a
  // new context without transfer syntaxes is appended.
  int AddAbstractSyntax(const AnsiString& uid, uint8_t scuRole, uint8_t scpRole);
  // Index of uid in the context's list, appended when absent; -1 for a context index out of range.
  int AddTransferSyntax(int context, const AnsiString& uid);
  // Index of the first context of uid with its roles; -1 and roles 0 when there is none.
  int FindAbstractSyntax(const AnsiString& uid, uint8_t& scuRole, uint8_t& scpRole) const;
  // Index of uid in the context's list; -1 when absent or the index is out of range.
  int FindTransferSyntax(int context, const AnsiString& uid) const;
};
