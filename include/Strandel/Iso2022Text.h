// Decoding of Japanese texts written in ISO 2022 with JIS X 0208 ("ISO 2022 IR 87" in a DICOM
// Specific Character Set): escape sequences switch between one-byte text and two-byte JIS cells.
#pragma once

#include "SysUtils/Strings.h"

// The text's code units are the bytes as read (each below 0x100). Returns UTF-16; cells without a
// character become U+FFFD. Keeps no state: safe on any thread.
WideString DecodeIso2022Text(const WideString& text);
