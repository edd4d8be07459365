#!/usr/bin/env python3
"""Lists the tests of a CTest run that were skipped, each with why, from the run's JUnit file
(ctest --output-junit): the lines "skipped: <why>" a script prints, and the message of each
GoogleTest case that called GTEST_SKIP. With CI=true a skip for want of a tool ("<tool> is not
installed", "... missing") fails: CI's set-up installs every tool the tests use.
Usage: skipped-tests.py RESULTS.xml"""
import os
import re
import sys
import xml.etree.ElementTree as ET

TOOL_MISSING = re.compile(r"\bnot installed\b|\bmissing\b")
GTEST_SKIP_AT = re.compile(r":\d+: Skipped$")
GTEST_SKIPPED = re.compile(r"^\[  SKIPPED \] (\S+) \(")


def reasons(output):
    """The reasons a test's output gives for its skips, in order."""
    found = []
    message = None  # the lines of a GoogleTest skip message being read
    for line in output.splitlines():
        if line.startswith("skipped: "):
            found.append(line[len("skipped: "):].strip())
        elif GTEST_SKIP_AT.search(line):
            message = []
        elif message is not None:
            case = GTEST_SKIPPED.match(line)
            if case:
                found.append(f"{case.group(1)}: {' '.join(message) or 'no reason given'}")
                message = None
            elif line.strip():
                message.append(line.strip())
    return found


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    if not os.path.exists(sys.argv[1]):
        return 0
    skipped = []
    for case in ET.parse(sys.argv[1]).getroot().iter("testcase"):
        if case.get("status") != "notrun":
            continue
        why = reasons(case.findtext("system-out") or "")
        if not why:
            mark = case.find("skipped")
            why = [f"no reason printed ({mark.get('message') if mark is not None else 'not run'})"]
        skipped.append((case.get("name"), why))
    if not skipped:
        return 0
    print(f"\n{len(skipped)} tests skipped:")
    for name, why in sorted(skipped):
        for line in why:
            # A test of its own is named like its GoogleTest case: the name once.
            print(f"  {name}: {line.removeprefix(name + ': ')}")
    if os.environ.get("CI", "").lower() not in ("true", "1", "yes"):
        return 0
    missing = [(name, line) for name, why in skipped for line in why if TOOL_MISSING.search(line)]
    if not missing:
        return 0
    print("\nFAILED: CI installs every tool the tests use, but these tests skipped for want of one:")
    for name, line in missing:
        print(f"  {name}: {line.removeprefix(name + ': ')}")
    return 1


if __name__ == "__main__":
    sys.exit(main())
