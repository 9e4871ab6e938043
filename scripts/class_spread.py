#!/usr/bin/env python3
"""How the largest classes are spread: out-of-line member definitions per class, and the files
they lie in, largest first. A definition is a line outside any block that names `Class::member(`
(a return type may stand before it).

Usage: class_spread.py FOLDER... [--top N] [--files CLASS]
  --files CLASS lists the files of that class with their counts."""

import argparse
import collections
import os
import re

DEFINITION = re.compile(r"^[A-Za-z_][\w:<>,\s\*&~]*?\b([A-Z]\w*)::(~?\w+|operator\S+)\s*\(")


def definitions(folders):
    """(class, file) for each out-of-line member definition in the .cpp files below folders."""
    for folder in folders:
        for directory, _, names in os.walk(folder):
            for name in sorted(names):
                if not name.endswith(".cpp"):
                    continue
                path = os.path.join(directory, name)
                with open(path, encoding="utf-8", errors="replace") as source:
                    for line in source:
                        if line[:1].isspace() or line.startswith(("//", "#", "}", "return")):
                            continue
                        match = DEFINITION.match(line)
                        if match:
                            yield match.group(1), path


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("folders", nargs="+")
    parser.add_argument("--top", type=int, default=10)
    parser.add_argument("--files")
    args = parser.parse_args()
    per_file = collections.defaultdict(collections.Counter)
    for cls, path in definitions(args.folders):
        per_file[cls][path] += 1
    if args.files:
        for path, count in sorted(per_file[args.files].items(), key=lambda item: -item[1]):
            print(f"{count:4} {path}")
        return
    for cls in sorted(per_file, key=lambda c: -sum(per_file[c].values()))[: args.top]:
        print(f"{cls:28} {sum(per_file[cls].values()):4} members in {len(per_file[cls]):3} files")


if __name__ == "__main__":
    main()
