// The font map all canvases of the library lay text out with. It uses the system's fonts plus the
// aliases of "StrandelFonts.conf" in the module folder (the faces the system's texts ask for mapped
// to a font Debian ships). The system's font configuration is only read: the aliases live in this
// map alone, so other users of fontconfig in the process see nothing of them.
#pragma once

typedef struct _PangoFontMap PangoFontMap;

// Made on first use, kept for the process.
PangoFontMap* LibraryFontMap();
