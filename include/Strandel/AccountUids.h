// The UIDs an object is stored under. Each clinic account gives the objects it receives UIDs of
// its own (derived with its suffix), so that one clinic's studies never meet another's on the
// cloud side. An object received while no account is known has no suffix to take: it keeps the
// UIDs it had before that step (PreAccountUids, in its journal line), and the account that takes
// its study gives it, later, the very UIDs it would have had with the account known on arrival.
// So a study is one study whichever side of the first login its objects came.
#pragma once

#include "SysUtils/Strings.h"

struct ObjectUids {
  AnsiString study, series, instance;
  bool operator==(const ObjectUids&) const = default;
};

// The UIDs of an object before the account's step, with the modality they are judged by.
struct PreAccountUids {
  ObjectUids uids;
  AnsiString modality;
};

// The UIDs an object is stored under, from the UIDs the vendor fix-ups left it (analysed) and its
// modality: with perAccount (every object but the maker's own cloud ones) each is derived with the
// account's suffix (a panoramic or cephalometric image gets a study of its own, a series that would
// equal its study a child of it); a CR image's study is a child of its study. An empty suffix
// leaves valid UIDs as they are.
ObjectUids StoredUids(const ObjectUids& analysed, const AnsiString& modality, bool perAccount, const WideString& suffix);

// Whether the objects of the maker (its Manufacturer) take UIDs of the account's own: all but the
// maker's own cloud objects, which keep theirs.
bool UidsPerAccount(const AnsiString& manufacturer);
