// Comparing folders by what they are rather than how they are written.
#pragma once

#include "SysUtils/Strings.h"

// The absolute path with links resolved, "." and ".." and repeated separators removed, no trailing
// separator. A part that does not exist (yet) is appended to its existing parent as written.
WideString CanonicalPath(const WideString& path);
// True when the two paths name the same folder or one lies inside the other.
bool SameOrNestedFolders(const WideString& a, const WideString& b);
// True when the entry that path names lies strictly inside folder, judged by the folders as they
// are on disk (links and ".." of its folders resolved). The entry itself is not followed: a link
// inside the folder is inside, wherever it points. False for the folder itself and for a path
// that ends in "." or "..".
bool EntryLiesInside(const WideString& folder, const WideString& path);
