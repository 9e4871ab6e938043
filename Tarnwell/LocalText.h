// Narrow texts the caller hands in GB18030 (local paths, extension filters) as UTF-8.
#pragma once

#include <string>

namespace tarnwell {

// ASCII passes unchanged; other bytes are converted; an invalid sequence gives the empty text.
std::string Gb18030ToUtf8(const char* text);
// The reverse, for keys handed back; characters GB18030 lacks cannot occur (it covers Unicode).
std::string Utf8ToGb18030(const std::string& text);

}  // namespace tarnwell
