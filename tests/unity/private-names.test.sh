#!/usr/bin/env bash
# The release and test builds compile each target's sources several to a unit. Two sources of one
# folder that each define a private function of the same name then meet in one unit: with the same
# parameters the build fails, but with other parameters the name becomes an overload set and a call
# may quietly pick the other source's function (an int overload takes an enum colour, say). This
# test fails when two sources of one target define a private function (static, or in an unnamed
# namespace) of the same name, so that each such helper gets a name of its own or moves into a
# header both share. It reads the targets' sources from the unity units of the build folder
# PNX_BINARY_DIR; a build without unity units has nothing to check.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${PNX_BINARY_DIR:-$(cd "$here/../.." && pwd)/build/test}"
python3 - "$build" <<'PY'
import collections, os, re, sys

build = sys.argv[1]
INCLUDE = re.compile(r'^#include "([^"]+)"')
OPEN = re.compile(r"^namespace\s*(\w*)\s*\{")
CLOSE = re.compile(r"^\}\s*//\s*namespace")
# A definition starts at the left margin (house style) and names a function before its "(".
DEFINITION = re.compile(r"^(static\s+)?(?:inline\s+|constexpr\s+|template\s*<[^>]*>\s*)*"
                        r"[A-Za-z_][\w:<>,\s\*&]*?[\s\*&](\w+)\s*\(")
NOT_A_TYPE = {"return", "if", "for", "while", "switch", "else", "TEST", "TEST_F", "TEST_P", "using",
              "typedef", "namespace", "class", "struct", "enum", "union", "friend", "operator"}


def private_functions(path):
    names, stack = set(), []
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            m = OPEN.match(line)
            if m:
                stack.append(m.group(1))
                continue
            if CLOSE.match(line):
                if stack:
                    stack.pop()
                continue
            m = DEFINITION.match(line)
            if not m or line.rstrip().endswith(";") or line.split()[0] in NOT_A_TYPE:
                continue
            if m.group(1) or "" in stack:
                if m.group(2) not in ("main", "operator"):
                    names.add(m.group(2))
    return names


def targets():
    """Each target's sources, read from the unity units CMake wrote for it."""
    found = collections.defaultdict(list)
    for folder, _, files in os.walk(build):
        if os.path.basename(folder) != "Unity":
            continue
        target = os.path.basename(os.path.dirname(folder))
        for name in sorted(files):
            if name.endswith(".cxx"):
                with open(os.path.join(folder, name), encoding="utf-8") as f:
                    found[target] += [m.group(1) for m in map(INCLUDE.match, f) if m]
    return found


clashes = 0
units = targets()
if not units:
    print(f"no unity units under {build}: nothing to check")
    sys.exit(0)
for target, sources in sorted(units.items()):
    where = collections.defaultdict(list)
    for source in sources:
        for fn in private_functions(source):
            where[fn].append(os.path.basename(source))
    for fn, names in sorted(where.items()):
        if len(names) > 1:
            clashes += 1
            print(f"{target}: {fn} is private to {', '.join(names)}")
if clashes:
    print(f"{clashes} private names are defined in more than one source of a target; give each its "
          "own name or share one definition through a header.")
    sys.exit(1)
print(f"{len(units)} targets: no private name is defined twice in one of them")
PY
