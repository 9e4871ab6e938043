#!/usr/bin/env python3
"""Checks that every module includes only modules of lower layers, and only their public headers.

A module is its folder plus its public headers in include/<Module>/. A file of a module may include
its own module's files and the public headers of any module of a lower layer; an include that
reaches a module of its own or a higher layer, or into another module's folder (its private
files), is reported with file and line, and the check fails. So is a public header that includes a
private file of its own module: every module that includes the header would reach that file.

The layers follow the modules' link dependencies in the CMakeLists (a module links only modules
below it); modules of one layer are independent of one another. Tests, tools, benchmarks and fuzz
targets may use any layer and are not checked.

Usage: check_layers.py SOURCE_DIR
"""

import os
import re
import sys

# Lowest first.
LAYERS = [
    # The foundation, and the storage client library that is loaded at run time and shares
    # nothing with the product but its public headers: the interface, and the header-only reading
    # of Retry-After that the product's HTTP client uses too.
    ["SysUtils", "Tarnwell"],
    # The DICOM data model, the drawing layer, the web-service clients.
    ["DicomSet", "Graphics", "WebService"],
    # The pixel codecs (they register with the data model), DICOM networking, the work server.
    ["DicomJpg", "DicomNet", "OVGeneral"],
    # The DICOM services built on the network and the codecs.
    ["DicomService"],
    # The library the host loads.
    ["Strandel"],
    # The programs.
    ["directory_watch", "uninstaller", "host"],
]

LAYER_OF = {module: rank for rank, modules in enumerate(LAYERS) for module in modules}
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
SOURCE_SUFFIXES = (".h", ".hpp", ".c", ".cc", ".cpp", ".inc")


def owner(root, path):
    """(module, public) of the file at path, or None when no module holds it."""
    relative = os.path.relpath(path, root).split(os.sep)
    if len(relative) > 2 and relative[0] == "include" and relative[1] in LAYER_OF:
        return relative[1], True
    if len(relative) > 1 and relative[0] in LAYER_OF:
        return relative[0], False
    return None


def resolve(root, module, including, quoted, name):
    """The file an include names, searched as the build searches: beside the including file
    (quoted includes only), then include/, then the module's own folder. None for headers from
    outside the tree (system and third-party libraries) and for generated ones."""
    candidates = []
    if quoted:
        candidates.append(os.path.join(os.path.dirname(including), name))
    candidates.append(os.path.join(root, "include", name))
    candidates.append(os.path.join(root, module, name))
    for candidate in candidates:
        if os.path.isfile(candidate):
            return os.path.normpath(candidate)
    return None


def module_files(root, module):
    for folder in (os.path.join(root, module), os.path.join(root, "include", module)):
        for directory, _, names in os.walk(folder):
            for name in sorted(names):
                if name.endswith(SOURCE_SUFFIXES):
                    yield os.path.join(directory, name)


def check(root):
    faults = []
    for module, rank in LAYER_OF.items():
        for path in module_files(root, module):
            including_public = owner(root, path)[1]
            with open(path, encoding="utf-8", errors="replace") as source:
                for number, line in enumerate(source, 1):
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    target = resolve(root, module, path, match.group(1) == '"', match.group(2))
                    held = target and owner(root, target)
                    if not held:
                        continue
                    other, public = held
                    where = f"{os.path.relpath(path, root)}:{number}"
                    if other == module:
                        if including_public and not public:
                            faults.append(f"{where}: the public header includes {match.group(2)}, a private file of "
                                          f"{module}, which every module that includes the header would need")
                        continue
                    if LAYER_OF[other] >= rank:
                        faults.append(f"{where}: {module} (layer {rank}) includes {match.group(2)} of "
                                      f"{other} (layer {LAYER_OF[other]}), which is not below it")
                    elif not public:
                        faults.append(f"{where}: {module} includes {match.group(2)}, a private file of "
                                      f"{other}; include its public headers (include/{other}/)")
    return faults


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    root = os.path.abspath(sys.argv[1])
    missing = [module for module in LAYER_OF if not os.path.isdir(os.path.join(root, module))]
    if missing:
        sys.exit(f"No folder for the modules {', '.join(missing)}: the layer table is out of date.")
    faults = check(root)
    for fault in faults:
        print(fault)
    print(f"{len(faults)} include(s) against the layers." if faults else "Every include keeps to the layers.")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
