#!/usr/bin/env python3
"""The layer check on small trees: each case is one include in an otherwise empty tree of the
modules, and whether the check lets it through."""

import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_layers  # noqa: E402

# (file that includes, include line, files the tree holds besides, allowed)
CASES = [
    ("DicomSet/A.cpp", '#include "SysUtils/Log.h"', ["include/SysUtils/Log.h"], True),
    ("SysUtils/net/A.cpp", '#include "Private.h"', ["SysUtils/net/Private.h"], True),
    ("include/SysUtils/A.h", '#include "SysUtils/Log.h"', ["include/SysUtils/Log.h"], True),
    ("DicomSet/A.cpp", '#include <vector>', [], True),
    # Upward and sideways.
    ("SysUtils/A.cpp", '#include "DicomSet/DataSet.h"', ["include/DicomSet/DataSet.h"], False),
    ("DicomSet/A.cpp", '#include "WebService/Store.h"', ["include/WebService/Store.h"], False),
    # Another module's private file, by a relative path.
    ("DicomSet/A.cpp", '#include "../SysUtils/net/Private.h"', ["SysUtils/net/Private.h"], False),
    # A public header that pulls in a private file of its own module hands that file to every
    # module that includes the header.
    ("include/SysUtils/A.h", '#include "net/Private.h"', ["SysUtils/net/Private.h"], False),
    ("include/SysUtils/A.h", '#include "../../SysUtils/net/Private.h"', ["SysUtils/net/Private.h"], False),
]


def write(path, text=""):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as out:
        out.write(text)


def main():
    wrong = []
    for including, line, others, allowed in CASES:
        with tempfile.TemporaryDirectory() as root:
            for module in check_layers.LAYER_OF:
                os.makedirs(os.path.join(root, module), exist_ok=True)
            for other in others:
                write(os.path.join(root, other))
            write(os.path.join(root, including), line + "\n")
            faults = check_layers.check(root)
            if bool(faults) == allowed:
                wrong.append(f"{including}: {line}: {'refused' if allowed else 'let through'} {faults}")
    for fault in wrong:
        print(fault)
    print(f"{len(CASES) - len(wrong)} of {len(CASES)} cases as expected.")
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())
