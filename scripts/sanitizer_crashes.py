#!/usr/bin/env python3
"""The failed tests of a ctest run whose only fault was the sanitizer's own crash: LeakSanitizer's
tracer dying ("Tracer caught signal") after the test itself had passed. Prints their names, one a
line, when every failed test is such a one; prints nothing and exits 1 when any failed otherwise
(or nothing failed).

Usage: sanitizer_crashes.py CTEST_OUTPUT_LOG LAST_TESTS_FAILED_LOG"""
import re
import sys

CRASH = "Tracer caught signal"
RESULT = re.compile(r"^\s*\d+/\d+ Test\s+#\d+: (\S+) ")


def sections(text):
    """Each test's result line and the output that follows it, by the test's name."""
    found, name = {}, None
    for line in text.splitlines():
        match = RESULT.match(line)
        if match:
            name = match.group(1)
            found[name] = []
        elif name:
            found[name].append(line)
    return {name: "\n".join(lines) for name, lines in found.items()}


def main(output_log, failed_log):
    with open(output_log, errors="replace") as f:
        outputs = sections(f.read())
    try:
        with open(failed_log) as f:
            failed = [line.strip().split(":", 1)[1] for line in f if ":" in line]
    except FileNotFoundError:  # nothing failed
        failed = []
    if not failed or not all(CRASH in outputs.get(name, "") for name in failed):
        return 1
    print("\n".join(failed))
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:3]))
