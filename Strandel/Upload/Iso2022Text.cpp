// Placeholder until the JIS X 0208 decoder lands: returns the text unchanged.
#include "Strandel/Iso2022Text.h"

WideString DecodeIso2022Text(const WideString& text) { return text; }
