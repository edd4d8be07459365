#!/usr/bin/env bash
# The include arrows between the project's folders are chosen, not slipped in: this test fails on
# an include that makes an arrow the allow-list beside it (include-arrows.allow) does not name.
# The arrows it watches:
#   - between Orlix's folders (ui/orlix/dom, css, layout, paint, images, svg, view);
#   - from engine/ to anything under ui/ (the engine knows no desktop);
#   - from ui/orlix/images to anything but itself: the image decoders are a leaf library of plain
#     C++ and zlib, so even its angle-bracket includes must be standard headers or <zlib.h>;
#   - from gui/ (the desktop program) into ui/: it uses ui/orlix/view and ui/tree, and beyond them
#     only the headers the list names one by one ("gui -> ui/orlix/dom/Orlix.Utils.h");
#   - into gui/ from anywhere else of the program (engine/, platform/, console/, ui/): nothing
#     but the desktop program itself (and its tests, tools and benches) includes it;
#   - into ui/orlix/images through its one door: outside that folder (engine/, ui/, gui/, tools/,
#     bench/) only the header the list names on its "door" line is included, never a format's own
#     (the tests and fuzz targets of the decoders, which test them one by one, are not checked).
# A folder is named as in the list: engine, gui, ui/tree, orlix/dom, ...; a system header as
# <name>; a single header by its path.
# PNX_SOURCE_DIR picks the tree to check (default: this checkout); ARROWS_ALLOW another list.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="${PNX_SOURCE_DIR:-$(cd "$here/../.." && pwd)}"
allow="${ARROWS_ALLOW:-$here/include-arrows.allow}"
python3 - "$root" "$allow" <<'PY'
import os, re, sys

root, allow_path = sys.argv[1], sys.argv[2]
ORLIX = {"dom", "css", "layout", "paint", "images", "svg", "view"}
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
# C and C++ standard headers have no extension (<vector>, <cstdint>); zlib is the one library.
STANDARD = re.compile(r"^[a-z_]+$")


def folder(path):
    """The folder a project path belongs to, as the allow-list names it."""
    parts = path.split("/")
    if parts[0] == "engine":
        return "engine"
    if parts[0] == "ui" and len(parts) > 2 and parts[1] == "orlix" and parts[2] in ORLIX:
        return "orlix/" + parts[2]
    if parts[0] == "ui" and len(parts) > 2:
        return "ui/" + parts[1]
    return parts[0]


def watched(src, dst, system):
    """True when the arrow src -> dst is one the allow-list must name."""
    if src == "orlix/images":
        if system:
            return not (STANDARD.match(dst[1:-1]) or dst == "<zlib.h>")
        return dst != src
    if system:
        return False
    if dst == "gui":
        return src != "gui"
    if src in ("engine", "gui"):
        return dst.startswith("ui/") or dst.startswith("orlix/")
    return src.startswith("orlix/") and dst.startswith("orlix/") and src != dst


allowed = set()
doors = set()  # the headers of ui/orlix/images that may be included from outside it
with open(allow_path, encoding="utf-8") as f:
    for number, line in enumerate(f, 1):
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        m = re.fullmatch(r"door\s+(\S+)", line)
        if m:
            doors.add(m.group(1))
            continue
        m = re.fullmatch(r"(\S+)\s*->\s*(\S+)", line)
        if not m:
            print(f"FAIL: {allow_path}:{number}: not 'FROM -> TO' or 'door HEADER': {line}")
            sys.exit(1)
        allowed.add((m.group(1), m.group(2)))

found = {}  # arrow -> first include that makes it
past_door = []  # includes of an images header other than its door, from outside the folder
for top in ("engine", "platform", "console", "ui", "gui", "tools", "bench"):
    for dirpath, dirnames, filenames in os.walk(os.path.join(root, top)):
        dirnames.sort()
        for name in sorted(filenames):
            if not name.endswith((".h", ".cpp", ".inc")):
                continue
            path = os.path.relpath(os.path.join(dirpath, name), root)
            src = folder(path)
            with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
                for number, text in enumerate(f, 1):
                    m = INCLUDE.match(text)
                    if not m:
                        continue
                    system = m.group(1) == "<"
                    target = m.group(2)
                    if (not system and target.startswith("ui/orlix/images/") and src != "orlix/images"
                            and target not in doors):
                        past_door.append(f"{path}:{number}: {text.strip()}")
                    dst = "<" + target + ">" if system else folder(target)
                    if src in ("tools", "bench") or not watched(src, dst, system):
                        continue
                    # A single header named on the list stands for itself, not for its folder.
                    arrow = (src, target) if (src, target) in allowed else (src, dst)
                    found.setdefault(arrow, f"{path}:{number}: {text.strip()}")

for where in past_door:
    print(f"FAIL: an image format's own header included past the door ({', '.join(sorted(doors))})")
    print(f"      {where}")
if past_door:
    sys.exit(1)
new = sorted(a for a in found if a not in allowed)
shown = os.path.relpath(allow_path, root)
if shown.startswith(".."):
    shown = allow_path
for src, dst in new:
    print(f"FAIL: new include arrow {src} -> {dst}")
    print(f"      {found[(src, dst)]}")
if new:
    print(f"If the arrow is wanted, add its line ('{new[0][0]} -> {new[0][1]}') to {shown}")
    print("and say why in docs/DESKTOP.md; otherwise include something the folder may reach.")
    sys.exit(1)
for src, dst in sorted(allowed - set(found)):
    print(f"note: the allowed arrow {src} -> {dst} is no longer used; it may leave the list")
print(f"include arrows: {len(found)} watched arrows, all on the allow-list")
PY
