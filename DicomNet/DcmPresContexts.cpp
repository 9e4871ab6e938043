/*
 * Maintains the ordered list of presentation contexts, each an abstract syntax with its roles and
 * transfer syntaxes. The index that AddAbstractSyntax returns is what AddTransferSyntax and
 * FindTransferSyntax take as their context. Searches run from the front, and -1 stands for no
 * match or an invalid context.
 */
#include "DicomNet/DcmPresContexts.h"

namespace {

int IndexOf(const LVector<AnsiString>& list, const AnsiString& uid) {
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i] == uid) return static_cast<int>(i);
  return -1;
}

}  // namespace

int LDcmPresContexts::AddAbstractSyntax(const AnsiString& uid, uint8_t scuRole, uint8_t scpRole) {
  uint8_t scu = 0, scp = 0;
  int index = FindAbstractSyntax(uid, scu, scp);
  if (index < 0) {
    Contexts.push_back(LDcmPresContext{uid, scuRole, scpRole, {}});
    return static_cast<int>(Contexts.size() - 1);
  }
  // A UID already listed keeps its index and its transfer syntaxes; only the roles are replaced.
  Contexts[index].SCURole = scuRole;
  Contexts[index].SCPRole = scpRole;
  return index;
}

int LDcmPresContexts::AddTransferSyntax(int context, const AnsiString& uid) {
  if (context < 0 || static_cast<size_t>(context) >= Contexts.size()) return -1;
  LVector<AnsiString>& list = Contexts[context].TransferSyntaxes;
  int index = IndexOf(list, uid);
  if (index >= 0) return index;
  list.push_back(uid);
  return static_cast<int>(list.size() - 1);
}

int LDcmPresContexts::FindAbstractSyntax(const AnsiString& uid, uint8_t& scuRole, uint8_t& scpRole) const {
  for (size_t i = 0; i < Contexts.size(); ++i) {
    if (Contexts[i].AbstractSyntax == uid) {
      scuRole = Contexts[i].SCURole;
      scpRole = Contexts[i].SCPRole;
      return static_cast<int>(i);
    }
  }
  // Both roles are cleared on a miss, so the caller never reads leftovers from an earlier search.
  scuRole = scpRole = 0;
  return -1;
}

int LDcmPresContexts::FindTransferSyntax(int context, const AnsiString& uid) const {
  if (context < 0 || static_cast<size_t>(context) >= Contexts.size()) return -1;
  return IndexOf(Contexts[context].TransferSyntaxes, uid);
}
